// •plot: a value that holds its data and settings and carries the renderer
// that draws it, as one plot or as a figure of several, into an SVG bundle.
#pragma once

#include <cstdint>
#include <optional>

#include "primitive/primitives.hpp"

namespace kavrel {

// Sizes beyond this are refused when drawn: a careless width cannot make a
// document of millions of ticks and bands.
inline constexpr double MAX_PLOT_PIXELS = 16384;

Result<Item> system_plot(const std::optional<Item>& left, const Item& right, const CallContext& ctx);
// The renderer "plot-renderer": {"image/svg+xml": the chart's SVG text}.
Result<Item> plot_renderer(const std::optional<Item>& left, const Item& right, const CallContext& ctx);

}  // namespace kavrel
