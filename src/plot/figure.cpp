/*
 * Lays several plots out on a grid and draws each in its own pixel rectangle. draw_figure takes
 * the title strip off the area, gathers the items into FigureCells, parses one PlotSpec per cell,
 * lets share_ranges align them when asked, turns weights into pixel cuts and draws the cells in
 * order of first appearance. The cells and specs vectors run parallel, so an index means the same
 * plot in both. Sharing has to follow parsing, which fits the ranges, and come before drawing,
 * which uses them.
 */
#include "plot/figure.hpp"

#include <algorithm>
#include <cmath>

#include "array/array.hpp"
#include "call/context.hpp"
#include "number/match.hpp"
#include "plot/colours.hpp"
#include "plot/draw.hpp"
#include "plot/spec.hpp"

namespace kavrel {

namespace {

// The ends are exclusive: a plot in a single place has row_end == row_start + 1.
struct FigureCell {
  Item plot;
  size_t row_start, col_start, row_end, col_end;
};

Result<void> poll_interrupt(void* state, const SourceSpan& span) {
  return static_cast<const CallContext*>(state)->session.control.check_interrupt(span);
}

// A range widened by another; NaN bounds add nothing.
void widen(AxisSpec& axis, const PlotRange& by) {
  axis.lo = std::fmin(axis.lo, by.lo);
  axis.hi = std::fmax(axis.hi, by.hi);
}

// Widens from a snapshot of the parsed ranges, so the result does not depend on the order of the
// pairs. Only plots with exactly the same column span share a horizontal range, and only those
// with the same row span a vertical one.
void share_ranges(std::vector<PlotSpec>& specs, const std::vector<FigureCell>& cells) {
  std::vector<PlotRangesOf> parsed;
  parsed.reserve(specs.size());
  for (const PlotSpec& s : specs)
    parsed.push_back({{s.x_axis.lo, s.x_axis.hi}, {s.y_axis.lo, s.y_axis.hi}, s.flip});
  // (horizontal, vertical) of each plot as parsed.
  const std::vector<std::pair<PlotRange, PlotRange>> recorded = figure_plot_ranges(parsed);
  for (size_t p = 0; p < specs.size(); ++p) {
    const FigureCell& P = cells[p];
    for (size_t q = 0; q < specs.size(); ++q) {
      const FigureCell& Q = cells[q];
      if (Q.col_start == P.col_start && Q.col_end == P.col_end) {
        widen(specs[p].horizontal_axis(), recorded[q].first);
        // Another plot with the same columns starts below this one, so only the lowest of them
        // keeps its axis.
        if (Q.row_start >= P.row_end) specs[p].horizontal_axis().hidden = true;
      }
      if (Q.row_start == P.row_start && Q.row_end == P.row_end) {
        widen(specs[p].vertical_axis(), recorded[q].second);
        // Likewise along a row, where only the leftmost plot keeps its vertical axis.
        if (Q.col_end <= P.col_start) specs[p].vertical_axis().hidden = true;
      }
    }
  }
}

}  // namespace

Result<std::vector<uint32_t>> figure_cell_cuts(const OptionRecord& settings, std::string_view name, size_t n,
                                               uint32_t size, const CallContext& ctx) {
  std::vector<double> weights(n, 1.0);
  if (const Item* v = settings.find(name)) {
    weights = TRY(value_as_reals(*v, ctx));
    if (weights.size() != n)
      return call_error(ctx, ErrorCode::Length, "•plot " + std::string(name) + " needs one size per cell");
  }
  double total = 0;
  for (double w : weights) total += w;
  std::vector<uint32_t> cuts{0};
  cuts.reserve(n + 1);
  double sum = 0;
  for (double w : weights) {
    sum += w;
    // Rounding the running sum instead of each width keeps errors from adding up: three equal
    // weights over 100 pixels give cuts 0, 33, 67, 100.
    const double c = std::round(sum * double(size) / total);
    // The test is also false for NaN, which a total of zero gives when the sum is zero too; the
    // upper bound keeps the cast within 32 bits.
    cuts.push_back(c > 0 ? uint32_t(std::min(c, 4294967295.0)) : 0);
  }
  return cuts;
}

Result<void> draw_figure(const OptionRecord& settings, const Item& data, Canvas& canvas, DrawingArea area,
                         const CallContext& ctx) {
  const std::string title = TRY(option_text(settings, "title", "", ctx));
  area = draw_title_area(canvas, area, title);
  const size_t rank = value_rank(data);
  if (!data.is(Tag::Array) || (rank != 1 && rank != 2))
    return call_error(ctx, ErrorCode::Rank, "a •plot figure needs a vector or matrix of plots");
  const auto dims = value_dims(data);
  const size_t rows = rank == 1 ? 1 : dims[0], cols = rank == 1 ? dims[0] : dims[1];

  std::vector<FigureCell> cells;
  // The match state is an untyped mutable pointer; poll_interrupt casts it back to const, so the
  // context is not changed through it.
  const MatchContext match{ctx.span, &poll_interrupt, const_cast<CallContext*>(&ctx)};
  const size_t count = value_count(data);
  for (size_t k = 0; k < count; ++k) {
    Item item = value_ravel_item(data, k);
    // An empty array leaves its place blank.
    if (item.is(Tag::Array) && value_count(item) == 0) continue;
    const size_t row = k / cols, col = k % cols;
    FigureCell* same = nullptr;
    for (FigureCell& c : cells)
      if (TRY(values_match(c.plot, item, match))) {
        same = &c;
        break;
      }
    if (same) {
      // Grows the cell to the bounding box of its places: with two columns, equal plots at k = 0
      // and k = 3 give rows 0 to 2 and columns 0 to 2.
      same->row_start = std::min(same->row_start, row);
      same->col_start = std::min(same->col_start, col);
      same->row_end = std::max(same->row_end, row + 1);
      same->col_end = std::max(same->col_end, col + 1);
    } else {
      cells.push_back({std::move(item), row, col, row + 1, col + 1});
    }
  }

  std::vector<PlotSpec> specs;
  specs.reserve(cells.size());
  for (const FigureCell& c : cells) specs.push_back(TRY(parse_plot_spec(TRY(plot_settings(c.plot, ctx)), ctx)));
  if (TRY(option_boolean(settings, "share", false, ctx))) share_ranges(specs, cells);

  // A negative extent becomes 0 here, since the cast to unsigned would make it huge.
  const std::vector<uint32_t> xs = TRY(figure_cell_cuts(settings, "widths", cols, uint32_t(std::max(area.width(), 0)), ctx));
  const std::vector<uint32_t> ys = TRY(figure_cell_cuts(settings, "heights", rows, uint32_t(std::max(area.height(), 0)), ctx));
  for (size_t i = 0; i < cells.size(); ++i) {
    const FigureCell& c = cells[i];
    DrawingArea cell;
    // Sums are taken in 64 bits so that a large cut cannot overflow, then held to the far edge of
    // the area.
    cell.left = int32_t(std::min<int64_t>(int64_t(area.left) + xs[c.col_start], area.right));
    cell.top = int32_t(std::min<int64_t>(int64_t(area.top) + ys[c.row_start], area.bottom));
    cell.right = int32_t(std::max<int64_t>(int64_t(cell.left) + xs[c.col_end] - int64_t(xs[c.col_start]), cell.left));
    cell.bottom = int32_t(std::max<int64_t>(int64_t(cell.top) + ys[c.row_end] - int64_t(ys[c.row_start]), cell.top));
    TRY(draw_plot(specs[i], canvas, cell, ctx));
  }
  return {};
}

}  // namespace kavrel
