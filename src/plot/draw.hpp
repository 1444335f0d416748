// A parsed plot drawn on a drawing area: the title, the chart with its mesh,
// the marks of every series, the legend, the point and end labels and the
// colour bar.
#pragma once

#include <optional>
#include <string_view>

#include "plot/chart.hpp"
#include "plot/spec.hpp"

namespace kavrel {

// The title in its strip at the top (none when empty); the area below it.
DrawingArea draw_title_area(Canvas& canvas, DrawingArea area, std::string_view title);
Result<void> draw_plot(const PlotSpec& spec, Canvas& canvas, DrawingArea area, const CallContext& ctx);

}  // namespace kavrel
