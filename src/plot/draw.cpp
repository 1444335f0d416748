/*
 * Draws a whole plot onto a canvas in one pass. The title strip is cut off first, then ticks and
 * label widths decide the right margin, then the chart is built and the mesh, series, legend,
 * labels and colour bar follow. Drawing the series also fills the lists of legend rows, point
 * labels and end labels, so the legend and the labels have to come after it. An error or an
 * interrupt ends the drawing where it is, and the shapes added so far stay on the canvas.
 */
#include "plot/draw.hpp"

#include <algorithm>
#include <cmath>

#include "array/array.hpp"
#include "array/elements.hpp"
#include "call/context.hpp"
#include "number/convert.hpp"
#include "number/float_text.hpp"
#include "plot/ranges.hpp"

namespace kavrel {

namespace {

constexpr Rgb BLACK{0, 0, 0};
constexpr uint64_t MARKS_PER_POLL = 4096;

// Every 4,096 marks, and at each series, a huge plot can be interrupted.
struct MarkPoll {
  const CallContext& ctx;
  uint64_t marks = 0;
  Result<void> step() {
    if (++marks % MARKS_PER_POLL == 0) return ctx.session.control.check_interrupt(ctx.span);
    return {};
  }
};

TextExtent label_size(std::string_view text) { return estimate_text(text, LABEL_FONT); }

std::optional<TextExtent> measure_label(std::string_view text) { return label_size(text); }

double widest(std::span<const std::string> texts) {
  return widest_label(texts, 0.0, [](std::string_view t) { return std::optional<double>(label_size(t).width); });
}

// Drawn about an anchor at the left end of the legend's symbol column, on the row's centre line.
// The shapes are centred at x = 10 and end by 20, which leaves 10 pixels before the text.
DrawnShape legend_symbol(Mark mark, Rgb colour) {
  switch (mark) {
    case Mark::Line: return PathShape{{{0, 0}, {20, 0}}, Style{colour, 1, false, 2}};
    case Mark::Point: return CircleShape{{10, 0}, 4, Style{colour, 1, true, 1}};
    case Mark::Bar:
    case Mark::Cell: break;
  }
  return RectShape{{4, -5}, {16, 5}, Style{colour, 1, true, 1}};
}

Result<double> real_or_default(const std::optional<Item>& v, double fallback, const CallContext& ctx) {
  if (!v) return fallback;
  return item_as_real(*v, ctx.span);
}

int32_t whole_pixels(double v) noexcept {
  // Written as a negation so that NaN gives 0 as well. The cap comes before the cast, which would
  // be undefined for values beyond int32_t; fractions are dropped, so 3.9 gives 3.
  if (!(v > 0)) return 0;
  return v >= 1e6 ? 1'000'000 : int32_t(v);
}

RectShape rect_between(Pixel a, Pixel b, Rgb colour) {
  return RectShape{{std::min(a.x, b.x), std::min(a.y, b.y)}, {std::max(a.x, b.x), std::max(a.y, b.y)},
                   Style{colour, 1, true, 1}};
}

// The texts of a series' point labels, one per point (empty: none).
Result<std::vector<std::string>> point_label_texts(const PlotSeries& s, const CallContext& ctx) {
  // An array gives one label per point, its texts as they are and its numbers formatted; a single
  // number other than 0 labels each point with its own value, and 0 means no labels.
  std::vector<std::string> out;
  if (!s.labels) return out;
  const Item& v = *s.labels;
  if (v.is(Tag::Array)) {
    const size_t n = value_count(v);
    if (n != s.values.size()) return call_error(ctx, ErrorCode::Length, "•plot labels need one value per point");
    out.reserve(n);
    for (size_t k = 0; k < n; ++k) {
      const Item e = value_ravel_item(v, k);
      if (std::optional<Text> t = value_as_text(e)) out.push_back((*t)->text);
      else out.push_back(format_float_trimmed(TRY(item_as_real(e, ctx.span))));
    }
    return out;
  }
  if (TRY(item_as_real(v, ctx.span)) == 0) return out;
  out.reserve(s.values.size());
  for (double x : s.values) out.push_back(format_float_trimmed(x));
  return out;
}

struct ColouredLabel {
  PlotLabel label;
  Rgb colour;
};

class PlotDrawing {
 public:
  PlotDrawing(const PlotSpec& spec, Canvas& canvas, const CallContext& ctx)
      : spec_(spec), canvas_(canvas), ctx_(ctx), poll_{ctx} {}

