// Display settings: the session defaults, •prefs changing them all or not at
// all, its result record and ]clear bringing back the initial settings.
#include <gtest/gtest.h>

#include "display/prefs.hpp"
#include "eval/records.hpp"
#include "eval/session.hpp"
#include "items.hpp"
#include "number/convert.hpp"
#include "number/rational.hpp"
#include "number/text.hpp"

using namespace kavrel;
using namespace kavrel::test;

namespace {

Item record(std::vector<std::pair<std::string, Item>> entries) {
  std::vector<RecordEntry> es;
  for (auto& [k, v] : entries) es.push_back(RecordEntry{make_text(k), std::move(v)});
  return keyed_vector_new(std::move(es)).value();
}

// "key=value" per entry of a record.
std::string entries_text(const Item& rec) {
  std::string out;
  std::vector<RecordEntry> entries = keyed_parts(rec).value();
  for (const RecordEntry& e : entries) {
    out += out.empty() ? "" : " ";
    // The first letter of the kind name is kept so that an integer and a float differ in the
    // result: limit reads "i:1000", an unbounded width "f:∞".
    out += e.key->text + "=" + std::string(kind_name(e.item)).substr(0, 1) + ":" + number_text(e.item, true);
  }
  return out;
}

// An error comes first and gives its code name and message. A value must be a record, because
// entries_text takes its keyed parts; code that gives no value reads "none".
std::string run(Session& s, std::string_view text) {
  RunResult r = run_source(s, text, RunOptions{});
  if (r.error) return std::string(error_code_name(r.error->kind.code())) + " " + r.error->message;
  return r.value ? entries_text(*r.value) : "none";
}

}  // namespace

TEST(DisplaySettings, PlainAndTerminalDefaults) {
  DisplaySettings p = DisplaySettings::plain();
  EXPECT_EQ(p.limit, 1000u);
  EXPECT_EQ(p.edges, 3u);
  EXPECT_EQ(p.prec, UNBOUNDED);
  EXPECT_EQ(p.width, UNBOUNDED);
  EXPECT_EQ(p.column_budget, UNBOUNDED);
  EXPECT_FALSE(p.box || p.trees || p.fns);
  DisplaySettings t = DisplaySettings::terminal(80);
  EXPECT_EQ(t.width, 80u);
  EXPECT_TRUE(t.box && t.trees && t.fns);
  EXPECT_EQ(DisplaySettings::terminal(0).width, UNBOUNDED);  // no window size
  auto s = session_new();
  EXPECT_EQ(s->display, p);
  EXPECT_EQ(s->initial_display, p);
  auto term = session_new_terminal();
  EXPECT_TRUE(term->display.box);
  // The width is not fixed here, as it may follow the real terminal; what must hold is that both
  // copies agree.
  EXPECT_EQ(term->display, term->initial_display);
}

TEST(DisplayPrefs, ResultRecord) {
  auto s = session_new();
  EXPECT_EQ(run(*s, "•prefs ⍬"), "box=b:$f trees=b:$f fns=b:$f limit=i:1000 edges=i:3 prec=f:∞ width=f:∞");
  // The float 2.0 is stored as a count and comes back as the integer 2, and the 1 given for box
  // comes back as a boolean. Settings that are not named keep their values.
  EXPECT_EQ(run(*s, "•prefs [\"prec\":2.0 \"limit\":0 \"box\":1]"),
            "box=b:$t trees=b:$f fns=b:$f limit=i:0 edges=i:3 prec=i:2 width=f:∞");
  // The changes of the call before persist: box is still on and limit still 0, though only prec is
  // named.
  EXPECT_EQ(run(*s, "•prefs [\"prec\":∞]"), "box=b:$t trees=b:$f fns=b:$f limit=i:0 edges=i:3 prec=f:∞ width=f:∞");
}

