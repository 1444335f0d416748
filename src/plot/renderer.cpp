/*
 * Splits •plot into two stages. system_plot only assembles a keyed record of data and settings and
 * attaches plot_renderer to it; sizes, marks and the other options are read when that renderer
 * runs. It decides between a single plot and a figure by the shape of the data, draws onto a
 * Canvas and wraps the resulting SVG text in a bundle.
 */
#include "plot/renderer.hpp"

#include <cmath>

#include "array/array.hpp"
#include "array/elements.hpp"
#include "handler/renderers.hpp"
#include "keyed/keyed.hpp"
#include "plot/draw.hpp"
#include "plot/figure.hpp"
#include "plot/svg.hpp"

namespace kavrel {

namespace {

// Requires a key list on the only axis; other axis information, such as a name alone, is not
// enough.
bool keyed_vector(const Item& v) {
  if (!v.is(Tag::Array) || value_rank(v) != 1) return false;
  const AxisInfo* info = v.as_array().axis_info();
  return info && !info->keys.empty() && info->keys[0];
}

// Plots and empty cells, with at least one plot.
bool is_figure(const Item& data) {
  if (!data.is(Tag::Array)) return false;
  const size_t n = value_count(data);
  bool plot = false;
  // The first pass stops at the first real plot, so an array of empty cells alone is not a figure.
  // The second pass then checks each item.
  for (size_t i = 0; i < n && !plot; ++i) {
    const Item e = value_ravel_item(data, i);
    plot = keyed_vector(e) && value_count(e) > 0;
  }
  if (!plot) return false;
  for (size_t i = 0; i < n; ++i) {
    const Item e = value_ravel_item(data, i);
    if (!e.is(Tag::Array) || (value_count(e) > 0 && !keyed_vector(e))) return false;
  }
  return true;
}

Result<uint32_t> pixels(const OptionRecord& settings, std::string_view name, double fallback, const CallContext& ctx) {
  // Truncates before comparing, so 600.7 becomes 600 and 16384.5 is still accepted. Negative
  // values and NaN end up as 0.
  const double v = std::trunc(TRY(option_real(settings, name, ctx, fallback)));
  if (v > MAX_PLOT_PIXELS)
    return call_error(ctx, ErrorCode::Domain, "•plot width and height must be at most 16384 pixels");
  return v > 0 ? uint32_t(v) : 0;
}

}  // namespace

Result<Item> system_plot(const std::optional<Item>& left, const Item& right, const CallContext& ctx) {
  constexpr std::string_view SETTINGS = "•plot settings must be a keyed vector or a mark";
  Item plot = TRY(call_result(keyed_vector_new({make_text("data")}, {right}), ctx, SETTINGS));
  if (left) {
    Item settings = *left;
    // A left argument that reads as text is shorthand for a record holding just the mark.
    if (value_as_text(*left)) settings = TRY(call_result(keyed_vector_new({make_text("mark")}, {*left}), ctx, SETTINGS));
    plot = TRY(call_result(merge_records(plot, settings), ctx, SETTINGS));
  }
  return attach_renderer(std::move(plot), "plot-renderer", &plot_renderer, SETTINGS, ctx);
}

Result<Item> plot_renderer(const std::optional<Item>&, const Item& right, const CallContext& ctx) {
  const std::optional<Item> data = keyed_find(right, "data");
  if (!data) return call_error(ctx, ErrorCode::Domain, "•plot needs data");
  // Decided before the options are parsed, because a figure and a single plot accept different
  // setting names.
  const bool figure = is_figure(*data);
  const OptionRecord settings =
      figure ? TRY(parse_keyed_options("•plot", right, std::nullopt, FIGURE_SETTING_NAMES, ctx)) : TRY(plot_settings(right, ctx));
  const uint32_t width = TRY(pixels(settings, "width", 600, ctx));
  const uint32_t height = TRY(pixels(settings, "height", 400, ctx));
  Canvas canvas{width, height, {}};
  // The casts cannot overflow, as pixels keeps both sizes to MAX_PLOT_PIXELS.
  const DrawingArea area{0, 0, int32_t(width), int32_t(height)};
  // The white background goes in first so that later shapes lie over it.
  canvas.shapes.push_back(RectShape{{0, 0}, {area.right, area.bottom}, Style{{0xff, 0xff, 0xff}, 1, true, 1}});
  if (figure) TRY(draw_figure(settings, *data, canvas, area, ctx));
  else TRY(draw_plot(TRY(parse_plot_spec(settings, ctx)), canvas, area, ctx));
  const std::string svg = svg_document(canvas);
  // Releases the shapes once the text exists, so both are not held while the bundle is built.
  canvas = Canvas{};
  return renderer_text_bundle("image/svg+xml", svg, "invalid plot MIME bundle", ctx);
}

}  // namespace kavrel
