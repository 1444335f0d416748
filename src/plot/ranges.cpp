/*
 * Fits axis ranges in two steps: an Extent collects the lowest and highest finite position, then
 * fit_extent pads it and writes lo and hi to the axis. The public fitters differ in which
 * positions they collect and how much padding they ask for.
 */
#include "plot/ranges.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "plot/spec.hpp"

namespace kavrel {

namespace {

// Starts inverted, so the first finite value sets both ends.
struct Extent {
  double lo = std::numeric_limits<double>::infinity();
  double hi = -std::numeric_limits<double>::infinity();
  bool any = false;
  void add(double v) noexcept {
    if (!std::isfinite(v)) return;
    lo = std::min(lo, v);
    hi = std::max(hi, v);
    any = true;
  }
};

void fit_extent(AxisSpec& axis, Extent e, double fraction, double min_pad, bool zero) {
  if (!e.any) {
    e.lo = 0, e.hi = 1;
  } else if (zero && !axis.log) {
    e.lo = std::min(e.lo, 0.0);
    e.hi = std::max(e.hi, 0.0);
  }
  double p;
  // Labels override the other padding: three categories at 0, 1, 2 get -0.5 to 2.5. Otherwise 0 to
  // 10 with fraction 0.05 gets -0.5 to 10.5, and a constant 5 gets 4 to 6 when min_pad is at most
  // 1.
  if (!axis.labels.empty()) p = 0.5;
  else if (e.lo < e.hi) p = std::max(min_pad, fraction * (e.hi - e.lo));
  else p = std::max(min_pad, 1.0);
  axis.lo = e.lo - p;
  axis.hi = e.hi + p;
}

}  // namespace

double smallest_positive_gap(std::span<const double> positions) {
  std::vector<double> sorted(positions.begin(), positions.end());
  // NaN has to go before sorting, because it breaks the ordering std::sort requires.
  std::erase_if(sorted, [](double v) { return std::isnan(v); });
  std::sort(sorted.begin(), sorted.end());
  double gap = std::numeric_limits<double>::infinity();
  for (size_t i = 1; i < sorted.size(); ++i) {
    const double d = sorted[i] - sorted[i - 1];
    if (d > 0 && d < gap) gap = d;
  }
  return std::isfinite(gap) ? gap : 1.0;
}

void fit_axis_range(AxisSpec& axis, std::span<const double> values, double fraction, double min_pad, bool zero) {
  Extent e;
  for (double v : values) e.add(v);
  fit_extent(axis, e, fraction, min_pad, zero);
}

void fit_value_range(AxisSpec& axis, std::span<const PlotSeries> series, double fraction, bool zero) {
  Extent e;
  for (const PlotSeries& s : series)
    for (double v : s.y_positions) e.add(v);
  fit_extent(axis, e, fraction, 0.0, zero);
}

void fit_cell_row_range(AxisSpec& axis, std::span<const PlotSeries> series) {
  Extent e;
  for (const PlotSeries& s : series)
    if (!s.y_positions.empty()) e.add(s.y_positions[0]);
  fit_extent(axis, e, 0.0, 0.5, false);
}

}  // namespace kavrel
