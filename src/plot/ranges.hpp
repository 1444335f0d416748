// The ranges of a plot's axes, fitted to the positions they show: padded by
// a fraction of the span, a minimum, or half a category; an empty or
// constant axis gets a range of its own.
#pragma once

#include <span>
#include <vector>

#include "plot/axes.hpp"

namespace kavrel {

struct PlotSeries;

// The smallest positive difference between sorted positions; 1 when there is none.
double smallest_positive_gap(std::span<const double> positions);
// lo..hi of the finite numbers (NaN and infinities never become an end),
// optionally with zero, then padded.
void fit_axis_range(AxisSpec& axis, std::span<const double> values, double fraction, double min_pad,
                    bool zero = false);
// Over every y position of every series; zero is kept on a linear axis when asked.
void fit_value_range(AxisSpec& axis, std::span<const PlotSeries> series, double fraction, bool zero);
// Over the first y position of each series: rows in cells of height 1.
void fit_cell_row_range(AxisSpec& axis, std::span<const PlotSeries> series);

}  // namespace kavrel
