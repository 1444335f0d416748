/*
 * Places points given in axis units on whole pixels and appends a chart's shapes to a canvas. The
 * Chart constructor fixes the plotting area once from the margins, and each later point is placed
 * against it: map_to_pixel scales a value and clamp_pixel holds it inside. Mesh, marks and legend
 * go to the end of the same shape list, so the order of calls is the order of the shapes. A title
 * strip has to be cut off with titled_area before the Chart is built, because the chart keeps the
 * area it is given.
 */
#include "plot/chart.hpp"

#include <algorithm>
#include <cmath>

namespace kavrel {

namespace {

constexpr Style GRID_STYLE{{0, 0, 0}, 0.2, false, 1};
constexpr Style AXIS_STYLE{{0, 0, 0}, 1, false, 1};
constexpr Rgb BLACK{0, 0, 0};

// NaN is tested first because it fails both comparisons and would reach the cast, which is
// undefined for it. Clamping before the cast also keeps huge and infinite values in range. The
// bounds may come in either order, but NaN gives a, so the axis's starting end goes first.
int32_t clamp_pixel(double p, int32_t a, int32_t b) noexcept {
  const int32_t lo = std::min(a, b), hi = std::max(a, b);
  if (std::isnan(p)) return a;
  if (p <= lo) return lo;
  if (p >= hi) return hi;
  return int32_t(p);
}

// The label of the first tick at a key point.
std::string_view tick_label_lookup(std::span<const Tick> ticks, double position) {
  for (const Tick& t : ticks)
    if (t.position == position) return t.label;
  return {};
}

}  // namespace

TextExtent estimate_text(std::string_view text, double size) noexcept {
  // At size 12 the em is about 7.8, so five bytes give 0.7 × 7.8 × 5 = 27 pixels of width, and the
  // height is 8 + 2 = 10.
  const double em = size / 1.24 / 1.24;
  return {int32_t(std::round(0.7 * em * double(text.size()))), int32_t(std::round(em) + std::round(0.24 * em))};
}

DrawingArea titled_area(Canvas& canvas, DrawingArea area, std::string_view title, double size) {
  const TextExtent e = estimate_text(title, size);
  const int32_t strip = e.height + 10;
  canvas.shapes.push_back(TextShape{std::string(title), {area.left + (area.width() - e.width) / 2, area.top + 5}, size,
                                    BLACK, true});
  area.top = std::min(area.top + strip, area.bottom);
  return area;
}

void draw_text_in(Canvas& canvas, const DrawingArea& area, std::string text, Pixel corner, double size, Rgb colour) {
  // std::clamp needs ordered bounds, hence the max for an area whose right lies before its left.
  // Only the corner is held inside; a long text can still run past the right edge.
  corner.x = std::clamp(corner.x, area.left, std::max(area.left, area.right));
  corner.y = std::clamp(corner.y, area.top, std::max(area.top, area.bottom));
  canvas.shapes.push_back(TextShape{std::move(text), corner, size, colour, true});
}

double map_to_pixel(const PlotCoord& c, double v, int32_t p0, int32_t p1) noexcept {
  // A reversed axis measures from hi, so hi lands on p0. With 0..10 on pixels 70..470, 2.5 gives
  // 0.25 × 400 + 70 = 170, or 370 when reversed.
  const double t = c.reversed ? c.hi - v : v - c.lo;
  return std::round(t / (c.hi - c.lo) * double(int64_t(p1) - p0) + p0);
}

Chart::Chart(Canvas& canvas, DrawingArea area, const ChartLayout& layout, PlotCoord horizontal, PlotCoord vertical)
    : canvas_(canvas), area_(area), h_(std::move(horizontal)), v_(std::move(vertical)) {
  auto inside = [](int64_t v, int32_t lo, int32_t hi) { return int32_t(std::clamp<int64_t>(v, lo, std::max(lo, hi))); };
  plot_.left = inside(int64_t(area.left) + layout.margin_left + layout.label_left, area.left, area.right);
  // The right edge is clamped against the left just set, and the bottom against the top, so no
  // side turns negative. In an area 0..50 with the default layout, left asks for 70 and gets 50,
  // then right asks for 40 and gets 50: a width of zero.
  plot_.right = inside(int64_t(area.right) - layout.margin_right, plot_.left, area.right);
  plot_.top = inside(int64_t(area.top) + layout.margin_top, area.top, area.bottom);
  plot_.bottom = inside(int64_t(area.bottom) - layout.margin_bottom - layout.label_below, plot_.top, area.bottom);
}

Pixel Chart::pixel(double x, double y) const noexcept {
  // The vertical axis is mapped from bottom to top because pixel rows grow downwards.
  return {clamp_pixel(map_to_pixel(h_, x, plot_.left, plot_.right), plot_.left, plot_.right),
          clamp_pixel(map_to_pixel(v_, y, plot_.bottom, plot_.top), plot_.bottom, plot_.top)};
}

void Chart::draw_mesh(const MeshStyle& style) {
  const DrawingArea& p = plot_;
  const int32_t mark = std::min(int32_t(std::round(0.05 * std::min(p.width(), p.height()))), 5);
  auto hx = [&](double v) { return pixel(v, v_.lo).x; };
  auto vy = [&](double v) { return pixel(h_.lo, v).y; };
  if (style.horizontal_shown && !style.horizontal_title.empty()) {
    const TextExtent e = estimate_text(style.horizontal_title, AXIS_TITLE_FONT);
    add(TextShape{style.horizontal_title, {p.left + (p.width() - e.width) / 2, p.bottom + 38 - e.height},
                  AXIS_TITLE_FONT, BLACK, true});
  }
  if (style.vertical_shown && !style.vertical_title.empty()) {
    const TextExtent e = estimate_text(style.vertical_title, AXIS_TITLE_FONT);
    // Text that is not upright is placed by its centre, so half its height is added to put its
    // left side 58 pixels from the axis, inside the default label area of 60.
    add(TextShape{style.vertical_title, {p.left - 58 + e.height / 2, p.top + p.height() / 2}, AXIS_TITLE_FONT, BLACK,
                  false});
  }
  if (style.grid) {
    for (const Tick& t : h_.ticks) add(PathShape{{{hx(t.position), p.top}, {hx(t.position), p.bottom}}, GRID_STYLE});
    for (const Tick& t : v_.ticks) add(PathShape{{{p.left, vy(t.position)}, {p.right, vy(t.position)}}, GRID_STYLE});
  }
  if (style.horizontal_shown) add(PathShape{{{p.left, p.bottom}, {p.right, p.bottom}}, AXIS_STYLE});
  if (style.vertical_shown) add(PathShape{{{p.left, p.bottom}, {p.left, p.top}}, AXIS_STYLE});
  if (style.horizontal_shown)
    for (const Tick& t : h_.ticks) add(PathShape{{{hx(t.position), p.bottom}, {hx(t.position), p.bottom + mark}}, AXIS_STYLE});
  if (style.vertical_shown)
    for (const Tick& t : v_.ticks) add(PathShape{{{p.left - mark, vy(t.position)}, {p.left, vy(t.position)}}, AXIS_STYLE});
  if (style.horizontal_shown)
    for (const Tick& t : h_.ticks) {
      // Looked up by position, so ticks that share a position print the same label, that of the
      // first.
      std::string label(tick_label_lookup(h_.ticks, t.position));
      add(TextShape{std::move(label), {hx(t.position), p.bottom + mark + 3}, LABEL_FONT, BLACK, true, TextAlign::Middle});
    }
  if (style.vertical_shown)
    for (const Tick& t : v_.ticks) {
      std::string label(tick_label_lookup(v_.ticks, t.position));
      const TextExtent e = estimate_text(label, LABEL_FONT);
      add(TextShape{std::move(label), {p.left - mark - 3, vy(t.position) - e.height / 2}, LABEL_FONT, BLACK, true,
                    TextAlign::End});
    }
}

void Chart::draw_legend(std::span<const LegendEntry> entries, LegendPlace place, bool border) {
  constexpr int32_t SYMBOL_COLUMN = 30, INSIDE = 10, INSET = 5, LINE = 15;
  int32_t widest = 0;
  for (const LegendEntry& e : entries) widest = std::max(widest, estimate_text(e.text, LABEL_FONT).width);
  const int32_t w = widest + SYMBOL_COLUMN + 2 * INSIDE;
  const int32_t h = int32_t(entries.size()) * LINE + 2 * INSIDE;
  const DrawingArea& p = plot_;
  // Bottom is 5, so column 1 and row 2: centred across, near the lower edge.
  const int column = int(place) / 3, row = int(place) % 3;  // places run down each column, left to right
  const int32_t left = column == 0 ? p.left + INSET : column == 1 ? p.left + (p.width() - w) / 2 : p.right - INSET - w;
  const int32_t top = row == 0 ? p.top + INSET : row == 1 ? p.top + (p.height() - h) / 2 : p.bottom - INSET - h;
  add(RectShape{{left, top}, {left + w, top + h}, Style{{0xff, 0xff, 0xff}, 0.8, true, 1}});
  add(RectShape{{left, top}, {left + w, top + h}, Style{BLACK, border ? 0.4 : 0.0, false, 1}});
  for (size_t i = 0; i < entries.size(); ++i) {
    const int32_t centre = top + INSIDE + int32_t(i) * LINE + LINE / 2;
    const TextExtent e = estimate_text(entries[i].text, LABEL_FONT);
    add(TextShape{entries[i].text, {left + SYMBOL_COLUMN + INSIDE, centre - e.height / 2}, LABEL_FONT, BLACK, true});
    if (entries[i].symbol) add(shape_moved(*entries[i].symbol, {left + INSIDE, centre}));
  }
}

DrawnShape shape_moved(DrawnShape s, Pixel by) {
  auto move = [&](Pixel& p) { p.x += by.x, p.y += by.y; };
  std::visit(
      [&](auto& shape) {
        using T = std::decay_t<decltype(shape)>;
        // The last branch takes TextShape; a new shape type without an `at` member would fail to
        // compile here.
        if constexpr (std::is_same_v<T, RectShape>) move(shape.corner0), move(shape.corner1);
        else if constexpr (std::is_same_v<T, PathShape>) std::for_each(shape.points.begin(), shape.points.end(), move);
        else if constexpr (std::is_same_v<T, CircleShape>) move(shape.centre);
        else move(shape.at);
      },
      s);
  return s;
}

}  // namespace kavrel