TEST(DisplayPrefs, AcceptedAndRefusedValues) {
  const Item one_item = vec({I(1)});
  const Item two_items = vec({I(1), I(0)});
  const Item rank0 = item_to_rank0_array(I(7)).value();
  struct Case {
    const char* key;
    Item value;
    std::optional<ErrorCode> fails;
    // Names the field that must hold the stored count. It stays null for the accepted box case,
    // which is checked through s.box instead.
    uint64_t DisplaySettings::* count = nullptr;
    uint64_t stored = 0;
  } cases[] = {
      {"limit", I(0), {}, &DisplaySettings::limit, 0},
      {"edges", I(0), {}, &DisplaySettings::edges, 0},
      {"edges", B(true), {}, &DisplaySettings::edges, 1},
      {"limit", rank0, {}, &DisplaySettings::limit, 7},  // rank 0 arrays unwrap
      {"width", F(2.0000000000000004), {}, &DisplaySettings::width, 2},
      {"width", F(INF), {}, &DisplaySettings::width, UNBOUNDED},
      {"prec", item_from_rational(Rational(BigInt(12))), {}, &DisplaySettings::prec, 12},
      {"prec", I(0), ErrorCode::Domain},
      {"width", I(0), ErrorCode::Domain},
      {"prec", F(2.5), ErrorCode::Domain},
      {"limit", I(-1), ErrorCode::Domain},
      {"limit", F(-INF), ErrorCode::Domain},
      {"limit", Z(1, 1), ErrorCode::Domain},
      {"limit", C('a'), ErrorCode::Domain},
      {"limit", one_item, ErrorCode::Domain},  // only rank 0 unwraps for counts
      {"limit", F(1.8446744073709552e19), ErrorCode::Limit},
      {"box", one_item, {}},
      {"box", two_items, ErrorCode::Length},
      {"box", I(2), ErrorCode::Domain},
      {"box", C('a'), ErrorCode::Domain},
      {"Box", I(1), ErrorCode::Domain},  // keys match exactly
      {"column_budget", I(1), ErrorCode::Domain},
  };
  for (const Case& c : cases) {
    DisplaySettings s;
    KindResult<void> r = apply_display_prefs(s, record({{c.key, c.value}}));
    if (c.fails) {
      ASSERT_FALSE(r) << c.key;
      EXPECT_EQ(r.error().code(), *c.fails) << c.key;
      // The settings were fresh for this case, so equality with the defaults shows that a refused
      // record changed nothing.
      EXPECT_EQ(s, DisplaySettings{}) << c.key;
    } else {
      ASSERT_TRUE(r) << c.key;
      if (c.count) EXPECT_EQ(s.*c.count, c.stored) << c.key;
      else EXPECT_TRUE(s.box) << c.key;
    }
  }
}

TEST(DisplayPrefs, AllOrNothing) {
  auto s = session_new();
  // A value that differs from the default, so that rebuilding the settings from scratch would be
  // noticed.
  s->display.column_budget = 5;
  const DisplaySettings before = s->display;
  // The valid limit stands before the unknown key, so writing each entry as it is read would leave
  // limit at 4.
  EXPECT_EQ(run(*s, "•prefs [\"limit\":4 \"colour\":1]"), "DOMAIN •prefs takes a record of display settings");
  EXPECT_EQ(s->display, before);
  EXPECT_EQ(run(*s, "•prefs [\"edges\":1 \"box\":(1 0)]"), "LENGTH •prefs takes a record of display settings");
  EXPECT_EQ(s->display, before);
  // A lone number fails by its rank, while the vector below has a fitting rank but no keys and
  // fails with DOMAIN.
  EXPECT_EQ(run(*s, "•prefs 3"), "RANK •prefs takes a record of display settings");
  EXPECT_EQ(run(*s, "•prefs 1 2"), "DOMAIN •prefs takes a record of display settings");
  EXPECT_EQ(s->display, before);
  // A change keeps the budget, which •prefs never sets.
  run(*s, "•prefs [\"edges\":1]");
  EXPECT_EQ(s->display.edges, 1u);
  EXPECT_EQ(s->display.column_budget, 5u);
}

TEST(DisplayPrefs, ClearBringsBackTheInitialSettings) {
  auto s = session_new();
  run(*s, "•prefs [\"box\":1 \"width\":20]");
  EXPECT_TRUE(s->display.box);
  // •prefs changes the current settings alone; the initial copy must stay untouched, since ]clear
  // restores from it.
  EXPECT_FALSE(s->initial_display.box);
  run(*s, "]clear");
  EXPECT_EQ(s->display, DisplaySettings::plain());
}

TEST(DisplayPrefs, BoxChangesTheEcho) {
  auto s = session_new();
  RunOptions o;
  o.echo = true;
  RunResult plain = run_source(*s, "\"ab\"", std::move(o));
  ASSERT_EQ(plain.output.size(), 1u);
  EXPECT_EQ(plain.output[0].data.at("text/plain").text, "ab");
  run(*s, "•prefs [\"box\":1]");
  // The first options were moved into their run, so the second run gets its own, with echo
  // switched on again.
  RunOptions o2;
  o2.echo = true;
  RunResult boxed = run_source(*s, "\"ab\"", std::move(o2));
  ASSERT_EQ(boxed.output.size(), 1u);
  EXPECT_EQ(boxed.output[0].data.at("text/plain").text, "┌→─┐\n│ab│\n└──┘");
}

TEST(DisplayPrefs, TreesNeedBoxToo) {
  auto s = session_new();
  auto echo = [&](std::string_view code) {
    RunOptions o;
    o.echo = true;
    RunResult r = run_source(*s, code, std::move(o));
    return r.output.empty() ? std::string("none") : r.output[0].data.at("text/plain").text;
  };
  // The echo before any change serves as the reference: with trees on but box off, the output must
  // be exactly this.
  const std::string line = echo("+/¨");
  run(*s, "•prefs [\"trees\":1]");
  EXPECT_EQ(echo("+/¨"), line);
  run(*s, "•prefs [\"box\":1]");
  // Trees is still on from the earlier call, so turning on box is enough to draw the tree: the
  // modifier at the root and its operand below.
  EXPECT_EQ(echo("+/¨"), "¨\n└─ /\n   └─ +");
}
