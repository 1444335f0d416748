// Element loops of the data formats, the display and the plots: outside
// values into items, items into code points, display row tuples, log ticks,
// plot ranges and label boxes.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "array/error.hpp"
#include "array/item.hpp"
#include "base/core.hpp"

namespace kavrel {

// ---- JSON ----
// The JSON value type is the reader's own; these loops take its decoder.

// Each request argument through decode(value, floats) with floats off;
// the first error is the result.
template <class Json, class Decode>
auto request_args_from_json(std::span<const Json> args, Decode&& decode)
    -> std::expected<std::vector<Item>, typename std::invoke_result_t<Decode&, const Json&, bool>::error_type> {
  std::vector<Item> out;
  out.reserve(args.size());
  for (const Json& v : args) {
    auto r = decode(v, false);
    if (!r) return std::unexpected(std::move(r).error());
    out.push_back(std::move(*r));
  }
  return out;
}

// Each entry's value (entries are (key, value) pairs in the object's order)
// through convert(value, context), the context passed on unchanged.
template <class Entry, class Context, class Convert>
auto json_object_values(std::span<const Entry> entries, Context& context, Convert&& convert)
    -> std::expected<std::vector<Item>,
                     typename std::invoke_result_t<Convert&, decltype((std::declval<const Entry&>().second)),
                                                   Context&>::error_type> {
  std::vector<Item> out;
  out.reserve(entries.size());
  for (const Entry& e : entries) {
    auto r = convert(e.second, context);
    if (!r) return std::unexpected(std::move(r).error());
    out.push_back(std::move(*r));
  }
  return out;
}

// ---- Characters ----

// The code point of each character item; any other item is DOMAIN
// "invalid Unicode conversion".
Result<Buf<char32_t>> code_points_of_items(std::span<const Item> items, const SourceSpan& span);
// The decimal digits of each character's code point.
std::vector<std::string> code_point_texts(std::string_view utf8);

// ---- Display rows ----

// The first row, or the first row of a new block at a change of `axis`.
struct RowBlock {
  bool first = true;
  uint64_t axis = 0;
  static RowBlock first_row() { return {true, 0}; }
  static RowBlock new_block(uint64_t a) { return {false, a}; }
  friend bool operator==(const RowBlock&, const RowBlock&) = default;
};

// An index tuple over the leading axes, or an elision mark.
struct DisplayRow {
  RowBlock block;
  bool elided = false;
  std::vector<uint64_t> index;
  friend bool operator==(const DisplayRow&, const DisplayRow&) = default;
};

// Every row extended by a leading axis of length `length`. With elision on
// and 2 × edge < length only the first and last `edge` positions stay, one
// mark between them.
std::vector<DisplayRow> display_row_tuples(std::vector<DisplayRow> rows, uint64_t axis, uint64_t length, bool elide,
                                           uint64_t edge);

// ---- Plots ----

struct Tick {
  double position;  // log10 of the value
  std::string label;
};

// m × 10^k for k from k0 to k1, then each mantissa in order.
std::vector<Tick> log_scale_ticks(int32_t k0, int32_t k1, std::span<const double> mantissas);

struct PlotRange {
  double lo = 0.0;
  double hi = 0.0;
  friend bool operator==(const PlotRange&, const PlotRange&) = default;
};

// What the range loop reads of a plot; the plot record comes with •plot.
struct PlotRangesOf {
  PlotRange first;
  PlotRange second;
  bool flip = false;
};

// Each plot's two ranges, exchanged where it flips.
std::vector<std::pair<PlotRange, PlotRange>> figure_plot_ranges(std::span<const PlotRangesOf> plots);

struct PlotLabel {
  std::string text;
  int32_t x = 0;
  int32_t y = 0;
};

struct TextExtent {
  int32_t width = 0;
  int32_t height = 0;
};

struct LabelBox {
  int32_t left, top, right, bottom;
  friend bool operator==(const LabelBox&, const LabelBox&) = default;
};

// The label font's measurement of a label's text, as measure(text) →
// optional<TextExtent>; a failed measurement counts as 0 × 0.
template <class Measure>
TextExtent label_extent(std::string_view text, Measure& measure) {
  std::optional<TextExtent> e = measure(text);
  return e ? *e : TextExtent{};
}

// Pixel arithmetic in 64 bits, kept to 32 on the way out.
inline int32_t label_pixel(int64_t v) noexcept { return int32_t(uint32_t(uint64_t(v))); }

// Centred above the anchor, 6 pixels up.
template <class Measure>
std::vector<LabelBox> label_boxes_above(std::span<const PlotLabel> labels, Measure&& measure) {
  std::vector<LabelBox> out;
  out.reserve(labels.size());
  for (const PlotLabel& l : labels) {
    const TextExtent e = label_extent(l.text, measure);
    const int64_t left = int64_t(l.x) - e.width / 2;
    const int64_t top = int64_t(l.y) - e.height - 6;
    out.push_back({label_pixel(left), label_pixel(top), label_pixel(left + e.width), label_pixel(int64_t(l.y) - 6)});
  }
  return out;
}

// Right of the anchor by 8 pixels, centred vertically.
template <class Measure>
std::vector<LabelBox> label_boxes_right(std::span<const PlotLabel> labels, Measure&& measure) {
  std::vector<LabelBox> out;
  out.reserve(labels.size());
  for (const PlotLabel& l : labels) {
    const TextExtent e = label_extent(l.text, measure);
    const int64_t left = int64_t(l.x) + 8, top = int64_t(l.y) - e.height / 2;
    out.push_back({label_pixel(left), label_pixel(top), label_pixel(left + e.width), label_pixel(top + e.height)});
  }
  return out;
}

}  // namespace kavrel
