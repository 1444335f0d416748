#include "array/list_walks.hpp"

#include <bit>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "array/kernels/kernels.hpp"
#include "array/keys.hpp"
#include "array/quoting.hpp"
#include "base/path_text.hpp"

namespace kavrel {

Item char_vector_of_text(std::string_view text) {
  Buf<char32_t> b;
  extend_chars_from_bytes(b, text);
  Dims d{b.size()};
  return array_item_new(std::move(d), Storage::characters(std::move(b)));
}

// ---- Windows and stencils ----

Result<WindowSpec> window_step(int64_t size, std::span<const int64_t> movements, size_t axis, uint64_t length,
                               const SourceSpan& span) {
  int64_t m = axis < movements.size() ? movements[axis] : 1;
  if (m < 1) return std::unexpected(make_error(span, ErrorCode::Domain, "window movements must be positive"));
  // |INT64_MIN| is taken in unsigned arithmetic.
  uint64_t s = size < 0 ? uint64_t(0) - uint64_t(size) : uint64_t(size);
  if (size < 0 && s / 2 >= length)
    return std::unexpected(make_error(span, ErrorCode::Domain, "padded window is too large for the argument"));
  return WindowSpec{s, uint64_t(m), size < 0};
}

KindResult<Ref<AxisKeys>> window_axis_keys(const WindowSpec& spec, const Ref<AxisKeys>& keys,
                                           std::span<const uint64_t> picks) {
  if (!spec.padded || !keys) return Ref<AxisKeys>{};
  std::vector<Text> picked;
  picked.reserve(picks.size());
  for (uint64_t p : picks) {
    KV_CHECK(p < keys->size(), "window key position outside the axis");
    picked.push_back(keys->keys[size_t(p)]);
  }
  return axis_keys_new(std::move(picked));
}

// ---- Keys of rearranged axes ----

std::vector<Text> rotated_keys(std::span<const Text> keys, int64_t k) {
  const uint64_t n = keys.size();
  std::vector<Text> out;
  if (n == 0) return out;
  int64_t r = k % int64_t(n);
  uint64_t shift = uint64_t(r < 0 ? r + int64_t(n) : r);
  out.reserve(n);
  for (uint64_t j = 0; j < n; j++) out.push_back(keys[size_t((j + shift) % n)]);
  return out;
}

std::vector<Text> reversed_keys(std::span<const Text> keys) { return std::vector<Text>(keys.rbegin(), keys.rend()); }

std::vector<ExtendedPosition> extended_axis_positions(uint64_t d, uint64_t n) {
  std::vector<ExtendedPosition> out;
  out.reserve(n);
  for (uint64_t p = 0; p < n; p++) out.push_back({p, p < d});
  return out;
}

// ---- Search probes ----

std::vector<SignedAxisEntry> signed_axis_entries(std::span<const int64_t> list, size_t rank) {
  std::vector<SignedAxisEntry> out;
  out.reserve(rank);
  for (size_t i = 0; i < rank; i++) {
    int64_t v = i < list.size() ? list[i] : 0;
    out.push_back(SignedAxisEntry{v, v < 0});
  }
  return out;
}

template <class T>
static std::vector<T> entries_at(const std::vector<T>& list, std::span<const size_t> axes) {
  std::vector<T> out;
  out.reserve(axes.size());
  for (size_t a : axes) out.push_back(a < list.size() ? list[a] : T{});
  return out;
}

std::vector<Ref<AxisKeys>> axis_keys_at(const std::vector<Ref<AxisKeys>>& keys, std::span<const size_t> axes) {
  return entries_at(keys, axes);
}

std::vector<Text> axis_names_at(const std::vector<Text>& names, std::span<const size_t> axes) {
  return entries_at(names, axes);
}

std::vector<Item> optional_operand_list(const Item* a, const Item* b) {
  std::vector<Item> out;
  for (const Item* x : {a, b})
    if (x) out.push_back(*x);
  return out;
}

std::vector<GradientOutput> gradient_outputs(std::span<const Item> values,
                                             std::span<const std::optional<std::vector<Item>>> cotangents) {
  std::vector<GradientOutput> out;
  out.reserve(values.size());
  for (size_t i = 0; i < values.size(); i++)
    out.push_back(GradientOutput{values[i], i < cotangents.size() ? cotangents[i] : std::nullopt});
  return out;
}

KindResult<std::vector<Item>> field_vectors(std::vector<std::vector<Item>> fields, const Item& fill) {
  std::vector<Item> out;
  out.reserve(fields.size());
  for (std::vector<Item>& f : fields) {
    uint64_t n = f.size();
    out.push_back(TRY(value_from_items(Dims{n}, std::move(f), fill)));
  }
  return out;
}

std::optional<double> single_number_of(const Item& item) {
  switch (item.tag()) {
    case Tag::Boolean: return item.as_bool() ? 1.0 : 0.0;
    case Tag::Integer: return double(item.as_int());
    case Tag::Float: return item.as_f64();
    case Tag::Array: {
      const Array& a = item.as_array();
      if (a.rank() != 0) return std::nullopt;
      Item e = value_ravel_item(item, 0);
      if (e.is(Tag::Array)) return std::nullopt;
      return single_number_of(e);
    }
    default: return std::nullopt;
  }
}

static constexpr uint64_t NAN_BUCKET = (uint64_t(1) << 55) - 1;

static uint64_t ordered_image(double x) {
  uint64_t bits = std::bit_cast<uint64_t>(x + 0.0);
  const uint64_t sign = uint64_t(1) << 63;
  return (bits & sign) ? ~bits : bits | sign;
}

uint64_t float_bucket_key(double x) {
  if (std::isnan(x)) return NAN_BUCKET;
  return ordered_image(x) >> 9;
}

std::optional<uint64_t> float_neighbour_bucket(double x) {
  if (std::isnan(x)) return NAN_BUCKET + 1;
  uint64_t image = ordered_image(x);
  uint64_t key = image >> 9;
  if (image & (uint64_t(1) << 8)) return key + 1;
  if (key == 0) return std::nullopt;
  return key - 1;
}

bool floats_match_tolerantly(double c, double d) {
  if (c == d) return true;
  if (std::isnan(c) && std::isnan(d)) return true;
  if (!std::isfinite(c) || !std::isfinite(d)) return false;
  double m = std::fmax(std::fabs(c), std::fabs(d));
  return std::fabs(c - d) <= 1e-14 * m;
}

SearchIter float_probe_candidates(const FloatBuckets& table, double x) {
  SearchIter it;
  auto bucket = [&](uint64_t key) -> const std::vector<uint64_t>* {
    auto f = table.buckets.find(key);
    return f == table.buckets.end() ? nullptr : &f->second;
  };
  it.lists[0] = bucket(float_bucket_key(x));
  if (std::optional<uint64_t> n = float_neighbour_bucket(x)) it.lists[1] = bucket(*n);
  return it;
}

std::optional<uint64_t> search_iter_next(SearchIter& it) {
  while (it.list < 2) {
    const std::vector<uint64_t>* l = it.lists[it.list];
    if (l && it.at < l->size()) return (*l)[it.at++];
    it.list++;
    it.at = 0;
  }
  return std::nullopt;
}

static Result<void> poll(const MatchContext& ctx) {
  if (ctx.poll) return ctx.poll(ctx.state, ctx.span);
  return {};
}

Result<uint64_t> tolerant_float_probe(const FloatBuckets& table, std::span<const double> stored, double x,
                                      uint64_t not_found, const MatchContext& ctx) {
  TRY(poll(ctx));
  std::optional<uint64_t> best;
  SearchIter it = float_probe_candidates(table, x);
  while (std::optional<uint64_t> p = search_iter_next(it)) {
    if (best && *p >= *best) continue;
    KV_CHECK(*p < stored.size(), "search candidate outside the table");
    if (floats_match_tolerantly(stored[size_t(*p)], x)) best = *p;
  }
  return best.value_or(not_found);
}

Result<uint64_t> tolerant_item_probe(const FloatBuckets& table, std::span<const Item> stored, double key,
                                     const Item& probe, uint64_t not_found, const MatchContext& ctx) {
  TRY(poll(ctx));
  std::optional<uint64_t> best;
  SearchIter it = float_probe_candidates(table, key);
  while (std::optional<uint64_t> p = search_iter_next(it)) {
    if (best && *p >= *best) continue;
    KV_CHECK(*p < stored.size(), "search candidate outside the table");
    bool m = TRY(values_match(stored[size_t(*p)], probe, ctx));
    if (m) best = *p;
  }
  return best.value_or(not_found);
}

Result<uint64_t> exact_chain_probe(const HashChains& chains, uint64_t code, std::span<const Item> stored,
                                   const Item& probe, uint64_t not_found, const MatchContext& ctx) {
  TRY(poll(ctx));
  auto f = chains.first.find(code);
  int32_t p = f == chains.first.end() ? -1 : f->second;
  while (p >= 0) {
    KV_CHECK(size_t(p) < stored.size() && size_t(p) < chains.links.size(), "hash chain outside the table");
    bool m = TRY(values_match(stored[size_t(p)], probe, ctx));
    if (m) return uint64_t(p);
    p = chains.links[size_t(p)];
  }
  return not_found;
}

// ---- Data formats ----

Result<PathParts> path_parts(std::string_view path, const std::function<std::string(std::string_view)>* resolve,
                             const SourceSpan& span) {
  const std::string text = resolve && *resolve ? (*resolve)(path) : std::string(path);
  auto failed = [&](std::string_view reason) {
    return std::unexpected(make_error(span, ErrorCode::Domain, std::string(path) + ": " + std::string(reason)));
  };
  if (text.empty()) return failed("cannot make an empty path absolute");
  std::string cwd;
  if (!text.starts_with('/')) {
    std::error_code ec;
    cwd = std::filesystem::current_path(ec).string();
    if (ec) return failed(os_error_text(ec));
  }
  PathSplit p = split_path(absolute_path_text(text, cwd));
  return PathParts{std::move(p.parent), std::move(p.name), std::move(p.stem), std::move(p.extension)};
}

std::vector<Item> csv_row_items(std::span<const std::string> fields, bool text_row, std::span<const bool> text_columns,
                                const std::function<std::optional<Item>(std::string_view)>& number_of) {
  std::vector<Item> out;
  out.reserve(fields.size());
  for (size_t c = 0; c < fields.size(); c++) {
    bool text = text_row || (c < text_columns.size() && text_columns[c]);
    if (!text)
      if (std::optional<Item> n = number_of(fields[c])) {
        out.push_back(std::move(*n));
        continue;
      }
    out.push_back(char_vector_of_text(fields[c]));
  }
  return out;
}

std::optional<size_t> csv_option_clash(std::u32string_view options) {
  for (size_t i = 1; i < options.size(); i++)
    if (options.substr(0, i).find(options[i]) != std::u32string_view::npos) return i;
  return std::nullopt;
}

std::vector<XmlAttribute> xml_namespace_attributes(std::span<const XmlNamespace> wanted,
                                                   std::span<const XmlNamespace> declared) {
  std::vector<XmlNamespace> seen(declared.begin(), declared.end());
  std::vector<XmlAttribute> out;
  for (const XmlNamespace& ns : wanted) {
    if (ns.prefix == "xml") continue;
    bool known = false;
    for (const XmlNamespace& s : seen) known = known || (s.prefix == ns.prefix && s.uri == ns.uri);
    if (known) continue;
    seen.push_back(ns);
    out.push_back({ns.prefix.empty() ? std::string("xmlns") : "xmlns:" + ns.prefix, ns.uri});
  }
  return out;
}

std::vector<Item> integer_items(std::span<const int32_t> parts) {
  std::vector<Item> out;
  out.reserve(parts.size());
  for (int32_t p : parts) out.push_back(Item::integer(p));
  return out;
}

// ---- Mathematics ----

bool any_inexact_item(std::span<const std::span<const Item>> lists) {
  for (std::span<const Item> l : lists)
    for (const Item& it : l)
      if (!it.is_exact()) return true;
  return false;
}

// ---- Source form ----

std::vector<std::string> keyed_index_texts(std::span<const IndexEntry> entries) {
  std::vector<std::string> out;
  out.reserve(entries.size());
  for (const IndexEntry& e : entries)
    out.push_back(e.key ? quoted_literal_text(e.key->text) + ":" + std::to_string(e.number) : std::to_string(e.number));
  return out;
}

std::string index_texts_source(std::span<const std::string> pieces) {
  if (pieces.empty()) return "⍬";
  if (pieces.size() == 1) return "[" + pieces[0] + "]";
  std::string out;
  for (size_t i = 0; i < pieces.size(); i++) {
    if (i) out += ' ';
    out += pieces[i];
  }
  return out;
}

}  // namespace kavrel
