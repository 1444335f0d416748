// Where a plot puts its pieces: the ticks of a log scale, each plot's ranges
// in a figure, the boxes of labels beside their anchors; and the option
// names, axis values and series names that parse_plot_spec reads.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "array/error.hpp"

namespace kavrel {

struct Tick {
  double position;  // in the axis's drawing coordinates: log10 of the value on a log axis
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

inline constexpr std::array<std::string_view, 17> PLOT_OPTION_NAMES = {
    "data", "mark", "title", "width", "height", "x", "y", "legend", "grid",
    "axes", "flip", "color", "palette", "colorbar", "size", "labels", "series"};

// Base-10 logarithms on a logarithmic axis; "log scales need positive values".
Result<std::vector<double>> plot_axis_values(std::span<const double> values, bool logarithmic, const SourceSpan& span);
// The widest measured label, from `start`; a label that cannot be measured counts 0.
double widest_label(std::span<const std::string> labels, double start,
                    const std::function<std::optional<double>(std::string_view)>& measure);
// The names of all series, or none when one has no name.
std::optional<std::vector<std::string>> plot_series_names(std::span<const std::optional<std::string>> names);

}  // namespace kavrel
