/*
 * Small standalone helpers that prepare text and plot data: characters gathered from items, code
 * points written as decimal text, display rows expanded along an axis, log-scale ticks with
 * labels, and range pairs swapped where a plot is flipped. They share no state and don't call one
 * another; each returns a new vector. Only code_points_of_items reports an error, at the first
 * item that isn't a character.
 */
#include "pervasive/loops_formats.hpp"

#include <cmath>

#include "array/kernels/kernels.hpp"
#include "number/float_text.hpp"

namespace kavrel {

Result<Buf<char32_t>> code_points_of_items(std::span<const Item> items, const SourceSpan& span) {
  Buf<char32_t> out(items.size());
  for (const Item& it : items) {
    if (!it.is(Tag::Char)) return std::unexpected(make_error(span, ErrorCode::Domain, "invalid Unicode conversion"));
    out.push_back(it.as_char());
  }
  return out;
}

std::vector<std::string> code_point_texts(std::string_view utf8) {
  Buf<char32_t> cps;
  extend_chars_from_bytes(cps, utf8);
  std::vector<std::string> out;
  out.reserve(cps.size());
  for (char32_t c : cps) out.push_back(std::to_string(uint32_t(c)));
  return out;
}

std::vector<DisplayRow> display_row_tuples(std::vector<DisplayRow> rows, uint64_t axis, uint64_t length, bool elide,
                                           uint64_t edge) {
  // 2 × edge < length, without the product.
  const bool cut = elide && edge < length && edge < length - edge;
  std::vector<DisplayRow> out;
  for (DisplayRow& r : rows) {
    if (r.elided) {
      out.push_back(std::move(r));
      continue;
    }
    // With length 10 and edge 2, a cut row becomes 0, 1, the mark, 8, 9. The first child keeps the
    // parent's block and the others open one on this axis.
    bool first = true;
    auto child = [&](bool mark, uint64_t p) {
      DisplayRow c;
      c.block = first ? r.block : RowBlock::new_block(axis);
      first = false;
      c.elided = mark;
      if (!mark) {
        c.index = r.index;
        c.index.push_back(p);
      }
      out.push_back(std::move(c));
    };
    if (!cut) {
      for (uint64_t p = 0; p < length; ++p) child(false, p);
    } else {
      for (uint64_t p = 0; p < edge; ++p) child(false, p);
      child(true, 0);
      for (uint64_t p = length - edge; p < length; ++p) child(false, p);
    }
  }
  return out;
}

std::vector<Tick> log_scale_ticks(int32_t k0, int32_t k1, std::span<const double> mantissas) {
  std::vector<Tick> out;
  // The counter is 64-bit so that k can pass k1 even at the largest int32_t.
  for (int64_t k = k0; k <= k1; ++k) {
    const double decade = std::pow(10.0, double(k));
    for (double m : mantissas) {
      const double v = decade * m;
      // For k = 2 and m = 5 the tick sits at about 2.699 and is labelled from 500.
      out.push_back({std::log10(v), format_float_trimmed(v)});
    }
  }
  return out;
}

std::vector<std::pair<PlotRange, PlotRange>> figure_plot_ranges(std::span<const PlotRangesOf> plots) {
  std::vector<std::pair<PlotRange, PlotRange>> out;
  out.reserve(plots.size());
  for (const PlotRangesOf& p : plots)
    out.emplace_back(p.flip ? p.second : p.first, p.flip ? p.first : p.second);
  return out;
}

}  // namespace kavrel