  Result<void> draw(DrawingArea area) {
    area = draw_title_area(canvas_, area, spec_.title);
    const double W = area.width(), H = area.height();
    const AxisSpec& h = spec_.horizontal_axis();
    const AxisSpec& v = spec_.vertical_axis();
    // About one tick per 100 pixels across and one per 60 down, measured after the title is off;
    // small plots still ask for 2. A width of 850 asks for 8.5.
    std::vector<Tick> h_ticks = TRY(axis_ticks(h, std::max(W / 100, 2.0), ctx_));
    std::vector<Tick> v_ticks = TRY(axis_ticks(v, std::max(H / 60, 2.0), ctx_));

    const bool end_labels = spec_.legend_position == LegendPosition::End;
    double legend_room = 10;
    if (end_labels) {
      std::vector<std::string> names;
      for (const PlotSeries& s : spec_.series)
        if (s.name) names.push_back(*s.name);
      legend_room = widest(names) + 18;
    }
    std::vector<Tick> bar_ticks;
    double bar_room = 0;
    if (spec_.colour_scale) {
      bar_ticks = TRY(axis_ticks(*spec_.colour_scale, std::max(H / 60, 2.0), ctx_));
      std::vector<std::string> labels;
      for (const Tick& t : bar_ticks) labels.push_back(t.label);
      bar_room = 32 + widest(labels);
    }

    ChartLayout layout;
    // The colour bar stands beyond the end labels, so both rooms add up: names 40 wide and bar
    // labels 20 wide give (40 + 18) + (20 + 32) = 110.
    layout.margin_right = int32_t(std::max(bar_room + legend_room, 0.0));
    layout.label_below = h.hidden ? 0 : 40;
    layout.label_left = v.hidden ? 0 : 60;
    Chart chart(canvas_, area, layout, PlotCoord{std::move(h_ticks), h.lo, h.hi, h.reversed},
                PlotCoord{std::move(v_ticks), v.lo, v.hi, v.reversed});
    chart.draw_mesh(MeshStyle{h.title, v.title, spec_.grid, !h.hidden, !v.hidden});

    // The heading row of the legend, without a symbol; it has to go in before the series add
    // theirs.
    if (legend_in_box(spec_.legend_position) && !spec_.series_axis_name.empty())
      legend_.push_back({spec_.series_axis_name, std::nullopt});
    TRY(draw_series(chart, end_labels));

    // Both enums list the nine places in one order, so the offset alone converts: Bottom is 7 in
    // LegendPosition and 7 - 2 = 5 in LegendPlace. A place added to one must be added to the
    // other.
    if (legend_in_box(spec_.legend_position))
      chart.draw_legend(legend_, LegendPlace(uint8_t(spec_.legend_position) - uint8_t(LegendPosition::TopLeft)),
                        spec_.legend_border);
    // Given the whole area, not the plotting area, so labels may reach into the margins.
    TRY(draw_labels(area));
    if (spec_.colour_scale) draw_colour_bar(chart, bar_ticks, int32_t(legend_room));
    return {};
  }

 private:
  Pixel point(const Chart& chart, double x, double y) const {
    // Flipping swaps the arguments here, so the series code can work in x and y throughout.
    return spec_.flip ? chart.pixel(y, x) : chart.pixel(x, y);
  }

