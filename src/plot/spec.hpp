// A plot's data and settings read into plain data: its series with their
// points, colours and marks, its two axes with fitted ranges, its palette and
// legend. Drawing reads nothing else, so everything here is testable without
// a canvas. Every error is raised when the plot is displayed.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plot/placement.hpp"
#include "plot/axes.hpp"
#include "plot/colours.hpp"

namespace kavrel {

inline constexpr auto& PLOT_SETTING_NAMES = PLOT_OPTION_NAMES;
inline constexpr std::array<std::string_view, 4> SERIES_OPTION_NAMES = {"mark", "color", "size", "labels"};

enum class Mark : uint8_t { Line, Point, Bar, Cell };

struct PlotSeries {
  std::vector<double> values;       // one per x position, as given
  std::vector<double> y_positions;  // in y axis units; a cell row's own index
  std::vector<Rgb> colors;          // one per point
  std::optional<std::string> name;  // none: never in the legend
  std::optional<Item> size;         // raw, read when drawn
  std::optional<Item> labels;       // raw, read when drawn
  Mark mark = Mark::Line;
};

struct PlotSpec {
  std::string title;
  AxisSpec x_axis, y_axis;
  std::vector<double> x_positions;  // in x axis units
  std::vector<PlotSeries> series;
  std::string series_axis_name;         // the first axis's name of matrix data
  std::optional<AxisSpec> colour_scale;  // the range of numeric colours, with a colour bar
  Palette palette;
  LegendPosition legend_position = LegendPosition::None;
  bool flip = false, grid = true, legend_border = true;

  // The axes as drawn: the value axis lies horizontally when flipped.
  const AxisSpec& horizontal_axis() const noexcept { return flip ? y_axis : x_axis; }
  const AxisSpec& vertical_axis() const noexcept { return flip ? x_axis : y_axis; }
  AxisSpec& horizontal_axis() noexcept { return flip ? y_axis : x_axis; }
  AxisSpec& vertical_axis() noexcept { return flip ? x_axis : y_axis; }
};

// A plot value's settings checked against PLOT_SETTING_NAMES.
Result<OptionRecord> plot_settings(const Item& plot, const CallContext& ctx);
Result<PlotSpec> parse_plot_spec(const OptionRecord& settings, const CallContext& ctx);

}  // namespace kavrel
