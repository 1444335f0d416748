/*
 * Turns a record of options into a PlotSpec ready to draw. read_data brings a vector, matrix or
 * table into one PlotData form: x positions, optional x labels and a list of series.
 * parse_plot_spec then resolves marks and colours per series, builds the axes, computes positions
 * and fits the ranges. The order matters: marks decide whether the plot is made of cells, which
 * decides the y axis, and the axes must exist before values can be transformed and ranges fitted.
 */
#include "plot/spec.hpp"

#include <algorithm>

#include "array/array.hpp"
#include "array/elements.hpp"
#include "keyed/keyed.hpp"
#include "plot/ranges.hpp"

namespace kavrel {

namespace {

struct DataSeries {
  std::optional<std::string> name;
  std::vector<double> values;
};

// The common form of all accepted data. x holds plain numbers even when x_labels is filled; the
// labels then name positions 0, 1, 2 and so on. parse_plot_spec checks that each series is as long
// as x.
struct PlotData {
  std::vector<double> x;
  std::vector<std::string> x_labels;
  std::vector<DataSeries> series;
  std::string x_title;
  std::string series_axis_name;
};

// Returns a pointer into the value, so the value must outlive it; null when the axis has no keys.
const AxisKeys* axis_keys(const Item& value, size_t axis) {
  const AxisInfo* info = value.is(Tag::Array) ? value.as_array().axis_info() : nullptr;
  return info && axis < info->keys.size() ? info->keys[axis].get() : nullptr;
}

std::string axis_name_text(const Item& value, size_t axis) {
  const AxisInfo* info = value.is(Tag::Array) ? value.as_array().axis_info() : nullptr;
  return info && axis < info->names.size() && info->names[axis] ? info->names[axis]->text : std::string();
}

// A missing key becomes an empty string, so that labels stay aligned with positions.
std::vector<std::string> key_texts(const AxisKeys& keys) {
  std::vector<std::string> out;
  out.reserve(keys.size());
  for (const Text& k : keys.keys) out.push_back(k ? k->text : std::string());
  return out;
}

std::vector<double> counting(size_t n) {
  std::vector<double> out(n);
  for (size_t i = 0; i < n; ++i) out[i] = double(i);
  return out;
}

// Needs keys and an array in each place. A keyed vector of plain numbers is therefore no table but
// a single series labelled by its keys, while an empty keyed vector does count as a table.
bool is_table(const Item& d) {
  if (value_rank(d) != 1 || !axis_keys(d, 0)) return false;
  const size_t n = value_count(d);
  for (size_t i = 0; i < n; ++i)
    if (!value_ravel_item(d, i).is(Tag::Array)) return false;
  return true;
}

// One item that is not text rejects the whole column, which read_table then reads as numbers.
std::optional<std::vector<std::string>> all_texts(const Item& column) {
  const size_t n = value_count(column);
  std::vector<std::string> out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    std::optional<Text> t = value_as_text(value_ravel_item(column, i));
    if (!t) return std::nullopt;
    out.push_back((*t)->text);
  }
  return out;
}

Result<PlotData> read_table(const Item& d, const CallContext& ctx) {
  KindResult<std::vector<KeyedEntry>> entries = keyed_entries(d);
  if (!entries) return call_error(ctx, entries.error(), "invalid •plot table");
  PlotData out;
  // Default positions from the length of the first column; a column named "x" replaces them
  // wherever it stands in the table.
  if (!entries->empty()) out.x = counting(value_count(entries->front().item));
  for (const KeyedEntry& e : *entries) {
    if (e.key->text == "x") {
      if (std::optional<std::vector<std::string>> labels = all_texts(e.item)) {
        // Text in the x column makes categories: the positions count up from 0 and the texts
        // become their labels.
        out.x = counting(labels->size());
        out.x_labels = std::move(*labels);
      } else {
        out.x = TRY(value_as_reals(e.item, ctx));
      }
      continue;
    }
    out.series.push_back({e.key->text, TRY(value_as_reals(e.item, ctx))});
  }
  return out;
}

Result<PlotData> read_data(const Item& d, const CallContext& ctx) {
  const size_t rank = value_rank(d);
  if (!d.is(Tag::Array) || (rank != 1 && rank != 2))
    return call_error(ctx, ErrorCode::Rank, "•plot needs a vector, matrix or table");
  if (is_table(d)) return read_table(d, ctx);
  PlotData out;
  std::vector<double> all = TRY(value_as_reals(d, ctx));
  if (rank == 1) {
    out.x = counting(all.size());
    if (const AxisKeys* k = axis_keys(d, 0)) out.x_labels = key_texts(*k);
    out.series.push_back({std::nullopt, std::move(all)});
    return out;
  }
  const auto dims = value_dims(d);
  const size_t rows = dims[0], cols = dims[1];
  out.x = counting(cols);
  if (const AxisKeys* k = axis_keys(d, 1)) out.x_labels = key_texts(*k);
  const AxisKeys* row_keys = axis_keys(d, 0);
  // A matrix without columns yields no series, however many rows it has.
  if (cols > 0) {
    out.series.reserve(rows);
    for (size_t r = 0; r < rows; ++r) {
      DataSeries s;
      if (row_keys && row_keys->keys[r]) s.name = row_keys->keys[r]->text;
      // The values lie row after row: in a 2 × 3 matrix, row 1 takes elements 3 to 5.
      s.values.assign(all.begin() + ptrdiff_t(r * cols), all.begin() + ptrdiff_t((r + 1) * cols));
      out.series.push_back(std::move(s));
    }
  }
  out.x_title = axis_name_text(d, 1);
  out.series_axis_name = axis_name_text(d, 0);
  return out;
}

// A series' own option wins over the plot's; `own` is null for a series without options of its
// own.
std::optional<Item> setting(const OptionRecord* own, const OptionRecord& plot, std::string_view name) {
  if (own)
    if (const Item* v = own->find(name)) return *v;
  if (const Item* v = plot.find(name)) return *v;
  return std::nullopt;
}

Result<Mark> read_mark(const std::optional<Item>& v, const CallContext& ctx) {
  if (!v) return Mark::Line;
  static constexpr std::pair<std::string_view, Mark> MARKS[] = {
      {"line", Mark::Line}, {"point", Mark::Point}, {"bar", Mark::Bar}, {"cell", Mark::Cell}};
  if (std::optional<Text> t = value_as_text(*v))
    for (const auto& [name, mark] : MARKS)
      if (name == (*t)->text) return mark;
  return call_error(ctx, ErrorCode::Domain, "•plot mark must be 'line', 'point', 'bar' or 'cell'");
}

// A series' colours: fixed ones, or numbers for the palette (`numbers` set).
struct SeriesColours {
  // One colour per point; left empty when `numbers` is set.
  std::vector<Rgb> fixed;
  std::optional<std::vector<double>> numbers;
};

// Needs the mark and values of `s` already filled in, since both steer the default.
Result<SeriesColours> read_colours(const std::optional<Item>& v, const PlotSeries& s, size_t index,
                                   const CallContext& ctx) {
  const size_t n = s.values.size();
  if (!v) {
    // Cells without a colour setting are coloured by their own values; other marks get one colour
    // chosen by the series' index.
    if (s.mark == Mark::Cell) return SeriesColours{{}, s.values};
    return SeriesColours{std::vector<Rgb>(n, series_colour(index)), std::nullopt};
  }
  // An array that reads as text is one colour name, not a list, and falls through to the single
  // colour below.
  if (v->is(Tag::Array) && !value_as_text(*v)) {
    const size_t count = value_count(*v);
    if (count != n) return call_error(ctx, ErrorCode::Length, "•plot color needs one value per point");
    bool texts = true;
    for (size_t i = 0; i < count && texts; ++i) texts = bool(value_as_text(value_ravel_item(*v, i)));
    // A single item that is not text makes the whole list numbers for the palette.
    if (!texts) return SeriesColours{{}, TRY(value_as_reals(*v, ctx))};
    SeriesColours out;
    out.fixed.reserve(n);
    for (size_t i = 0; i < count; ++i) out.fixed.push_back(TRY(parse_colour(value_ravel_item(*v, i), ctx)));
    return out;
  }
  return SeriesColours{std::vector<Rgb>(n, TRY(parse_colour(*v, ctx))), std::nullopt};
}

}  // namespace