  Result<void> draw_series(Chart& chart, bool end_labels) {
    const std::vector<double>& xs = spec_.x_positions;
    const size_t bars = size_t(std::count_if(spec_.series.begin(), spec_.series.end(),
                                             [](const PlotSeries& s) { return s.mark == Mark::Bar; }));
    const double gap = smallest_positive_gap(xs);
    // The bars at one x share 0.8 of the gap. With a gap of 1 and two bar series each is 0.4 wide,
    // at offsets -0.2 and +0.2, so they cover -0.4 to 0.4. The max avoids dividing by zero when
    // there are none.
    const double bar_width = 0.8 * gap / double(std::max<size_t>(bars, 1));
    // Zero has no logarithm, so on a log axis bars start from its low end. On a linear axis that
    // leaves out 0, the pixel clamp puts the foot on the nearest edge.
    const double baseline = spec_.y_axis.log ? spec_.y_axis.lo : 0.0;
    size_t bar_index = 0;
    for (const PlotSeries& s : spec_.series) {
      TRY(ctx_.session.control.check_interrupt(ctx_.span));
      const size_t n = std::min(s.y_positions.size(), xs.size());
      const std::vector<Rgb>& colours = s.colors;
      const Rgb first = colours.empty() ? BLACK : colours[0];
      switch (s.mark) {
        case Mark::Line: {
          const int32_t width = whole_pixels(TRY(real_or_default(s.size, 2, ctx_)));
          // An empty list counts as one colour too, and the line is then black.
          const bool one_colour = std::adjacent_find(colours.begin(), colours.end(), std::not_equal_to<>()) == colours.end();
          if (one_colour) {
            PathShape path{{}, Style{first, 1, false, width}};
            path.points.reserve(n);
            for (size_t i = 0; i < n; ++i) {
              TRY(poll_.step());
              path.points.push_back(point(chart, xs[i], s.y_positions[i]));
            }
            chart.add(std::move(path));
          } else {
            // One piece per pair of neighbours, in the colour of its starting point. Testing i + 1
            // < n keeps an empty series from wrapping below zero.
            for (size_t i = 0; i + 1 < n && i < colours.size(); ++i) {
              TRY(poll_.step());
              chart.add(PathShape{{point(chart, xs[i], s.y_positions[i]), point(chart, xs[i + 1], s.y_positions[i + 1])},
                                  Style{colours[i], 1, false, width}});
            }
          }
          break;
        }
        case Mark::Point: {
          const std::vector<double> radii = TRY(point_sizes(s.size, n, ctx_));
          for (size_t i = 0; i < n && i < radii.size() && i < colours.size(); ++i) {
            TRY(poll_.step());
            chart.add(CircleShape{point(chart, xs[i], s.y_positions[i]), whole_pixels(radii[i]),
                                  Style{colours[i], 1, true, 1}});
          }
          break;
        }
        case Mark::Bar: {
          const double offset = (double(bar_index) - (double(bars) - 1) / 2) * bar_width;
          for (size_t i = 0; i < n && i < colours.size(); ++i) {
            TRY(poll_.step());
            const double x = xs[i] + offset;
            chart.add(rect_between(point(chart, x - bar_width / 2, baseline),
                                   point(chart, x + bar_width / 2, s.y_positions[i]), colours[i]));
          }
          ++bar_index;
          break;
        }
        case Mark::Cell: {
          const double row = s.y_positions.empty() ? 0.0 : s.y_positions[0];
          const size_t columns = std::min(xs.size(), colours.size());
          for (size_t i = 0; i < columns;) {
            TRY(poll_.step());
            // Neighbours of one colour exactly one gap apart become a single rectangle: at x 0, 1,
            // 2 and 4 with gap 1, the first three fill -0.5 to 2.5 and the last stands alone from
            // 3.5 to 4.5.
            size_t j = i;
            while (j + 1 < columns && colours[j + 1] == colours[j] && xs[j + 1] - xs[j] == gap) ++j;
            chart.add(rect_between(point(chart, xs[i] - gap / 2, row - 0.5), point(chart, xs[j] + gap / 2, row + 0.5),
                                   colours[i]));
            i = j + 1;
          }
          break;
        }
      }
      if (legend_in_box(spec_.legend_position) && s.name) legend_.push_back({*s.name, legend_symbol(s.mark, first)});
      const std::vector<std::string> texts = TRY(point_label_texts(s, ctx_));
      for (size_t k = 0; k < texts.size() && k < n; ++k)
        if (!texts[k].empty()) {
          const Pixel p = point(chart, xs[k], s.y_positions[k]);
          point_labels_.push_back({{texts[k], p.x, p.y}, BLACK});
        }
      if (end_labels && s.name && n > 0) {
        const Pixel p = point(chart, xs[n - 1], s.y_positions[n - 1]);
        end_labels_.push_back({{*s.name, p.x, p.y}, first});
      }
    }
    return {};
  }

