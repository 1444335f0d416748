/*
 * Turns a plot's settings into axis specs, tick lists and a legend position, with bad input
 * returned as errors. Options are parsed first, and the axis spec is then built from them without
 * its lo and hi. axis_ticks reads both, so they must be set before it is called. On a log axis lo,
 * hi and the tick positions are base-ten exponents, not plain values.
 */
#include "plot/axes.hpp"

#include <cmath>
#include <limits>

#include "array/array.hpp"
#include "keyed/keyed.hpp"
#include "number/convert.hpp"
#include "number/float_text.hpp"
#include "plot/colours.hpp"

namespace kavrel {

namespace {

// The array size must match the rows: a missing row would leave an entry with an empty name, which
// an empty position text would then match.
constexpr std::array<std::pair<std::string_view, LegendPosition>, 11> LEGEND_NAMES = {{
    {"none", LegendPosition::None},
    {"end", LegendPosition::End},
    {"top-left", LegendPosition::TopLeft},
    {"left", LegendPosition::Left},
    {"bottom-left", LegendPosition::BottomLeft},
    {"top", LegendPosition::Top},
    {"center", LegendPosition::Center},
    {"bottom", LegendPosition::Bottom},
    {"top-right", LegendPosition::TopRight},
    {"right", LegendPosition::Right},
    {"bottom-right", LegendPosition::BottomRight},
}};

std::optional<Item> found(const OptionRecord& r, std::string_view name) {
  if (const Item* v = r.find(name)) return *v;
  return std::nullopt;
}

// Converting a double outside the range of int32_t is undefined, so the exponent is clamped first.
// The tests are negated so that NaN fails the first one and takes the lower bound.
int32_t clamp_decade(double k) noexcept {
  if (!(k > -1e9)) return -1'000'000'000;
  if (!(k < 1e9)) return 1'000'000'000;
  return int32_t(k);
}

// Under three decades wide, each decade gets the mantissas 1, 2 and 5; from three on, only 1.
// Floor and ceil round outward to cover partial decades, and axis_ticks drops the surplus: 0.3 to
// 2.5 is 2.2 wide and runs from decade 0 to 3.
std::vector<Tick> decade_ticks(const AxisSpec& axis) {
  static constexpr double ALL[] = {1, 2, 5};
  const std::span<const double> mantissas(ALL, axis.hi - axis.lo < 3 ? 3 : 1);
  // Outside ±400 decades every value is 0 or infinite: no tick can fall in range.
  const int32_t k0 = std::max(clamp_decade(std::floor(axis.lo)), -400);
  const int32_t k1 = std::min(clamp_decade(std::ceil(axis.hi)), 400);
  return log_scale_ticks(k0, k1, mantissas);
}

// Rounds the raw spacing up to 1, 2, 5 or 10 times a power of ten. For 0 to 97 with count 5, raw
// is 19.4 and p is 10, so the step is 20 and the ticks are 0, 20, 40, 60 and 80.
std::vector<Tick> automatic_ticks(double lo, double hi, double count) {
  // A count below 1, or NaN, becomes 1.
  const double n = std::min(count >= 1 ? count : 1.0, MAX_TICK_TARGET);
  const double raw = (hi - lo) / n;
  const double p = std::pow(10.0, std::floor(std::log10(raw)));
  double step = raw;
  for (double m : {1.0, 2.0, 5.0, 10.0})
    if (m * p >= raw) {
      step = m * p;
      break;
    }
  std::vector<Tick> out;
  const double first = std::ceil(lo / step), last = std::floor(hi / step);
  // A range of zero width makes the step 0, and the divisions above then give infinity or NaN: no
  // ticks.
  if (!std::isfinite(first) || !std::isfinite(last)) return out;
  // The step is at least the range over n, so at most n + 1 ticks (and one
  // more for rounding) lie between the two ends.
  for (double i = first; i <= last && out.size() <= size_t(n) + 1; ++i) out.push_back({i * step, format_float_trimmed(i * step)});
  return out;
}

}  // namespace

Result<OptionRecord> axis_options(const OptionRecord& settings, std::string_view name, const CallContext& ctx) {
  return parse_keyed_options("•plot", found(settings, name), std::nullopt, AXIS_OPTION_NAMES, ctx);
}

Result<AxisSpec> axis_spec_from_options(const OptionRecord& options, std::string_view default_title,
                                        std::vector<std::string> labels, bool axes, const CallContext& ctx) {
  AxisSpec a;
  const std::string scale = TRY(option_text(options, "scale", "linear", ctx));
  if (scale == "log") a.log = true;
  else if (scale != "linear") return call_error(ctx, ErrorCode::Domain, "•plot scale must be 'linear' or 'log'");
  a.title = TRY(option_text(options, "title", default_title, ctx));
  a.ticks = found(options, "ticks");
  // The option says whether the axis is shown, with axes as its default, so it is stored negated.
  a.hidden = !TRY(option_boolean(options, "axis", axes, ctx));
  a.labels = std::move(labels);
  return a;
}

Result<std::vector<double>> axis_transform(std::span<const double> values, const AxisSpec& axis,
                                           const CallContext& ctx) {
  return plot_axis_values(values, axis.log, ctx.span);
}

Result<std::vector<Tick>> ticks_from_entries(std::vector<KeyedEntry> entries, bool log_scale, const SourceSpan& span) {
  std::vector<Tick> ticks;
  ticks.reserve(entries.size());
  for (KeyedEntry& e : entries) {
    double v = TRY(item_as_real(e.item, span));
    if (log_scale) {
      // NaN and both zeros fail here too.
      if (!(v > 0)) return std::unexpected(make_error(span, ErrorCode::Domain, "log scales need positive values"));
      v = std::log10(v);
    }
    ticks.push_back(Tick{v, e.key ? e.key->text : std::string()});
    // Releases each entry once its tick is made, rather than holding all of them until the end.
    e = KeyedEntry{};
  }
  return ticks;
}

Result<std::vector<Tick>> axis_ticks(const AxisSpec& axis, double count, const CallContext& ctx) {
  std::vector<Tick> ticks;
  if (!axis.ticks) {
    if (!axis.labels.empty()) {
      ticks.reserve(axis.labels.size());
      for (size_t i = 0; i < axis.labels.size(); ++i) ticks.push_back({double(i), axis.labels[i]});
    } else if (axis.log) {
      ticks = decade_ticks(axis);
    } else {
      ticks = automatic_ticks(axis.lo, axis.hi, count);
    }
  } else if (const Item& t = *axis.ticks; t.is(Tag::Array)) {
    const AxisInfo* info = t.as_array().axis_info();
    // Keys on the first axis become the tick labels, with the items as positions.
    if (info && !info->keys.empty() && info->keys[0]) {
      KindResult<std::vector<KeyedEntry>> entries = keyed_entries(t);
      if (!entries) return call_error(ctx, entries.error(), "invalid •plot ticks");
      ticks = TRY(ticks_from_entries(std::move(*entries), axis.log, ctx.span));
    } else {
      const std::vector<double> values = TRY(value_as_reals(t, ctx));
      const std::vector<double> positions = TRY(axis_transform(values, axis, ctx));
      ticks.reserve(values.size());
      // The label shows the value as given, while the position is the transformed one.
      for (size_t i = 0; i < values.size(); ++i) ticks.push_back({positions[i], format_float_trimmed(values[i])});
    }
  } else if (axis.log) {
    ticks = decade_ticks(axis);
  } else {
    // A single number replaces count as the target; a log axis ignores it.
    ticks = automatic_ticks(axis.lo, axis.hi, TRY(item_as_real(t, ctx.span)));
  }
  // Both ends are inclusive, and the negated test also drops a NaN position.
  std::erase_if(ticks, [&](const Tick& k) { return !(axis.lo <= k.position && k.position <= axis.hi); });
  return ticks;
}

Result<OptionRecord> legend_options(const OptionRecord& settings, const CallContext& ctx) {
  return parse_keyed_options("•plot", found(settings, "legend"), "position", LEGEND_OPTION_NAMES, ctx);
}

Result<LegendPosition> legend_position(const OptionRecord& legend, const CallContext& ctx) {
  const std::string name = TRY(option_text(legend, "position", "none", ctx));
  for (const auto& [n, p] : LEGEND_NAMES)
    if (n == name) return p;
  return call_error(ctx, ErrorCode::Domain, "unknown •plot legend position");
}

}  // namespace kavrel