Result<OptionRecord> plot_settings(const Item& plot, const CallContext& ctx) {
  return parse_keyed_options("•plot", plot, std::nullopt, PLOT_SETTING_NAMES, ctx);
}

Result<PlotSpec> parse_plot_spec(const OptionRecord& S, const CallContext& ctx) {
  const Item* data = S.find("data");
  if (!data) return call_error(ctx, ErrorCode::Domain, "•plot needs data");
  PlotData d = TRY(read_data(*data, ctx));
  // Catches table columns of unequal length before anything indexes values by x.
  for (const DataSeries& s : d.series)
    if (s.values.size() != d.x.size())
      return call_error(ctx, ErrorCode::Length, "•plot series need one value per x");

  PlotSpec spec;
  spec.series_axis_name = d.series_axis_name;
  const bool axes = TRY(option_boolean(S, "axes", true, ctx));
  spec.x_axis = TRY(axis_spec_from_options(TRY(axis_options(S, "x", ctx)), d.x_title, std::move(d.x_labels), axes, ctx));

  std::vector<KeyedEntry> per_series;
  if (const Item* v = S.find("series")) {
    KindResult<std::vector<KeyedEntry>> e = keyed_entries(*v);
    if (!e) return call_error(ctx, e.error(), "•plot series must be keyed by series name");
    per_series = std::move(*e);
    // An option entry for an unknown series is an error. This has to run before the loop below
    // moves the names out of `d`.
    for (const KeyedEntry& k : per_series)
      if (std::none_of(d.series.begin(), d.series.end(), [&](const DataSeries& s) { return s.name == k.key->text; }))
        return call_error(ctx, ErrorCode::Domain, "•plot has no series named " + k.key->text);
  }

  std::vector<SeriesColours> colours;
  colours.reserve(d.series.size());
  spec.series.reserve(d.series.size());
  for (size_t i = 0; i < d.series.size(); ++i) {
    PlotSeries s;
    s.name = std::move(d.series[i].name);
    s.values = std::move(d.series[i].values);
    // Stays empty for an unnamed series, which can only take the plot's settings.
    std::optional<OptionRecord> own;
    if (s.name)
      for (const KeyedEntry& k : per_series)
        if (k.key->text == *s.name) {
          own = TRY(parse_keyed_options("•plot", k.item, std::nullopt, SERIES_OPTION_NAMES, ctx));
          break;
        }
    const OptionRecord* o = own ? &*own : nullptr;
    s.mark = TRY(read_mark(setting(o, S, "mark"), ctx));
    // Kept aside until all series are read, because numbers can only become colours once their
    // common range is known.
    colours.push_back(TRY(read_colours(setting(o, S, "color"), s, i, ctx)));
    s.size = setting(o, S, "size");
    s.labels = setting(o, S, "labels");
    spec.series.push_back(std::move(s));
  }

  spec.palette = TRY(parse_palette(setting(nullptr, S, "palette"), ctx));
  // Numbers from all series are pooled, so equal numbers get the same colour across the plot: one
  // series with 0 to 2 and another with 5 to 10 are both coloured over 0 to 10.
  std::vector<double> numbers;
  bool numeric_colours = false;
  for (const SeriesColours& c : colours)
    if (c.numbers) {
      numeric_colours = true;
      numbers.insert(numbers.end(), c.numbers->begin(), c.numbers->end());
    }
  AxisSpec colour_range;
  // With no padding the range ends exactly at the smallest and largest number. Equal numbers still
  // get a range of width 2 around them, and no numbers give a range that is not empty either.
  fit_axis_range(colour_range, numbers, 0.0, 0.0);
  for (size_t i = 0; i < spec.series.size(); ++i) {
    if (!colours[i].numbers) {
      spec.series[i].colors = std::move(colours[i].fixed);
      continue;
    }
    std::vector<Rgb>& out = spec.series[i].colors;
    out.reserve(colours[i].numbers->size());
    for (double v : *colours[i].numbers) out.push_back(palette_colour(spec.palette, v, colour_range.lo, colour_range.hi));
  }

  // False when there are no series, so an empty plot follows the path of the other marks.
  const bool cells = std::any_of(spec.series.begin(), spec.series.end(), [](const PlotSeries& s) { return s.mark == Mark::Cell; });
  if (cells && !std::all_of(spec.series.begin(), spec.series.end(), [](const PlotSeries& s) { return s.mark == Mark::Cell; }))
    return call_error(ctx, ErrorCode::Domain, "•plot can't mix cells with other marks");

  std::vector<std::string> row_labels;
  if (cells) {
    std::vector<std::optional<std::string>> names;
    names.reserve(spec.series.size());
    for (const PlotSeries& s : spec.series) names.push_back(s.name);
    // Row labels are all or nothing: one unnamed row leaves the axis with numeric positions.
    if (auto all = plot_series_names(names)) row_labels = std::move(*all);
  }
  spec.y_axis = TRY(axis_spec_from_options(TRY(axis_options(S, "y", ctx)), cells ? d.series_axis_name : "",
                                           std::move(row_labels), axes, ctx));
  for (size_t i = 0; i < spec.series.size(); ++i) {
    PlotSeries& s = spec.series[i];
    // A cell's value shows as colour, so its y position is just the row number i; for other marks
    // the value itself is the position.
    if (cells) s.y_positions.assign(s.values.size(), double(i));
    else s.y_positions = TRY(axis_transform(s.values, spec.y_axis, ctx));
  }
  spec.x_positions = TRY(axis_transform(d.x, spec.x_axis, ctx));
  spec.flip = TRY(option_boolean(S, "flip", false, ctx));

  // Measured after the transform, in drawing coordinates. Positions 0, 1, 2 give 0.5, so the
  // outermost bars and cells, centred on their positions, have room for half their width.
  const double half_gap = 0.5 * smallest_positive_gap(spec.x_positions);
  if (cells) {
    fit_axis_range(spec.x_axis, spec.x_positions, 0.0, half_gap);
    fit_cell_row_range(spec.y_axis, spec.series);
    // Reverses whichever axis ends up vertical: y normally, x when flipped.
    spec.x_axis.reversed = spec.flip;
    spec.y_axis.reversed = !spec.flip;
  } else {
    const bool bars = std::any_of(spec.series.begin(), spec.series.end(), [](const PlotSeries& s) { return s.mark == Mark::Bar; });
    const bool labels = std::any_of(spec.series.begin(), spec.series.end(), [](const PlotSeries& s) { return bool(s.labels); });
    fit_axis_range(spec.x_axis, spec.x_positions, 0.05, bars ? half_gap : 0.0);
    // Bars bring zero into the range because they grow from it. Labels raise the padding to make
    // room for text: values 0 to 10 then span -1.2 to 11.2, against -0.5 to 10.5 without them.
    fit_value_range(spec.y_axis, spec.series, labels ? 0.12 : 0.05, bars);
  }

  const OptionRecord legend = TRY(legend_options(S, ctx));
  // Read even when no legend follows, so a bad position is still reported.
  const LegendPosition position = TRY(legend_position(legend, ctx));
  spec.title = TRY(option_text(S, "title", "", ctx));
  spec.grid = TRY(option_boolean(S, "grid", !cells, ctx));
  spec.legend_border = TRY(option_boolean(legend, "border", true, ctx));
  // A colour bar needs numbers to show; with fixed colours alone the request is ignored, though
  // its value is still checked.
  if (TRY(option_boolean(S, "colorbar", false, ctx)) && numeric_colours) {
    spec.colour_scale = AxisSpec{};
    spec.colour_scale->lo = colour_range.lo;
    spec.colour_scale->hi = colour_range.hi;
  }
  const bool named = std::any_of(spec.series.begin(), spec.series.end(), [](const PlotSeries& s) { return bool(s.name); });
  // Cells name their rows on the y axis instead, and without any named series a legend would have
  // nothing to list.
  if (!cells && named) spec.legend_position = position;
  return spec;
}

}  // namespace kavrel