  // Point labels move up and end labels move down, each set on its own, so the two may still meet.
  // Box i belongs to label i because spreading keeps the indices.
  Result<void> draw_labels(const DrawingArea& area) {
    auto poll = [this]() { return ctx_.session.control.check_interrupt(ctx_.span); };
    auto boxes_of = [&](const std::vector<ColouredLabel>& labels, bool above) -> Result<std::vector<LabelBox>> {
      std::vector<PlotLabel> plain;
      plain.reserve(labels.size());
      for (const ColouredLabel& l : labels) plain.push_back(l.label);
      std::vector<LabelBox> boxes =
          above ? label_boxes_above(plain, measure_label) : label_boxes_right(plain, measure_label);
      return spread_labels(std::move(boxes), above, poll);
    };
    // Both sets are spread before any text is drawn, so an interrupt here leaves no labels rather
    // than some.
    const std::vector<LabelBox> above = TRY(boxes_of(point_labels_, true));
    const std::vector<LabelBox> right = TRY(boxes_of(end_labels_, false));
    for (size_t i = 0; i < point_labels_.size(); ++i)
      draw_text_in(canvas_, area, point_labels_[i].label.text, {above[i].left, above[i].top}, LABEL_FONT,
                   point_labels_[i].colour);
    for (size_t i = 0; i < end_labels_.size(); ++i)
      draw_text_in(canvas_, area, end_labels_[i].label.text, {right[i].left, right[i].top}, LABEL_FONT,
                   end_labels_[i].colour);
    return {};
  }

  void draw_colour_bar(Chart& chart, std::span<const Tick> ticks, int32_t legend_room) {
    const AxisSpec& scale = *spec_.colour_scale;
    const DrawingArea& p = chart.plotting_area();
    const int32_t left = p.right + legend_room, top = p.top, bottom = p.bottom, span = bottom - top;
    const double lo = scale.lo, hi = scale.hi;
    // Two-pixel strips run from hi at the top towards lo at the bottom: with a span of 100, the
    // strip at k = 25 takes (100 - 50) / 100, the middle of the range.
    if (span > 0)
      for (int32_t k = 0; top + 2 * k < bottom; ++k)
        chart.add(RectShape{{left, top + 2 * k}, {left + 15, top + 2 * k + 2},
                            Style{palette_colour(spec_.palette, lo + (hi - lo) * double(span - 2 * k) / span, lo, hi), 1,
                                  true, 1}});
    const Style faint{BLACK, 0.4, false, 1};
    chart.add(RectShape{{left, top}, {left + 15, bottom}, faint});
    for (const Tick& t : ticks) {
      // Measured up from the bottom: on 0..10 with a span of 200, a tick at 2.5 stands 50 pixels
      // above it.
      const int32_t y = bottom - int32_t(std::round((t.position - lo) / (hi - lo) * span));
      chart.add(PathShape{{{left + 15, y}, {left + 19, y}}, faint});
      const TextExtent e = label_size(t.label);
      chart.add(TextShape{t.label, {left + 22, y - e.height / 2}, LABEL_FONT, BLACK, true});
    }
  }

  const PlotSpec& spec_;
  Canvas& canvas_;
  const CallContext& ctx_;
  MarkPoll poll_;
  std::vector<LegendEntry> legend_;
  std::vector<ColouredLabel> point_labels_, end_labels_;
};

}  // namespace

DrawingArea draw_title_area(Canvas& canvas, DrawingArea area, std::string_view title) {
  if (title.empty()) return area;
  return titled_area(canvas, area, title, TITLE_FONT);
}

Result<void> draw_plot(const PlotSpec& spec, Canvas& canvas, DrawingArea area, const CallContext& ctx) {
  return PlotDrawing(spec, canvas, ctx).draw(area);
}

}  // namespace kavrel
