/*
 * Turns option values into the colours, sizes and label places that plots draw with. parse_colour
 * reads one colour and parse_palette builds on it for lists; palette_colour then mixes the
 * palette's stops for a number. value_as_reals feeds point_sizes, while spread_labels stands apart
 * and works on boxes alone. The parsers stop at the first bad element and return its error, so no
 * partly read palette or size list comes out.
 */
#include "plot/colours.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <string>

#include "array/array.hpp"
#include "array/elements.hpp"
#include "number/convert.hpp"
#include "pervasive/kernel_results.hpp"

namespace kavrel {

namespace {

constexpr Rgb GRAY_STOPS[] = {{0, 0, 0}, {0xff, 0xff, 0xff}};
constexpr Rgb VIRIDIS_STOPS[] = {{0x44, 0x01, 0x54}, {0x46, 0x32, 0x7f}, {0x36, 0x5c, 0x8d}, {0x27, 0x7f, 0x8f},
                                 {0x1f, 0xa2, 0x88}, {0x4a, 0xc2, 0x6e}, {0xa0, 0xdb, 0x39}, {0xfe, 0xe8, 0x25}};

std::optional<uint8_t> hex_digit(char c) noexcept {
  if (c >= '0' && c <= '9') return uint8_t(c - '0');
  if (c >= 'a' && c <= 'f') return uint8_t(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return uint8_t(c - 'A' + 10);
  return std::nullopt;
}

std::optional<Rgb> hex_colour(std::string_view t) noexcept {
  if (t.size() != 7 || t[0] != '#') return std::nullopt;
  uint8_t c[3];
  for (int k = 0; k < 3; ++k) {
    auto hi = hex_digit(t[1 + 2 * k]), lo = hex_digit(t[2 + 2 * k]);
    if (!hi || !lo) return std::nullopt;
    c[k] = uint8_t(*hi * 16 + *lo);
  }
  return Rgb{c[0], c[1], c[2]};
}

uint8_t mix(uint8_t near, uint8_t far, double w) noexcept {
  return uint8_t(std::clamp(std::round((1 - w) * near + w * far), 0.0, 255.0));
}

}  // namespace

// The list kind's span points into this palette's own vector, so it is valid only while the
// palette lives and its colours are unchanged.
std::span<const Rgb> Palette::stops() const noexcept {
  switch (kind) {
    case Kind::Gray: return GRAY_STOPS;
    case Kind::Viridis: return VIRIDIS_STOPS;
    case Kind::List: break;
  }
  return colours;
}

Result<Rgb> parse_colour(const Item& item, const CallContext& ctx) {
  std::optional<Text> t = value_as_text(item);
  if (!t) return call_error(ctx, ErrorCode::Domain, "•plot colours must be text");
  if (std::optional<Rgb> c = hex_colour((*t)->text)) return *c;
  // Names match exactly, case included: "Blue" is unknown.
  for (const ColourName& n : COLOUR_NAMES)
    if (n.name == (*t)->text) return n.rgb;
  return call_error(ctx, ErrorCode::Domain, "unknown colour: " + (*t)->text);
}

Result<Palette> parse_palette(const std::optional<Item>& value, const CallContext& ctx) {
  if (!value) return Palette{};
  // A text is taken as a palette's name, so a lone "red" is an error here and not a list of one
  // colour.
  if (std::optional<Text> t = value_as_text(*value)) {
    if ((*t)->text == "gray") return Palette{Palette::Kind::Gray, {}};
    if ((*t)->text == "viridis") return Palette{};
    return call_error(ctx, ErrorCode::Domain, "unknown •plot palette: " + (*t)->text);
  }
  const size_t n = value_count(*value);
  if (value->is(Tag::Array) && n == 0)
    return call_error(ctx, ErrorCode::Domain, "a •plot palette needs at least one colour");
  Palette p{Palette::Kind::List, {}};
  p.colours.reserve(n);
  for (size_t i = 0; i < n; ++i) p.colours.push_back(TRY(parse_colour(value_ravel_item(*value, i), ctx)));
  return p;
}

Rgb palette_colour(const Palette& p, double v, double lo, double hi) noexcept {
  const std::span<const Rgb> c = p.stops();
  if (c.empty()) return Rgb{};
  if (v < lo) v = lo;
  if (v > hi) v = hi;
  const double t = (v - lo) / (hi - lo);
  // With lo equal to hi the division is 0 / 0, so a flat range takes the first stop too.
  if (!std::isfinite(t)) return c[0];
  const double pos = t * double(c.size() - 1);
  // The stops on either side; w is the weight of the lower one. On gray over 0..10, 2.5 gives pos
  // 0.25, i 0, j 1 and w 0.75, so each channel is 0.25 × 255, rounded to 64. A whole position has
  // i equal to j and w 0, which gives the stop itself.
  const size_t i = std::min(size_t(std::floor(pos)), c.size() - 1), j = std::min(size_t(std::ceil(pos)), c.size() - 1);
  const double w = double(j) - pos;
  return Rgb{mix(c[j].r, c[i].r, w), mix(c[j].g, c[i].g, w), mix(c[j].b, c[i].b, w)};
}

Result<std::vector<double>> value_as_reals(const Item& value, const CallContext& ctx) {
  if (std::optional<Converted<double>> f = values_as_f64(value)) {
    std::span<const double> s = f->span();
    return std::vector<double>(s.begin(), s.end());
  }
  const size_t n = value_count(value);
  std::vector<double> out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) out.push_back(TRY(item_as_real(value_ravel_item(value, i), ctx.span)));
  return out;
}

Result<std::vector<double>> point_sizes(const std::optional<Item>& size, size_t n, const CallContext& ctx) {
  if (!size) return std::vector<double>(n, 4.0);
  // A single number is used as it stands, without the scaling below.
  if (!size->is(Tag::Array)) return std::vector<double>(n, TRY(item_as_real(*size, ctx.span)));
  std::vector<double> v = TRY(value_as_reals(*size, ctx));
  if (v.size() != n) return call_error(ctx, ErrorCode::Length, "•plot size needs one value per point");
  double m = 0;
  for (double x : v)
    if (x > m) m = x;
  // Values 1, 4 and 16 become 3, 6 and 12. Negative ones count as 0, and without a positive value
  // every size is 0, which avoids dividing by zero.
  for (double& x : v) x = m > 0 ? 12.0 * std::sqrt(std::max(x, 0.0) / m) : 0.0;
  return v;
}

Result<std::vector<LabelBox>> spread_labels(std::vector<LabelBox> boxes, bool upward, const Poll& poll) {
  std::vector<size_t> order(boxes.size());
  std::iota(order.begin(), order.end(), size_t(0));
  // Sorts indices, not boxes, so the result keeps the input's order. Pixel rows grow downwards, so
  // the largest bottom is the lowest box; ties stay in input order.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return upward ? boxes[a].bottom > boxes[b].bottom : boxes[a].top < boxes[b].top;
  });
  auto overlap = [](const LabelBox& a, const LabelBox& b) {
    return a.right > b.left && b.right > a.left && a.bottom > b.top && b.bottom > a.top;
  };
  std::vector<size_t> placed;
  placed.reserve(boxes.size());
  uint64_t steps = 0;
  for (size_t k : order) {
    LabelBox& cur = boxes[k];
    for (size_t p = 0; p < placed.size();) {
      if (poll && ++steps % 4096 == 0) TRY(poll());
      const LabelBox& other = boxes[placed[p]];
      if (!overlap(cur, other)) {
        ++p;
        continue;
      }
      // 64-bit steps: a box pushed past the 32-bit edge wraps as the pixel helper does.
      const int64_t height = int64_t(cur.bottom) - cur.top;
      // Upward, a box 88..98 meeting one at 90..100 gets bottom 89 and top 79, its height still
      // 10.
      if (upward) {
        cur.bottom = label_pixel(int64_t(other.top) - 1);
        cur.top = label_pixel(int64_t(cur.bottom) - height);
      } else {
        cur.top = label_pixel(int64_t(other.bottom) + 1);
        cur.bottom = label_pixel(int64_t(cur.top) + height);
      }
      // The new place may overlap a box already passed, so the search starts again from the first.
      p = 0;
    }
    placed.push_back(k);
  }
  return boxes;
}

}  // namespace kavrel
