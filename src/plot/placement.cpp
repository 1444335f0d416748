/*
 * Small calculations that plots and figures share: tick lists, range pairs, axis positions, label
 * widths and series names. Each function works on its arguments alone and keeps no state.
 */
#include "plot/placement.hpp"

#include <cmath>

#include "number/float_text.hpp"

namespace kavrel {

std::vector<Tick> log_scale_ticks(int32_t k0, int32_t k1, std::span<const double> mantissas) {
  std::vector<Tick> out;
  // The 64-bit counter lets the loop end even when k1 is the largest int32_t. Mantissas 1, 2, 5
  // with k from 0 to 1 give 1, 2, 5, 10, 20, 50; k0 above k1 gives no ticks.
  for (int64_t k = k0; k <= k1; ++k) {
    const double decade = std::pow(10.0, double(k));
    for (double m : mantissas) {
      const double v = decade * m;
      out.push_back({std::log10(v), format_float_trimmed(v)});
    }
  }
  return out;
}

// Keeps the input order, so share_ranges can index the result like its cells.
std::vector<std::pair<PlotRange, PlotRange>> figure_plot_ranges(std::span<const PlotRangesOf> plots) {
  std::vector<std::pair<PlotRange, PlotRange>> out;
  out.reserve(plots.size());
  for (const PlotRangesOf& p : plots)
    out.emplace_back(p.flip ? p.second : p.first, p.flip ? p.first : p.second);
  return out;
}

Result<std::vector<double>> plot_axis_values(std::span<const double> values, bool logarithmic,
                                             const SourceSpan& span) {
  std::vector<double> out;
  out.reserve(values.size());
  for (double v : values) {
    if (!logarithmic) {
      out.push_back(v);
      continue;
    }
    // Written as a negation so that NaN is refused along with zero and negatives; a linear axis
    // lets NaN through.
    if (!(v > 0)) return std::unexpected(make_error(span, ErrorCode::Domain, "log scales need positive values"));
    out.push_back(std::log10(v));
  }
  return out;
}

double widest_label(std::span<const std::string> labels, double start,
                    const std::function<std::optional<double>(std::string_view)>& measure) {
  for (const std::string& l : labels) start = std::max(start, measure(l).value_or(0.0));
  return start;
}

// No series at all gives an empty list, not nullopt.
std::optional<std::vector<std::string>> plot_series_names(std::span<const std::optional<std::string>> names) {
  std::vector<std::string> out;
  out.reserve(names.size());
  for (const std::optional<std::string>& n : names) {
    if (!n) return std::nullopt;
    out.push_back(*n);
  }
  return out;
}

}  // namespace kavrel
