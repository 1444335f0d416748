// A vector or matrix of plots drawn as one figure: equal plots merge into one
// cell spanning all their places, plots in one column or row can share their
// ranges, and `widths` and `heights` weigh the columns and rows.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "handler/options.hpp"
#include "plot/chart.hpp"

namespace kavrel {

inline constexpr std::array<std::string_view, 7> FIGURE_SETTING_NAMES = {"data",   "title",   "width", "height",
                                                                         "widths", "heights", "share"};

// n + 1 pixel offsets along a side of `size` pixels, from the weights the
// setting `name` gives (all 1 without it).
Result<std::vector<uint32_t>> figure_cell_cuts(const OptionRecord& settings, std::string_view name, size_t n,
                                               uint32_t size, const CallContext& ctx);
Result<void> draw_figure(const OptionRecord& settings, const Item& data, Canvas& canvas, DrawingArea area,
                         const CallContext& ctx);

}  // namespace kavrel
