// The two data axes of a plot: their settings, the log scale, the choice of
// ticks, and the legend's place.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "handler/options.hpp"
#include "keyed/keyed.hpp"
#include "plot/placement.hpp"

namespace kavrel {

inline constexpr std::array<std::string_view, 4> AXIS_OPTION_NAMES = {"title", "scale", "ticks", "axis"};
inline constexpr std::array<std::string_view, 2> LEGEND_OPTION_NAMES = {"position", "border"};
// Automatic tick counts beyond this are this: a careless count or a huge
// canvas cannot make millions of ticks.
inline constexpr double MAX_TICK_TARGET = 1000;

struct AxisSpec {
  std::string title;
  std::vector<std::string> labels;  // category labels at positions 0, 1, …
  std::optional<Item> ticks;        // the raw `ticks` option, read when drawn
  double lo = 0, hi = 1;            // in axis units (log10 on a log axis)
  bool log = false;
  bool hidden = false;
  bool reversed = false;
};

// The nine box places are the library's series-label positions, in its order.
enum class LegendPosition : uint8_t {
  None, End, TopLeft, Left, BottomLeft, Top, Center, Bottom, TopRight, Right, BottomRight
};
inline bool legend_in_box(LegendPosition p) noexcept { return p >= LegendPosition::TopLeft; }

// The record of `x` or `y` (a keyed vector or the empty text).
Result<OptionRecord> axis_options(const OptionRecord& settings, std::string_view name, const CallContext& ctx);
Result<AxisSpec> axis_spec_from_options(const OptionRecord& options, std::string_view default_title,
                                        std::vector<std::string> labels, bool axes, const CallContext& ctx);
// Base-10 logarithms on a log axis; the values themselves on a linear one.
Result<std::vector<double>> axis_transform(std::span<const double> values, const AxisSpec& axis,
                                           const CallContext& ctx);
// The ticks within lo..hi: one per category label, decades on a log axis,
// about `count` steps of 1, 2 or 5 times a power of ten otherwise;
// the `ticks` option gives keyed or listed ticks or another count.
Result<std::vector<Tick>> axis_ticks(const AxisSpec& axis, double count, const CallContext& ctx);
// The keyed ticks: one per entry in order, labelled by its key; the first
// entry that is not a real number, or not positive on a log axis, is the error
// and nothing else is kept.
Result<std::vector<Tick>> ticks_from_entries(std::vector<KeyedEntry> entries, bool log_scale, const SourceSpan& span);
// The legend record (a bare value is its position) and the position it names.
Result<OptionRecord> legend_options(const OptionRecord& settings, const CallContext& ctx);
Result<LegendPosition> legend_position(const OptionRecord& legend, const CallContext& ctx);

}  // namespace kavrel
