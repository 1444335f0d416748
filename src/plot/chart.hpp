// Our chart-drawing layer: a canvas of shapes in whole pixels, drawing areas,
// the text estimate, a chart's layout (margins, label areas, the plotting
// area), one coordinate per axis whose key points are its ticks, the mesh,
// and the legend box. The SVG writer turns a canvas into text.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "plot/colours.hpp"

namespace kavrel {

struct Pixel {
  int32_t x = 0, y = 0;
  friend bool operator==(const Pixel&, const Pixel&) = default;
};

struct Style {
  Rgb colour;
  double opacity = 1;
  bool filled = false;
  int32_t stroke = 1;
};

struct RectShape {
  Pixel corner0, corner1;  // left-top and right-bottom
  Style style;
};
struct PathShape {
  std::vector<Pixel> points;
  Style style;
};
struct CircleShape {
  Pixel centre;
  int32_t radius;
  Style style;
};
// Where an upright text's `at.x` lies along it. A label that must end or centre at a point is anchored there:
// the width estimate is short for wide glyphs, and a label placed by it runs into what lies beside it.
enum class TextAlign : uint8_t { Start, Middle, End };
struct TextShape {
  std::string text;
  Pixel at;  // the top of the text at its `align` point; the centre when `upright` is false
  double size;
  Rgb colour;
  bool upright = true;  // false: turned a quarter anticlockwise
  TextAlign align = TextAlign::Start;
};
using DrawnShape = std::variant<RectShape, PathShape, CircleShape, TextShape>;

struct Canvas {
  uint32_t width = 0, height = 0;
  std::vector<DrawnShape> shapes;
};

struct DrawingArea {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
  int32_t width() const noexcept { return right - left; }
  int32_t height() const noexcept { return bottom - top; }
};

inline constexpr std::string_view FONT_FAMILY = "sans-serif";
inline constexpr double LABEL_FONT = 12, AXIS_TITLE_FONT = 14, TITLE_FONT = 18;

// The estimate of a text's size at a font size: em = size ÷ 1.24 ÷ 1.24, a
// byte of UTF-8 0.7 em wide, the height an em and its descent.
TextExtent estimate_text(std::string_view text, double size) noexcept;

// Draws the title centred in a strip at the top; gives the area below it.
DrawingArea titled_area(Canvas& canvas, DrawingArea area, std::string_view title, double size);

// Texts at a top-left corner moved into the area where it falls outside.
void draw_text_in(Canvas& canvas, const DrawingArea& area, std::string text, Pixel corner, double size, Rgb colour);

// One axis: its ticks are its key points; lo..hi maps onto the pixels p0..p1.
struct PlotCoord {
  std::vector<Tick> ticks;
  double lo = 0, hi = 1;
  bool reversed = false;
};

// Rounded to the nearest pixel, halves away from zero; not clamped.
double map_to_pixel(const PlotCoord& c, double v, int32_t p0, int32_t p1) noexcept;

struct ChartLayout {
  int32_t margin_top = 10, margin_bottom = 10, margin_left = 10, margin_right = 10;
  int32_t label_below = 40, label_left = 60;
};

struct MeshStyle {
  std::string horizontal_title, vertical_title;
  bool grid = true;
  bool horizontal_shown = true, vertical_shown = true;
};

enum class LegendPlace : uint8_t { TopLeft, Left, BottomLeft, Top, Center, Bottom, TopRight, Right, BottomRight };

struct LegendEntry {
  std::string text;
  std::optional<DrawnShape> symbol;  // drawn relative to an anchor at (0, 0)
};

// A chart over a drawing area: the plotting area inside its margins and label
// areas (shrunk to nothing when they do not fit), and the pixels of points.
class Chart {
 public:
  Chart(Canvas& canvas, DrawingArea area, const ChartLayout& layout, PlotCoord horizontal, PlotCoord vertical);

  const DrawingArea& area() const noexcept { return area_; }
  const DrawingArea& plotting_area() const noexcept { return plot_; }
  const PlotCoord& horizontal() const noexcept { return h_; }
  const PlotCoord& vertical() const noexcept { return v_; }
  // A point in axis units as a pixel clamped into the plotting area; NaN
  // lands on the low edge of its axis.
  Pixel pixel(double x, double y) const noexcept;

  // Axis titles, grid lines, axis lines, tick marks and tick labels.
  void draw_mesh(const MeshStyle& style);
  void add(DrawnShape s) { canvas_.shapes.push_back(std::move(s)); }
  void draw_legend(std::span<const LegendEntry> entries, LegendPlace place, bool border);

 private:
  Canvas& canvas_;
  DrawingArea area_, plot_;
  PlotCoord h_, v_;
};

// A shape moved by an offset (a legend symbol to its anchor).
DrawnShape shape_moved(DrawnShape s, Pixel by);

}  // namespace kavrel
