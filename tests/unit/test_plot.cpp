/*
 * Runs plot expressions from source text to drawn shapes and checks each stage on the way. Code is
 * evaluated to a value, turned into settings, parsed into a PlotSpec and drawn on a Canvas, whose
 * shapes the tests then filter by type, opacity and stroke and compare with hand-computed pixels.
 * Colours, point sizes, label spreading, ticks and axis ranges are also tested by direct calls.
 * Errors travel as results and are compared as message text, and the later tests lay several plots
 * out in one figure and render the final text output.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <variant>

#include "call_fixture.hpp"
#include "items.hpp"
#include "keyed/keyed.hpp"
#include "number/float_text.hpp"
#include "plot/draw.hpp"
#include "plot/figure.hpp"
#include "plot/ranges.hpp"
#include "plot/renderer.hpp"
#include "plot/spec.hpp"

namespace kavrel {
namespace {

using test::C;
using test::F;
using test::I;
using test::INF;
using test::NaN;
using test::Z;
using test::expect_error;

std::string hex(Rgb c) {
  // Eight bytes hold "#", six hex digits and the terminator.
  char b[8];
  std::snprintf(b, sizeof b, "#%02x%02x%02x", c.r, c.g, c.b);
  return b;
}

struct PlotFixture : CallFixture {
  // Evaluates the code, then applies plot_settings and parse_plot_spec in turn. An error of either
  // step comes back the same way, so callers can't tell which one refused.
  Result<PlotSpec> try_spec(const char* code) {
    Result<OptionRecord> r = plot_settings(value(code), ctx);
    if (!r) return std::unexpected(std::move(r.error()));
    return parse_plot_spec(*r, ctx);
  }
  // A failed parse is recorded and an empty PlotSpec returned, so the test runs on. Check sizes
  // with ASSERT before indexing into `series`, or a parse error becomes an out-of-range read.
  PlotSpec spec(const char* code) {
    Result<PlotSpec> s = try_spec(code);
    EXPECT_TRUE(s) << code << ": " << (s ? "" : error_message(s.error()));
    return s ? std::move(*s) : PlotSpec{};
  }
  std::string spec_error(const char* code) {
    Result<PlotSpec> s = try_spec(code);
    return s ? "ok" : error_message(s.error());
  }
  // The canvas of a plot drawn on 600 × 400.
  Canvas draw(const char* code, int32_t w = 600, int32_t h = 400) {
    // draw_plot adds to this canvas, and the canvas is returned even after an error, once that has
    // been recorded.
    Canvas c{uint32_t(w), uint32_t(h), {}};
    PlotSpec s = spec(code);
    Result<void> r = draw_plot(s, c, DrawingArea{0, 0, w, h}, ctx);
    EXPECT_TRUE(r) << code << ": " << (r ? "" : error_message(r.error()));
    return c;
  }
  // An error becomes the only label, so a test can compare labels and failures with the same kind
  // of list.
  std::vector<std::string> tick_labels(const AxisSpec& a, double count) {
    Result<std::vector<Tick>> t = axis_ticks(a, count, ctx);
    std::vector<std::string> out;
    if (!t) return {error_message(t.error())};
    for (const Tick& k : *t) out.push_back(k.label);
    return out;
  }
};

// Copies the shapes of one type and keeps their order on the canvas, which the tests rely on when
// they index the result.
template <class T>
std::vector<T> shapes_of(const Canvas& c) {
  std::vector<T> out;
  for (const DrawnShape& s : c.shapes)
    if (const T* t = std::get_if<T>(&s)) out.push_back(*t);
  return out;
}

// Filled, opaque shapes: the marks of the series.
std::vector<RectShape> filled_rects(const Canvas& c) {
  // Opacity must be exactly 1: a legend's background box is filled too, but drawn at 0.8, and
  // would otherwise count as a mark.
  std::vector<RectShape> out;
  for (const RectShape& r : shapes_of<RectShape>(c))
    if (r.style.filled && r.style.opacity == 1) out.push_back(r);
  return out;
}

// Finds the first text equal to `text`, or null. The pointer leads into `c.shapes`, so the canvas
// must outlive it and must not be drawn on or reassigned while it is in use.
const TextShape* text_named(const Canvas& c, std::string_view text) {
  for (const DrawnShape& s : c.shapes)
    if (const TextShape* t = std::get_if<TextShape>(&s); t && t->text == text) return t;
  return nullptr;
}

TEST(PlotColours, Parse) {
  PlotFixture f;
  struct Row {
    const char* code;
    const char* expected;
  };
  // Hex digits may have either case, but names must be lower case. The bad hex codes have five
  // digits in one row and a "g" in the other, and the message repeats the text as it was given.
  const Row rows[] = {
      {"\"#1F77B4\"", "#1f77b4"},       {"\"#1f77b4\"", "#1f77b4"},
      {"\"red\"", "#d62728"},           {"\"white\"", "#ffffff"},
      {"\"#1f77b\"", "DOMAIN unknown colour: #1f77b"},
      {"\"Blue\"", "DOMAIN unknown colour: Blue"},
      {"\"#1f77bg\"", "DOMAIN unknown colour: #1f77bg"},
      {"3", "DOMAIN •plot colours must be text"},
  };
  for (const Row& r : rows) {
    Result<Rgb> c = parse_colour(f.value(r.code), f.ctx);
    EXPECT_EQ(c ? hex(*c) : error_message(c.error()), r.expected) << r.code;
  }
}

TEST(PlotColours, Palettes) {
  PlotFixture f;
  // A plain text is looked up as a palette's name, while a list of texts gives the colours
  // themselves. So "red" fails as a palette, and the enclosed ⊂"red" is a palette of one colour.
  auto palette = [&](const char* code) { return parse_palette(f.value(code), f.ctx); };
  EXPECT_EQ(error_message(palette("5").error()), "DOMAIN •plot colours must be text");
  EXPECT_EQ(error_message(palette("\"red\"").error()), "DOMAIN unknown •plot palette: red");
  EXPECT_EQ(error_message(palette("⍬").error()), "DOMAIN a •plot palette needs at least one colour");
  EXPECT_EQ(error_message(palette("\"red\" \"oops\"").error()), "DOMAIN unknown colour: oops");
  const Palette one = palette("⊂\"red\"").value();
  // With a single stop there is nothing to interpolate, and every tested value gets that colour.
  for (double v : {0.0, 0.3, 1.0}) EXPECT_EQ(hex(palette_colour(one, v, 0, 1)), "#d62728");
  const Palette two = palette("\"black\" \"#ff0102\"").value();
  // 5 is halfway through 0 … 10, so each channel is the mean of the two stops: red 255 / 2, green
  // 1 / 2 and blue 2 / 2 = 1. The next two lines show that values outside the range take the
  // nearer end stop.
  EXPECT_EQ(hex(palette_colour(two, 5, 0, 10)), "#800101");  // 127.5 and 0.5 round up
  EXPECT_EQ(hex(palette_colour(two, -3, 0, 10)), "#000000");
  EXPECT_EQ(hex(palette_colour(two, 30, 0, 10)), "#ff0102");
  // Without a palette setting the default is used, and its first and last stops are checked here.
  const Palette viridis = parse_palette(std::nullopt, f.ctx).value();
  EXPECT_EQ(hex(palette_colour(viridis, 0, 0, 1)), "#440154");
  EXPECT_EQ(hex(palette_colour(viridis, 1, 0, 1)), "#fee825");
  EXPECT_EQ(hex(palette_colour(palette("\"gray\"").value(), 0.5, 0, 1)), "#808080");
  // What the range cannot place takes the first stop.
  EXPECT_EQ(hex(palette_colour(viridis, std::nan(""), 0, 1)), "#440154");
  EXPECT_EQ(hex(palette_colour(viridis, 3, -INFINITY, INFINITY)), "#440154");
}

TEST(PlotColours, PointSizes) {
  PlotFixture f;
  // A null `code` stands for an absent size setting, which is different from an empty one. The
  // sizes are joined with spaces so that one string compares the whole list.
  auto sizes = [&](const char* code, size_t n) -> std::string {
    std::optional<Item> v;
    if (code) v = f.value(code);
    Result<std::vector<double>> r = point_sizes(v, n, f.ctx);
    if (!r) return error_message(r.error());
    std::string out;
    for (double x : *r) out += (out.empty() ? "" : " ") + format_float_trimmed(x);
    return out;
  };
  EXPECT_EQ(sizes(nullptr, 2), "4 4");
  EXPECT_EQ(sizes("7", 2), "7 7");
  // A list is scaled by square root so that the largest value gets 12: the roots 1, 2, 3 divided
  // by 3 and multiplied by 12 give 4, 8, 12. A single number, as in the line above, is used as it
  // is.
  EXPECT_EQ(sizes("1 4 9", 3), "4 8 12");
  // The largest value is 0 here, so scaling by it would divide by zero; the sizes stay 0. In the
  // next row the negative value counts as 0.
  EXPECT_EQ(sizes("0 0", 2), "0 0");
  EXPECT_EQ(sizes("¯1 4", 2), "0 12");
  EXPECT_EQ(sizes("1 2", 3), "LENGTH •plot size needs one value per point");
  EXPECT_EQ(sizes("\"x\"", 1), "DOMAIN expected numeric elements");
}

TEST(PlotColours, SpreadLabels) {
  const LabelBox same{10, 20, 30, 30};
  // The boxes are 10 px high and keep 1 px between them. The second must end at 20 − 1 = 19 and
  // starts at 9; the third ends at 9 − 1 = 8 and starts at −2. Positions may thus go negative, and
  // x is unchanged.
  std::vector<LabelBox> up = spread_labels({same, same, same}, true).value();
  EXPECT_EQ(up, (std::vector<LabelBox>{same, {10, 9, 30, 19}, {10, -2, 30, 8}}));
  // Touching edges are no overlap.
  const std::vector<LabelBox> touching{{0, 0, 10, 10}, {10, 0, 20, 10}, {0, 10, 10, 20}};
  EXPECT_EQ(spread_labels(touching, true).value(), touching);
  // Downward: the lower of two boxes 3 px apart goes below the upper one.
  std::vector<LabelBox> down = spread_labels({{50, 13, 60, 23}, {50, 10, 60, 20}}, false).value();
  // The box at 10 … 20 is placed first and stays; the other moves to 20 + 1 = 21. The result keeps
  // the input order, not the order of placing, so callers can match boxes to labels by index.
  EXPECT_EQ(down, (std::vector<LabelBox>{{50, 21, 60, 31}, {50, 10, 60, 20}}));
}

TEST(PlotAxes, AutomaticAndDecadeTicks) {
  PlotFixture f;
  AxisSpec a;
  a.lo = 0, a.hi = 1;
  EXPECT_EQ(f.tick_labels(a, 5), (std::vector<std::string>{"0", "0.2", "0.4", "0.6", "0.8", "1"}));
  // Ticks fall on multiples of the step, not on the ends of the range: with a step of 0.2, the
  // range −0.3 … 0.3 holds −0.2, 0 and 0.2. The middle label must be "0", without a sign.
  a.lo = -0.3, a.hi = 0.3;
  EXPECT_EQ(f.tick_labels(a, 3), (std::vector<std::string>{"-0.2", "0", "0.2"}));
  // On a log axis `lo` and `hi` are exponents of ten, so 0 … 3 runs from 1 to 1000. Over these
  // three decades only powers of ten are labelled, while the two decades below also get 2 and 5 in
  // each.
  a.log = true;
  a.lo = 0, a.hi = 3;
  EXPECT_EQ(f.tick_labels(a, 5), (std::vector<std::string>{"1", "10", "100", "1000"}));
  a.lo = 0, a.hi = 2;
  EXPECT_EQ(f.tick_labels(a, 5), (std::vector<std::string>{"1", "2", "5", "10", "20", "50", "100"}));
  // A count as `ticks` is ignored on a log axis and asked for on a linear one.
  a.ticks = Item::integer(3);
  EXPECT_EQ(f.tick_labels(a, 5).size(), 7u);
  a.log = false, a.lo = 0, a.hi = 1;
  // The 3 in `ticks` wins over the target of 50 passed by the caller.
  EXPECT_EQ(f.tick_labels(a, 50), (std::vector<std::string>{"0", "0.5", "1"}));
  // Automatic targets are capped.
  a.ticks.reset();
  EXPECT_LE(f.tick_labels(a, 1e9).size(), 1002u);
  // A target that is NaN must still end in a usable list; here it gives the two ends of the range.
  EXPECT_EQ(f.tick_labels(a, std::nan("")), (std::vector<std::string>{"0", "1"}));
}

TEST(PlotAxes, GivenTicksAndLabels) {
  PlotFixture f;
  AxisSpec a;
  a.lo = 0, a.hi = 4;
  // Keys become labels and values become positions. "late" at 5 lies outside 0 … 4 and is left out
  // without an error, as is the 9 in the plain list below.
  a.ticks = f.value("[\"jan\":0 \"feb\":1 \"late\":5]");
  EXPECT_EQ(f.tick_labels(a, 5), (std::vector<std::string>{"jan", "feb"}));
  a.ticks = f.value("0.5 3 9");
  EXPECT_EQ(f.tick_labels(a, 5), (std::vector<std::string>{"0.5", "3"}));
  // Keyed ticks need one position per key, so a keyed matrix is refused by its rank before its
  // values matter.
  a.ticks = f.value("\"a\" \"b\":2 2⍴⍳4");
  EXPECT_EQ(f.tick_labels(a, 5), (std::vector<std::string>{"RANK invalid •plot ticks"}));
  a.ticks = f.value("\"x\"");
  EXPECT_EQ(f.tick_labels(a, 5), (std::vector<std::string>{"DOMAIN expected numeric elements"}));
  a.log = true;
  // Given ticks are data values, not exponents, so on a log axis the 0 has no place and the whole
  // list fails, although the 1 is valid.
  a.ticks = f.value("1 0");
  EXPECT_EQ(f.tick_labels(a, 5), (std::vector<std::string>{"DOMAIN log scales need positive values"}));
  a.ticks.reset();
  a.log = false;
  a.labels = {"p", "q", "r"};
  // Axis labels replace the automatic ticks, and the target of 1 doesn't thin them out.
  EXPECT_EQ(f.tick_labels(a, 1), (std::vector<std::string>{"p", "q", "r"}));
}

TEST(PlotAxes, KeyedTicks) {
  auto entries = [](std::vector<std::pair<const char*, Item>> xs) {
    std::vector<KeyedEntry> out;
    for (auto& [k, v] : xs) out.push_back(KeyedEntry{k ? make_text(k) : Text(), std::move(v)});
    return out;
  };
  // The span covers the five characters of "ticks", so its end, 5, can be recognised in the errors
  // below.
  SourceSpan span{make_source("<t>", "ticks"), 0, 5};
  auto marks = ticks_from_entries(entries({{"low", I(1)}, {"high", I(100)}}), true, span);
  ASSERT_TRUE(marks);
  ASSERT_EQ(marks->size(), 2u);
  // Log positions are stored as exponents: log10 of 1 is 0 and log10 of 100 is 2. On a linear axis
  // the value is the position itself.
  EXPECT_EQ((*marks)[0].position, 0);
  EXPECT_EQ((*marks)[0].label, "low");
  EXPECT_EQ((*marks)[1].position, 2);
  EXPECT_EQ((*marks)[1].label, "high");
  // Labels keep their outer spaces, infinities pass through unclipped, and a complex number with a
  // zero imaginary part counts as real.
  marks = ticks_from_entries(entries({{" a b ", I(1)}, {"z", F(-INF)}, {"n", Z(3, 0)}}), false, span);
  ASSERT_TRUE(marks);
  EXPECT_EQ((*marks)[0].label, " a b ");
  EXPECT_EQ((*marks)[1].position, -INF);
  EXPECT_EQ((*marks)[2].position, 3);
  marks = ticks_from_entries(entries({{"inf", F(INF)}}), true, span);
  ASSERT_TRUE(marks);
  EXPECT_EQ((*marks)[0].position, INF);
  EXPECT_TRUE(ticks_from_entries({}, true, span)->empty());

  struct Failure {
    Item item;
    bool log;
    const char* message;
  };
  // NaN fails the check for positive values on a log axis, as zero, negative zero and negative
  // numbers do. The last two rows use a linear axis to reach the type errors: a character isn't
  // numeric, and 1 + 1i is numeric but not real.
  const Failure failures[] = {
      {I(0), true, "log scales need positive values"},
      {F(-0.0), true, "log scales need positive values"},
      {I(-3), true, "log scales need positive values"},
      {F(NaN), true, "log scales need positive values"},
      {C(U'x'), false, "expected numeric elements"},
      {Z(1, 1), false, "expected real numbers"},
  };
  for (const Failure& f : failures) {
    // The failing entry comes second: no partial list, its error alone.
    auto r = ticks_from_entries(entries({{"ok", I(10)}, {"bad", f.item}}), f.log, span);
    expect_error(r, ErrorCode::Domain, f.message);
    // expect_error only records a mismatch, so the error is read only when there is one.
    if (!r) {
      EXPECT_EQ(r.error().span.end, 5u);
    }
  }
}

TEST(PlotSpec, SettingErrors) {
  PlotFixture f;
  struct Row {
    const char* code;
    const char* expected;
  };
  // Each row holds one fault, because only a single message can come back. Options are checked
  // against the place they stand in: "title" is known for a plot but refused inside a series. The
  // log scale on x fails for (0 1) because a plain vector's points sit at positions 0, 1, …, and
  // the first has no logarithm.
  const Row rows[] = {
      {"[\"mark\":\"line\"]", "DOMAIN •plot needs data"},
      {"[\"data\":3]", "RANK •plot needs a vector, matrix or table"},
      {"[\"data\":(2 2 2⍴1)]", "RANK •plot needs a vector, matrix or table"},
      {"[\"data\":(1 2)(3 4)]", "DOMAIN expected numeric elements"},
      {"[\"data\":[\"a\":(1 2 3) \"b\":(1 2)]]", "LENGTH •plot series need one value per x"},
      {"[\"data\":(1 2) \"colour\":3]", "DOMAIN unknown •plot option: colour"},
      {"[\"data\":(1 2) \"mark\":\"area\"]", "DOMAIN •plot mark must be 'line', 'point', 'bar' or 'cell'"},
      {"[\"data\":(1 2) \"color\":(\"red\" \"blue\" \"green\")]", "LENGTH •plot color needs one value per point"},
      {"[\"data\":(1 2) \"color\":\"purpleish\"]", "DOMAIN unknown colour: purpleish"},
      {"[\"data\":(1 2) \"color\":5]", "DOMAIN •plot colours must be text"},
      {"[\"data\":(1 2) \"series\":5]", "RANK •plot series must be keyed by series name"},
      {"[\"data\":[\"a\":(1 2)] \"series\":[\"b\":[\"mark\":\"bar\"]]]", "DOMAIN •plot has no series named b"},
      {"[\"data\":[\"a\":(1 2) \"b\":(3 4)] \"series\":[\"b\":[\"mark\":\"cell\"]]]",
       "DOMAIN •plot can't mix cells with other marks"},
      {"[\"data\":[\"a\":(1 2)] \"series\":[\"a\":[\"title\":\"t\"]]]", "DOMAIN unknown •plot option: title"},
      {"[\"data\":(0 1) \"x\":[\"scale\":\"log\"]]", "DOMAIN log scales need positive values"},
      {"[\"data\":(0 1) \"y\":[\"scale\":\"log\"]]", "DOMAIN log scales need positive values"},
      {"[\"data\":(1 2) \"x\":[\"scale\":\"ln\"]]", "DOMAIN •plot scale must be 'linear' or 'log'"},
      {"[\"data\":(1 2) \"y\":[\"axis\":2]]", "DOMAIN expected a Boolean"},
      {"[\"data\":(1 2) \"legend\":\"Top-right\"]", "DOMAIN unknown •plot legend position"},
      {"[\"data\":(1 2) \"legend\":[\"place\":1]]", "DOMAIN unknown •plot option: place"},
      {"[\"data\":(1 2) \"palette\":\"jet\"]", "DOMAIN unknown •plot palette: jet"},
      {"[\"data\":(1 2) \"title\":5]", "DOMAIN expected text"},
  };
  for (const Row& r : rows) EXPECT_EQ(f.spec_error(r.code), r.expected) << r.code;
}

TEST(PlotSpec, DataForms) {
  PlotFixture f;
  // A plain vector is one series without a name. Its x positions count from 0, and having no name
  // it gets no legend.
  PlotSpec s = f.spec("[\"data\":(3 1 4)]");
  ASSERT_EQ(s.series.size(), 1u);
  EXPECT_FALSE(s.series[0].name);
  EXPECT_EQ(s.x_positions, (std::vector<double>{0, 1, 2}));
  EXPECT_EQ(hex(s.series[0].colors[2]), "#1f77b4");
  EXPECT_EQ(s.legend_position, LegendPosition::None);

  // Keyed single numbers form one series with a point per key, not three series; the keys label
  // the x axis.
  s = f.spec("[\"data\":[\"a\":1 \"b\":2 \"c\":3]]");
  EXPECT_EQ(s.x_axis.labels, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(s.series.size(), 1u);

  // The column named "x" isn't a series. Its texts label the points, which then sit at 0, 1, 2,
  // and half a unit on either side gives the range −0.5 … 2.5. The other columns become series and
  // take the default colours in order.
  s = f.spec("[\"data\":[\"x\":(\"p\" \"q\" \"r\") \"up\":(1 2 3) \"down\":(3 2 1)] \"legend\":\"top\"]");
  EXPECT_EQ(s.x_axis.labels, (std::vector<std::string>{"p", "q", "r"}));
  ASSERT_EQ(s.series.size(), 2u);
  EXPECT_EQ(s.series[1].name, "down");
  EXPECT_EQ(hex(s.series[1].colors[0]), "#ff7f0e");
  EXPECT_EQ(s.legend_position, LegendPosition::Top);
  EXPECT_EQ(s.x_axis.lo, -0.5);
  EXPECT_EQ(s.x_axis.hi, 2.5);

  // With numbers in "x", the values are the positions and no labels are made.
  s = f.spec("[\"data\":[\"x\":(10 20 30) \"y\":(1 2 3)]]");
  EXPECT_EQ(s.x_positions, (std::vector<double>{10, 20, 30}));

  // The keys name the rows, so each row is a series. ⍳6 counts from 0 here, which makes the second
  // row 3 4 5. The settings under "b" change that series only: "a" keeps the default mark.
  s = f.spec("[\"data\":((\"a\" \"b\"):2 3⍴⍳6) \"series\":[\"b\":[\"mark\":\"point\" \"color\":\"red\"]]]");
  ASSERT_EQ(s.series.size(), 2u);
  EXPECT_EQ(s.series[0].name, "a");
  EXPECT_EQ(s.series[1].mark, Mark::Point);
  EXPECT_EQ(s.series[0].mark, Mark::Line);
  EXPECT_EQ(hex(s.series[1].colors[0]), "#d62728");
  EXPECT_EQ(s.series[1].values, (std::vector<double>{3, 4, 5}));

  // An empty keyed vector is a table without columns.
  s = f.spec("[\"data\":(0↑[\"a\":(⊂1 2)])]");
  // spec() returns an equally empty PlotSpec after a parse error, but it records that as a
  // failure, so these checks can't pass by accident.
  EXPECT_TRUE(s.series.empty());
  EXPECT_TRUE(s.x_positions.empty());
}

TEST(PlotSpec, NumericColoursAndCells) {
  PlotFixture f;
  PlotSpec s = f.spec("[\"data\":(1 2 3) \"color\":(0 5 10) \"palette\":\"gray\" \"colorbar\":1]");
  // Numeric colours are placed in their own range, 0 … 10, and looked up in the palette: 5 lies at
  // 0.5 and gives the middle grey. The range is kept in `colour_scale` for the colour bar, which
  // was asked for here.
  EXPECT_EQ(hex(s.series[0].colors[0]), "#000000");
  EXPECT_EQ(hex(s.series[0].colors[1]), "#808080");
  EXPECT_EQ(hex(s.series[0].colors[2]), "#ffffff");
  ASSERT_TRUE(s.colour_scale);
  EXPECT_EQ(s.colour_scale->lo, 0);
  EXPECT_EQ(s.colour_scale->hi, 10);
  // One numeric colour is the middle of its range v − 1 .. v + 1.
  s = f.spec("[\"data\":(,7) \"color\":(,7) \"palette\":\"gray\"]");
  EXPECT_EQ(hex(s.series[0].colors[0]), "#808080");
  EXPECT_FALSE(s.colour_scale);

  // In a cell plot each matrix row is a series at its own y, and the value sets the colour over
  // one range shared by all rows: 0 takes the first palette stop and 5 the last. The legend is
  // dropped even though it was requested.
  s = f.spec("[\"data\":(2 3⍴0 1 2 3 4 5) \"mark\":\"cell\" \"legend\":\"top\"]");
  EXPECT_FALSE(s.grid);
  EXPECT_EQ(s.legend_position, LegendPosition::None);
  EXPECT_EQ(s.series[1].y_positions, (std::vector<double>{1, 1, 1}));
  EXPECT_EQ(hex(s.series[0].colors[0]), "#440154");
  EXPECT_EQ(hex(s.series[1].colors[2]), "#fee825");
  EXPECT_EQ(s.x_axis.lo, -0.5);
  EXPECT_EQ(s.x_axis.hi, 2.5);
  EXPECT_EQ(s.y_axis.lo, -0.5);
  EXPECT_EQ(s.y_axis.hi, 1.5);
  // The reversed y axis puts row 0 at the top, as a matrix is written.
  EXPECT_TRUE(s.y_axis.reversed);
  EXPECT_FALSE(s.x_axis.reversed);
  // Rows named along a named axis: their names label the y axis, which the axis's name titles.
  s = f.spec("[\"data\":([\"rows\":[\"a\" \"b\"] \"cols\":[\"x\" \"y\"]]:2 2⍴⍳4) \"mark\":\"cell\" \"flip\":1]");
  // Flipping leaves titles and labels with their data axes; only the reversal moves, from y to x.
  EXPECT_EQ(s.y_axis.title, "rows");
  EXPECT_EQ(s.x_axis.title, "cols");
  EXPECT_EQ(s.y_axis.labels, (std::vector<std::string>{"a", "b"}));
  EXPECT_FALSE(s.y_axis.reversed);
  EXPECT_TRUE(s.x_axis.reversed);
}

TEST(PlotRanges, Fitted) {
  PlotFixture f;
  struct Row {
    const char* code;
    bool x;  // the x axis, else the y axis
    double lo, hi;
  };
  // The padding is normally 5 % of the span: 1 … 3 becomes 0.9 … 3.1. Bars get half a unit at both
  // ends of x, and on a linear value axis the range includes 0, so 3 and 5 give 0 … 5 plus 0.25.
  // On a log axis the exponents 1 … 2 are padded and no zero is added. A single value v gives v ±
  // 1. A `labels` setting, even 0, raises the padding to 12 %: 0.12 × 2 = 0.24. Infinite values
  // are ignored.
  const Row rows[] = {
      {"[\"data\":[\"x\":(1 2 3) \"y\":(4 5 6)]]", true, 0.9, 3.1},
      {"[\"data\":[\"x\":(1 2 3) \"y\":(4 5 6)] \"mark\":\"bar\"]", true, 0.5, 3.5},
      {"[\"data\":(3 5) \"mark\":\"bar\"]", false, -0.25, 5.25},
      {"[\"data\":(10 100) \"mark\":\"bar\" \"y\":[\"scale\":\"log\"]]", false, 0.95, 2.05},
      {"[\"data\":(,7)]", false, 6, 8},
      {"[\"data\":(1 2 3) \"labels\":0]", false, 1 - 0.24, 3 + 0.24},
      {"[\"data\":(1 2 ∞)]", false, 0.95, 2.05},
  };
  AxisSpec nan_only;
  const double nans[] = {std::nan(""), std::nan("")};
  // With no finite value to fit, the range falls back to 0 … 1 and is then padded by the 0.05
  // passed in, giving −0.05 … 1.05.
  fit_axis_range(nan_only, nans, 0.05, 0, true);
  EXPECT_NEAR(nan_only.lo, -0.05, 1e-12);
  EXPECT_NEAR(nan_only.hi, 1.05, 1e-12);
  for (const Row& r : rows) {
    PlotSpec s = f.spec(r.code);
    const AxisSpec& a = r.x ? s.x_axis : s.y_axis;
    EXPECT_NEAR(a.lo, r.lo, 1e-12) << r.code;
    EXPECT_NEAR(a.hi, r.hi, 1e-12) << r.code;
  }
}

// Pixel centres of bars in axis units, from the chart's mapping.
TEST(PlotDrawing, BarsSideBySide) {
  PlotFixture f;
  Canvas c = f.draw("[\"data\":(3 3⍴1 2 3 4 5 6 7 8 9) \"mark\":\"bar\" \"x\":[\"axis\":0] \"y\":[\"axis\":0]]");
  // The bars come series by series, so bar `series * 3 + point` belongs to that pair. Drawing them
  // in another order would break the indexing below.
  std::vector<RectShape> bars = filled_rects(c);
  ASSERT_EQ(bars.size(), 9u);
  // Without label areas the plotting area is 10 … 590 by 10 … 390; x spans −0.5 … 2.5.
  auto centre = [](const RectShape& r) { return (r.corner0.x + r.corner1.x) / 2.0; };
  auto unit = [](double px) { return (px - 10) / 580 * 3 - 0.5; };
  // The bars at one x share 0.8 of a unit, so each of three is about 0.267 wide. Their centres lie
  // at −w, 0 and +w from the point. One unit is 580 / 3 ≈ 193 px, so the tolerance of 0.01 allows
  // nearly 2 px of rounding.
  const double w = 0.8 / 3;
  for (size_t series = 0; series < 3; ++series)
    for (size_t point = 0; point < 3; ++point)
      EXPECT_NEAR(unit(centre(bars[series * 3 + point])), double(point) + (double(series) - 1) * w, 0.01)
          << series << " " << point;
  EXPECT_NEAR((bars[0].corner1.x - bars[0].corner0.x) / 580.0 * 3, w, 0.01);
  // Bars stand on zero: the range is −0.45 … 9.45.
  EXPECT_EQ(bars[0].corner1.y, int32_t(std::round(390 - 0.45 / 9.9 * 380)));
}

TEST(PlotDrawing, BarsOnLogAxisAndFlipped) {
  PlotFixture f;
  Canvas c = f.draw("[\"data\":(10 100) \"mark\":\"bar\" \"y\":[\"scale\":\"log\"]]");
  // The baseline is the axis's lo: the bottom edge of the plotting area (400 − 10 − 40).
  for (const RectShape& r : filled_rects(c)) EXPECT_EQ(r.corner1.y, 350);
  c = f.draw("[\"data\":(1 2) \"mark\":\"bar\" \"flip\":1]");
  // Flipped bars grow to the right from the zero at the plotting area's left edge (70).
  std::vector<RectShape> bars = filled_rects(c);
  ASSERT_EQ(bars.size(), 2u);
  EXPECT_GT(bars[1].corner1.x - bars[1].corner0.x, bars[0].corner1.x - bars[0].corner0.x);
  // The fitted range is −0.1 … 2.1, so zero lies 0.1 / 2.2 × 520 ≈ 23.6 px inside the plotting
  // area.
  EXPECT_NEAR(bars[0].corner0.x, 70 + 0.1 / 2.2 * 520, 1);
}

TEST(PlotDrawing, LinesByColour) {
  PlotFixture f;
  auto lines = [&](const char* code) {
    std::vector<PathShape> out;
    // Grid lines have an opacity of 0.2 and axis lines a stroke of 1, so what remains are the data
    // lines. A series drawn with a stroke of 1 would be lost here. The shapes are copies, so they
    // survive the temporary canvas.
    for (const PathShape& p : shapes_of<PathShape>(f.draw(code)))
      if (p.style.opacity == 1 && p.style.stroke != 1) out.push_back(p);
    return out;
  };
  std::vector<PathShape> p = lines("[\"data\":(1 2 3) \"color\":(\"red\" \"red\" \"blue\")]");
  // With a colour per point the line is split into segments of two points, each in the colour of
  // its starting point. Three points give two red segments, and the last point's blue never
  // appears.
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(hex(p[0].style.colour), "#d62728");
  EXPECT_EQ(hex(p[1].style.colour), "#d62728");
  EXPECT_EQ(p[0].points.size(), 2u);
  // Points of one colour stay a single path. The stroke is a whole number, and 3.7 is cut to 3,
  // not rounded to 4.
  p = lines("[\"data\":(1 2 3) \"size\":3.7]");
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0].points.size(), 3u);
  EXPECT_EQ(p[0].style.stroke, 3);
  Canvas c{600, 400, {}};
  // The size is examined only while drawing: spec() accepts this text, and the error comes from
  // draw_plot.
  Result<void> r = draw_plot(f.spec("[\"data\":(1 2) \"size\":\"big\"]"), c, {0, 0, 600, 400}, f.ctx);
  EXPECT_EQ(error_message(r.error()), "DOMAIN expected numeric elements");
}

TEST(PlotDrawing, CellRuns) {
  PlotFixture f;
  // Plotting area 70 … 590 wide over −0.5 … 4.5 (or 3.5 with the gap).
  Canvas c = f.draw("[\"data\":(1 5⍴0 0 1 1 1) \"mark\":\"cell\"]");
  std::vector<RectShape> runs = filled_rects(c);
  // Neighbouring cells of one colour are merged into one rectangle: 0 0 and 1 1 1 make two runs. A
  // cell is 520 / 5 = 104 px wide, so the border between them lies at 70 + 2 × 104 = 278.
  ASSERT_EQ(runs.size(), 2u);
  auto px = [](double v) { return int32_t(std::round((v + 0.5) / 5 * 520 + 70)); };
  EXPECT_EQ(runs[0].corner0.x, px(-0.5));
  EXPECT_EQ(runs[0].corner1.x, px(1.5));
  EXPECT_EQ(runs[1].corner0.x, px(1.5));
  EXPECT_EQ(runs[1].corner1.x, px(4.5));
  // One row without a name: its range is −1 … 1, reversed, so the row takes the middle half.
  EXPECT_EQ(runs[0].corner0.y, 95);
  // The area is 340 px high, from 10 to 350. A quarter of it, 85 px, stays free above and below
  // the row: 10 + 85 = 95 and 350 − 85 = 265.
  EXPECT_EQ(runs[0].corner1.y, 265);
  c = f.draw("[\"data\":[\"x\":(0 1 3) \"r\":(1 1 1)] \"mark\":\"cell\"]");
  // All three cells have one colour, but no cell stands at x = 2. The run must stop there, or the
  // gap would be painted over.
  EXPECT_EQ(filled_rects(c).size(), 2u);
}

TEST(PlotDrawing, HiddenAxisAndGrid) {
  PlotFixture f;
  Canvas c = f.draw("[\"data\":(1 2) \"x\":[\"axis\":0] \"grid\":0]");
  std::vector<PathShape> paths = shapes_of<PathShape>(c);
  for (const PathShape& p : paths) EXPECT_NE(p.style.opacity, 0.2);
  // The vertical axis line runs from the plotting area's bottom, 10 px above the edge.
  bool axis = false;
  for (const PathShape& p : paths)
    axis |= p.points.size() == 2 && p.points[0] == Pixel{70, 390} && p.points[1] == Pixel{70, 10};
  EXPECT_TRUE(axis);
  // Hiding the x axis must not hide the value axis: its tick labels are still drawn.
  EXPECT_TRUE(text_named(c, "1.2"));
}

TEST(PlotLegend, EndLabelsAndRoom) {
  PlotFixture f;
  Canvas c = f.draw("[\"data\":[\"a\":(1 2) \"bc\":(2 1)] \"legend\":\"end\" \"x\":[\"axis\":0] \"y\":[\"axis\":0]]");
  // The right margin is 11 + 18 = 29: grid lines end at 600 − 29.
  for (const PathShape& p : shapes_of<PathShape>(c))
    if (p.style.opacity == 0.2 && p.points[0].y == p.points[1].y) {
      EXPECT_EQ(p.points[1].x, 571);
    }
  const TextShape* a = text_named(c, "a");
  const TextShape* bc = text_named(c, "bc");
  ASSERT_TRUE(a && bc);
  // This simpler plot has the same two x positions and therefore the same fitted range, which is
  // needed to compute the expected pixel.
  const AxisSpec x = f.spec("[\"data\":[\"a\":(1 2)]]").x_axis;
  // The label starts 8 px to the right of the last point, at x = 1. With both axes hidden the
  // plotting area begins at 10, and it ends at 571 to leave room for the labels.
  EXPECT_EQ(a->at.x, map_to_pixel(PlotCoord{{}, x.lo, x.hi, false}, 1, 10, 571) + 8);
  EXPECT_EQ(hex(a->colour), "#1f77b4");
  EXPECT_EQ(hex(bc->colour), "#ff7f0e");
}

TEST(PlotLegend, BoxPlacesAndHeading) {
  PlotFixture f;
  // The order matters: places go column by column, from top to bottom, so that i / 3 gives the
  // column and i % 3 the row in the checks below.
  const char* places[] = {"top-left", "left", "bottom-left", "top", "center", "bottom", "top-right", "right",
                          "bottom-right"};
  for (size_t i = 0; i < 9; ++i) {
    const std::string code =
        std::string("[\"data\":[\"a\":(1 2)] \"legend\":[\"position\":\"") + places[i] + "\" \"border\":0]]";
    Canvas c = f.draw(code.c_str());
    std::vector<RectShape> boxes;
    for (const RectShape& r : shapes_of<RectShape>(c))
      if (r.style.filled && r.style.opacity == 0.8) boxes.push_back(r);
    ASSERT_EQ(boxes.size(), 1u) << places[i];
    const RectShape& b = boxes[0];
    // Inside the plotting area 70 … 590 × 10 … 350, 5 px from the named edges.
    EXPECT_GE(b.corner0.x, 75);
    EXPECT_LE(b.corner1.x, 585);
    EXPECT_GE(b.corner0.y, 15);
    EXPECT_LE(b.corner1.y, 345);
    const int column = int(i) / 3, row = int(i) % 3;
    // Both values are distances from the expected place: the left or top edge, the right or bottom
    // edge, or the middle of the plotting area, (70 + 590) / 2 = 330 and (10 + 350) / 2 = 180. At
    // an edge the match must be exact; in the middle, halving whole pixels may cost 1.
    const int32_t x = column == 0 ? b.corner0.x - 75 : column == 2 ? b.corner1.x - 585 : (b.corner0.x + b.corner1.x) / 2 - 330;
    const int32_t y = row == 0 ? b.corner0.y - 15 : row == 2 ? b.corner1.y - 345 : (b.corner0.y + b.corner1.y) / 2 - 180;
    EXPECT_LE(std::abs(x), column == 1 ? 1 : 0) << places[i];
    EXPECT_LE(std::abs(y), row == 1 ? 1 : 0) << places[i];
  }
  Canvas c = f.draw("[\"data\":([\"lots\":[\"a\" \"b\"] \"c\":[\"x\" \"y\"]]:2 2⍴⍳4) \"legend\":\"top\"]");
  // The name of the matrix's row axis becomes the legend's heading, above the series names.
  const TextShape* heading = text_named(c, "lots");
  ASSERT_TRUE(heading);
  EXPECT_TRUE(text_named(c, "a"));
  EXPECT_LT(heading->at.y, text_named(c, "a")->at.y);
}

TEST(PlotLegend, PointLabelsAndColourBar) {
  PlotFixture f;
  Canvas c = f.draw("[\"data\":(0.25 2.75) \"labels\":1]");
  EXPECT_TRUE(text_named(c, "0.25"));
  EXPECT_TRUE(text_named(c, "2.75"));
  Canvas none = f.draw("[\"data\":(0.25 2) \"labels\":0]");
  // Without labels the text is absent, so "0.25" in the first plot comes from its point and not
  // from a tick.
  EXPECT_FALSE(text_named(none, "0.25"));
  Canvas out{600, 400, {}};
  // The number of labels, like the size, is checked in draw_plot and not while the settings are
  // parsed.
  Result<void> r = draw_plot(f.spec("[\"data\":(1 2 3 4) \"labels\":(\"a\" \"b\" \"c\")]"), out, {0, 0, 600, 400}, f.ctx);
  EXPECT_EQ(error_message(r.error()), "LENGTH •plot labels need one value per point");
  // Three labels at one pixel stack upward, each 1 px above the previous.
  c = f.draw("[\"data\":[\"x\":(1 1 1) \"y\":(5 5 5)] \"labels\":(\"p\" \"q\" \"r\")]");
  const TextShape *p = text_named(c, "p"), *q = text_named(c, "q"), *rr = text_named(c, "r");
  ASSERT_TRUE(p && q && rr);
  // The step is a label's height of 10 px plus the 1 px gap.
  EXPECT_EQ(p->at.y - q->at.y, 11);
  EXPECT_EQ(q->at.y - rr->at.y, 11);

  // A 200 px high plotting area (10 + 200 + 40 + 10) with a range 0 … 1: 100 bands.
  c = f.draw("[\"data\":(0 1) \"color\":(0 1) \"colorbar\":1 \"palette\":\"gray\"]", 600, 260);
  std::vector<RectShape> bands;
  // The colour bar is 15 px wide, which is how its bands are told from other opaque rectangles.
  // They are drawn from the top down, so the first has the colour of the highest value, and 100 of
  // them fill the 200 px at 2 px each.
  for (const RectShape& b : filled_rects(c))
    if (b.corner1.x - b.corner0.x == 15) bands.push_back(b);
  ASSERT_EQ(bands.size(), 100u);
  EXPECT_EQ(hex(bands[0].style.colour), "#ffffff");
  EXPECT_EQ(bands[0].corner0.y, 10);
  // The last "0.5" is the colour bar's: the value axis has one too. The bar
  // stands L = 10 right of the plotting area, which ends C + L = 32 + 16 + 10 from the edge.
  const std::vector<TextShape> all = shapes_of<TextShape>(c);
  const TextShape* half = nullptr;
  for (const TextShape& t : all)
    if (t.text == "0.5") half = &t;
  ASSERT_TRUE(half);
  // The text is placed 5 px above its tick, and 0.5 is halfway up the 200 px that end at 210.
  // Across, the bar's left edge is 542 + 10 = 552; its 15 px and a 7 px gap make up the 22.
  EXPECT_EQ(half->at.y + 5, 210 - 100);
  EXPECT_EQ(half->at.x, 542 + 10 + 22);
  EXPECT_EQ(bands[0].corner0.x, 552);
}

TEST(PlotFigure, CellCuts) {
  PlotFixture f;
  // n cells give n + 1 cuts, from 0 to the full size; cell i lies between cuts i and i + 1.
  auto cuts = [&](const char* code, size_t n, uint32_t size) -> std::string {
    Result<OptionRecord> r = parse_keyed_options("•plot", f.value(code), std::nullopt, FIGURE_SETTING_NAMES, f.ctx);
    Result<std::vector<uint32_t>> c = figure_cell_cuts(*r, "widths", n, size, f.ctx);
    if (!c) return error_message(c.error());
    std::string out;
    for (uint32_t x : *c) out += (out.empty() ? "" : " ") + std::to_string(x);
    return out;
  };
  EXPECT_EQ(cuts("[\"title\":\"\"]", 3, 600), "0 200 400 600");
  // The sizes are weights: 2, 1 and 1 out of 4 share 600 px as 300, 150 and 150. Without the
  // setting, as above, all cells are equal. Weights that sum to 0 must not be divided by, and
  // every cut is then 0.
  EXPECT_EQ(cuts("[\"widths\":(2 1 1)]", 3, 600), "0 300 450 600");
  EXPECT_EQ(cuts("[\"widths\":(0 0)]", 2, 600), "0 0 0");
  EXPECT_EQ(cuts("[\"widths\":(1 2)]", 3, 600), "LENGTH •plot widths needs one size per cell");
  EXPECT_EQ(cuts("[\"widths\":(\"a\" \"b\")]", 2, 600), "DOMAIN expected numeric elements");
}

// The horizontal axis lines of a figure, as (left, right, y).
std::vector<std::array<int32_t, 3>> horizontal_axes(const Canvas& c) {
  // The minimum length of 20 px keeps short strokes such as tick marks out. Lines must run from
  // left to right to be counted, and the result keeps the drawing order, which the merged-cell
  // tests depend on.
  std::vector<std::array<int32_t, 3>> out;
  for (const PathShape& p : shapes_of<PathShape>(c))
    if (p.style.opacity == 1 && p.style.stroke == 1 && p.points.size() == 2 && p.points[0].y == p.points[1].y &&
        p.points[1].x - p.points[0].x > 20)
      out.push_back({p.points[0].x, p.points[1].x, p.points[0].y});
  return out;
}

struct FigureFixture : PlotFixture {
  Result<Canvas> figure(const std::string& settings) {
    // Every figure test can use the four plots a, b, c and d by name. Only b is flipped.
    // `settings` is appended as the last statement, so its value is what gets parsed.
    const std::string code = "a←[\"data\":(1 2 3)] ⋄ b←[\"data\":(5 6) \"flip\":1] ⋄ c←[\"data\":(0 1)] ⋄ d←[\"data\":(7 8)] ⋄ " + settings;
    Result<OptionRecord> r = parse_keyed_options("•plot", value(code.c_str()), std::nullopt, FIGURE_SETTING_NAMES, ctx);
    if (!r) return std::unexpected(std::move(r.error()));
    Canvas canvas{600, 400, {}};
    // `settings` must contain "data", since the lookup is used directly. TRY passes a drawing
    // error on to the caller instead of returning a half-drawn canvas.
    TRY(draw_figure(*r, *r->find("data"), canvas, DrawingArea{0, 0, 600, 400}, ctx));
    return canvas;
  }
  Canvas drawn(const std::string& settings) {
    Result<Canvas> c = figure(settings);
    EXPECT_TRUE(c) << settings << ": " << (c ? "" : error_message(c.error()));
    return c ? std::move(*c) : Canvas{};
  }
};

TEST(PlotFigure, MergedCellsAndSizes) {
  // The expected lines follow from the cells. In a 2 × 2 figure the right column covers 300 … 600,
  // so its axis runs from 370 to 590, and the upper row ends at 200, so its axis lies at 150. With
  // widths 2 1 1 the third cell starts at 450 and its axis at 520.
  FigureFixture f;
  using Axes = std::vector<std::array<int32_t, 3>>;
  // The top row is one plot; each cell keeps 70 px of labels and margins left, 10 right, 50 below.
  EXPECT_EQ(horizontal_axes(f.drawn("[\"data\":(2 2⍴[a a c d])]")),
            (Axes{{70, 590, 150}, {70, 290, 350}, {370, 590, 350}}));
  // Equal plots at opposite corners span the whole figure, under the plots drawn after it.
  EXPECT_EQ(horizontal_axes(f.drawn("[\"data\":(2 2⍴[a c d a])]")),
            (Axes{{70, 590, 350}, {370, 590, 150}, {70, 290, 350}}));
  // An empty cell stays blank; widths weigh the columns.
  EXPECT_EQ(horizontal_axes(f.drawn("[\"data\":[a ⍬ c] \"widths\":(2 1 1)]")),
            (Axes{{70, 290, 350}, {520, 590, 350}}));
  // Without a title, weights 1 and 3 would end the upper cell at 100 and put its axis at 50. The
  // title takes room from the top first, which moves that line to 69, while the lower one stays at
  // 350.
  EXPECT_EQ(horizontal_axes(f.drawn("[\"data\":(2 1⍴[a c]) \"heights\":(1 3) \"title\":\"T\"]")),
            (Axes{{70, 590, 69}, {70, 590, 350}}));
  EXPECT_TRUE(text_named(f.drawn("[\"data\":[a c] \"title\":\"T\"]"), "T"));
  struct Row {
    const char* settings;
    const char* expected;
  };
  // A vector of plots is one row, so `heights` must hold a single size. The last two rows show
  // that an error in one cell's plot fails the whole figure with that plot's own message.
  const Row errors[] = {
      {"[\"data\":[a c] \"heights\":(1 2)]", "LENGTH •plot heights needs one size per cell"},
      {"[\"data\":(2 2 1⍴[a c a c])]", "RANK a •plot figure needs a vector or matrix of plots"},
      {"[\"data\":[a [\"data\":5]]]", "RANK •plot needs a vector, matrix or table"},
      {"[\"data\":[a [\"mark\":\"x\" \"data\":(1 2)]]]", "DOMAIN •plot mark must be 'line', 'point', 'bar' or 'cell'"},
  };
  for (const Row& r : errors) {
    Result<Canvas> c = f.figure(r.settings);
    EXPECT_EQ(c ? "ok" : error_message(c.error()), r.expected) << r.settings;
  }
}

TEST(PlotFigure, SharedRanges) {
  FigureFixture f;
  using Axes = std::vector<std::array<int32_t, 3>>;
  // Stacked plots share the x range and only the lower shows its x axis (the
  // upper's plotting area then reaches 10 px above its cell's bottom).
  Canvas c = f.drawn("[\"data\":(2 1⍴[a c]) \"share\":1]");
  // Only one line is left because the upper plot has given up its x axis.
  EXPECT_EQ(horizontal_axes(c), (Axes{{70, 590, 350}}));
  // Vertical grid lines are sorted by where they start: the upper plot's area begins at y = 10,
  // and all others belong to the lower plot.
  std::vector<int32_t> upper, lower;
  for (const PathShape& p : shapes_of<PathShape>(c))
    if (p.style.opacity == 0.2 && p.points[0].x == p.points[1].x) (p.points[0].y == 10 ? upper : lower).push_back(p.points[0].x);
  // Both show the ticks of the union 0 … 2 (padded), so their grid lines agree.
  EXPECT_EQ(upper, lower);
  EXPECT_FALSE(upper.empty());
  // Side by side, the right plot hides its vertical axis; a flipped plot shares its value axis along the column.
  c = f.drawn("[\"data\":(2 2⍴[a c b d]) \"share\":1]");
  int32_t vertical_lines = 0;
  for (const PathShape& p : shapes_of<PathShape>(c))
    if (p.style.opacity == 1 && p.style.stroke == 1 && p.points.size() == 2 && p.points[0].x == p.points[1].x &&
        p.points[0].y - p.points[1].y > 20)
      ++vertical_lines;
  // Of the four plots only the two in the left column keep a vertical axis. The right ones start
  // 10 px into their cell, at 310 instead of 370, and the upper row has no horizontal axis.
  EXPECT_EQ(vertical_lines, 2);
  // The right plot, without its vertical axis, has no label area on its left.
  EXPECT_EQ(horizontal_axes(c), (Axes{{70, 290, 350}, {310, 590, 350}}));
}

TEST(PlotRenderer, BundleAndFigureTest) {
  PlotFixture f;
  // Lists each entry of the result as its key followed by "text" or "other". An exact match
  // therefore also proves that the output has one entry and that it is text.
  auto render = [&](const char* code) -> std::string {
    Result<Item> r = plot_renderer(std::nullopt, f.value(code), f.ctx);
    if (!r) return error_message(r.error());
    KindResult<std::vector<KeyedEntry>> entries = keyed_entries(*r);
    if (!entries) return "not a record";
    std::string out;
    for (const KeyedEntry& e : *entries) out += e.key->text + (plain_text(e.item) ? " text" : " other");
    return out;
  };
  EXPECT_EQ(render("[\"mark\":\"line\" \"title\":\"t\"]"), "DOMAIN •plot needs data");
  EXPECT_EQ(render("•plot 1 2"), "image/svg+xml text");
  // An empty cell doesn't stop a list from being a figure, as long as its other items are plots.
  EXPECT_EQ(render("a←•plot 1 2 ⋄ •plot [a ⍬]"), "image/svg+xml text");
  // One item that is no plot makes the data a single plot's.
  EXPECT_EQ(render("a←•plot 1 2 ⋄ •plot [a a 5]"), "DOMAIN expected numeric elements");
  // A negative width is accepted and still gives a picture; only the upper limit is an error, and
  // 16385 is the first value beyond it.
  EXPECT_EQ(render("[\"width\":¯5 \"data\":(1 2)]"), "image/svg+xml text");
  EXPECT_EQ(render("[\"width\":16385 \"data\":(1 2)]"), "DOMAIN •plot width and height must be at most 16384 pixels");
}

}  // namespace
}  // namespace kavrel
