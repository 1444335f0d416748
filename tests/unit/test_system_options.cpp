/*
 * Checks how keyed options are read: first parsed into a record of lower-case names, then fetched
 * from it by readers for text, numbers, Booleans and fills. The fixture evaluates source text into
 * values and renders either the record or its error as one string, so most cases are rows of a
 * table. The remaining tests cover the text helpers that arguments go through and the building of
 * keyed records.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "array/list_walks.hpp"
#include "call_fixture.hpp"
#include "eval_harness.hpp"
#include "handler/options.hpp"
#include "keyed/keyed.hpp"
#include "syntax/source.hpp"

namespace kavrel {
namespace {

// Names are in lower case because keys are lowered before they are looked up: "SEP" is found as
// sep, and an unknown "HÉADER" is reported as héader.
constexpr std::string_view KNOWN[] = {"header", "sep", "fill", "width", "unique", "prefix"};

struct Fixture : CallFixture {
  // The record's entries in order, or the error.
  std::string parse(const char* code, std::optional<std::string_view> bare = std::nullopt) {
    std::optional<Item> v;
    // A null code leaves the value empty, which stands for a call without options and yields an
    // empty record.
    if (code) v = value(code);
    Result<OptionRecord> r = parse_keyed_options("•csv", v, bare, KNOWN, ctx);
    if (!r) return error_message(r.error());
    std::string out = "ok";
    for (const auto& [k, item] : r->entries) out += " " + k + "=" + show(item);
    return out;
  }
  // For tests that need a working record. A failed parse is recorded as a test failure and an
  // empty record is returned, so the caller can carry on without reading a missing result.
  OptionRecord record(const char* code) {
    Result<OptionRecord> r = parse_keyed_options("•csv", value(code), {}, KNOWN, ctx);
    EXPECT_TRUE(r) << code << ": " << (r ? "" : error_message(r.error()));
    return r ? std::move(*r) : OptionRecord{};
  }
};

TEST(SystemOptions, ParseMessages) {
  // Entries are checked from left to right and the first bad one is reported. In "sep" "Foo" "SEP"
  // the unknown foo comes before the repeated sep; with "header" in the second place, the repeat
  // at the third comes before Foo at the fourth.
  struct Row {
    const char* options;  // null: none given
    const char* expected;
  };
  const Row rows[] = {
      {nullptr, "ok"},
      {"\"\"", "ok"},
      {"[\"Header\":1 \"SEP\":\";\"]", "ok header=1 sep=\";\""},
      // The empty numeric vector is not text.
      {"⍬", "DOMAIN expected text"},
      {"3", "DOMAIN expected text"},
      {"\"x\"", "DOMAIN •csv expects '' or keyed options"},
      {"[\"Header\":1 \"header\":0]", "DOMAIN duplicate •csv option: header"},
      {"[\"Foo\":1]", "DOMAIN unknown •csv option: foo"},
      {"[\"HÉADER\":1]", "DOMAIN unknown •csv option: héader"},
      // The first failing position ends the parse.
      {"[\"sep\":2 \"Foo\":1 \"SEP\":3]", "DOMAIN unknown •csv option: foo"},
      {"[\"sep\":2 \"header\":1 \"SEP\":3 \"Foo\":1]", "DOMAIN duplicate •csv option: sep"},
      {"\"header\" \"sep\":2 2⍴⍳4", "RANK •csv options must be a keyed vector"},
      {"(\"header\" 1):5 6", "DOMAIN •csv options need a key for every entry"},
  };
  for (const Row& r : rows) {
    Fixture f;
    EXPECT_EQ(f.parse(r.options), r.expected) << (r.options ? r.options : "none");
  }
}

// With a bare name given, a value that is not keyed becomes that one option, whatever its type,
// and the name need not be among the known ones. Without it, the same text or number is an error.
TEST(SystemOptions, BareOption) {
  Fixture f;
  EXPECT_EQ(f.parse("\"%Y\"", "pattern"), "ok pattern=\"%Y\"");
  EXPECT_EQ(f.parse("3", "pattern"), "ok pattern=3");
  // A keyed vector is still read as options.
  EXPECT_EQ(f.parse("[\"Sep\":1]", "pattern"), "ok sep=1");
}

TEST(SystemOptions, Readers) {
  Fixture f;
  OptionRecord r = f.record("[\"sep\":\";\" \"header\":1 \"width\":\"x\" \"fill\":1r3]");
  // Returns the text or the error message, so both can be compared as strings. A fallback serves
  // only an absent option: header is present but holds a number, so it fails instead of falling
  // back.
  auto text = [&](std::string_view name, std::optional<std::string_view> fallback) {
    Result<std::string> t = option_text(r, name, fallback, f.ctx);
    return t ? *t : error_message(t.error());
  };
  EXPECT_EQ(text("sep", std::nullopt), ";");
  EXPECT_EQ(text("header", std::nullopt), "DOMAIN expected text");
  EXPECT_EQ(text("prefix", ","), ",");
  EXPECT_EQ(text("prefix", std::nullopt), "DOMAIN •csv needs prefix");

  EXPECT_EQ(option_real(r, "header", f.ctx, 5).value(), 1.0);
  EXPECT_EQ(option_real(r, "absent", f.ctx, 5).value(), 5.0);
  EXPECT_EQ(error_message(option_real(r, "width", f.ctx, 5).error()), "DOMAIN •csv width must be a real number");

  EXPECT_TRUE(str_key_present(r, "sep"));
  // The record holds the lowered name, and this lookup does not lower its argument, so callers
  // must ask in lower case.
  EXPECT_FALSE(str_key_present(r, "Sep"));

  // A rational fill stays exact; an absent one is NaN.
  EXPECT_EQ(show(option_fill(r, f.ctx).value()), "1ᵣ3");
  EXPECT_TRUE(std::isnan(option_fill(f.record("\"\""), f.ctx).value().as_f64()));
  for (const char* bad : {"[\"fill\":1j2]", "[\"fill\":'a']", "[\"fill\":(1 2) \"sep\":1]"})
    EXPECT_EQ(error_message(option_fill(f.record(bad), f.ctx).error()), "DOMAIN •csv fill must be a real number")
        << bad;
}

TEST(SystemOptions, Booleans) {
  // A number other than 0 or 1 gives the general message, while a value that is not a single
  // number gives one that names the option. Exact and floating 0 and 1 are both accepted.
  struct Row {
    const char* value;
    const char* expected;
  };
  const Row rows[] = {
      {"0", "0"},
      {"1", "1"},
      {"0ₓ", "0"},
      {"1ₓ", "1"},
      {"1=1", "1"},
      {"2", "DOMAIN expected a Boolean"},
      {"0.5", "DOMAIN expected a Boolean"},
      {"'a'", "DOMAIN •csv header must be Boolean"},
      {"\"yes\"", "DOMAIN •csv header must be Boolean"},
      {"(0 1) \"sep\":1", "DOMAIN •csv header must be Boolean"},
  };
  for (const Row& row : rows) {
    Fixture f;
    // The row's value is pasted into the source text, which lets the last row close its own value
    // and add a second entry.
    OptionRecord r = f.record(("[\"header\":" + std::string(row.value) + "]").c_str());
    // The fallback is true, so the rows that expect 0 can pass only if the value was really read.
    Result<bool> b = option_boolean(r, "header", true, f.ctx);
    EXPECT_EQ(b ? std::to_string(int(*b)) : error_message(b.error()), row.expected) << row.value;
  }
  Fixture f;
  EXPECT_FALSE(option_boolean(f.record("\"\""), "header", false, f.ctx).value());
}

TEST(SystemOptions, UniqueAndPrefix) {
  struct Row {
    const char* options;
    const char* expected;
  };
  const Row rows[] = {
      {"\"\"", "none"},
      {"[\"unique\":1]", "unique"},
      {"[\"unique\":1 \"prefix\":\"tmp\"]", "unique tmp"},
      {"[\"unique\":0]", "none"},
      {"[\"prefix\":\"tmp\"]", "DOMAIN the •mkdir prefix option needs unique"},
      {"[\"unique\":0 \"prefix\":\"tmp\"]", "DOMAIN the •mkdir prefix option needs unique"},
      {"[\"unique\":1 \"prefix\":7]", "DOMAIN expected text"},
      {"[\"unique\":2]", "DOMAIN expected a Boolean"},
  };
  for (const Row& row : rows) {
    Fixture f;
    // There are three outcomes: an error, an empty optional when no unique name is wanted, and
    // options whose prefix may itself be missing. A prefix is refused when unique is absent or 0,
    // not quietly ignored. Messages use the name passed here, although the record was parsed under
    // another.
    auto u = unique_prefix_options(f.record(row.options), "•mkdir", f.ctx);
    std::string got;
    if (!u) got = error_message(u.error());
    else if (!*u) got = "none";
    else got = "unique" + ((*u)->prefix ? " " + *(*u)->prefix : std::string());
    EXPECT_EQ(got, row.expected) << row.options;
  }
}

// A single character counts as text, and so does an empty character vector, but neither an empty
// numeric vector nor a character matrix does. Text given on the left is lowered beyond ASCII, so
// "ÀĞ" becomes "àğ".
TEST(SystemOptions, TextsOfArguments) {
  Fixture f;
  EXPECT_EQ(expect_text(f.value("'a'"), f.ctx).value()->text, "a");
  EXPECT_EQ(expect_text(f.value("\"\""), f.ctx).value()->text, "");
  EXPECT_EQ(error_message(expect_text(f.value("⍬"), f.ctx).error()), "DOMAIN expected text");
  EXPECT_EQ(error_message(expect_text(f.value("2 2⍴\"abcd\""), f.ctx).error()), "DOMAIN expected text");
  EXPECT_EQ(left_text_or_default(f.value("\"SHA256\""), "x", f.ctx).value(), "sha256");
  EXPECT_EQ(left_text_or_default(f.value("\"ÀĞ\""), "x", f.ctx).value(), "àğ");
  EXPECT_EQ(left_text_or_default(std::nullopt, "nfc", f.ctx).value(), "nfc");
  EXPECT_EQ(error_message(left_text_or_default(f.value("1"), "x", f.ctx).error()), "DOMAIN expected text");
  // The full mapping may change a text's length.
  EXPECT_EQ(lower_case_text("İ"), "i̇");
}

TEST(SystemOptions, ShapedTexts) {
  // A simple character vector is one text with no dimensions, so "ab" reads ": ab" and "" is one
  // empty text. ⍬ has the dimension 0 and no texts, reading "0:". In a character matrix each
  // character is a text of its own. One element that is not text rejects the whole value.
  struct Row {
    const char* value;
    const char* expected;  // shape, then the texts; "none"
  };
  const Row rows[] = {
      {"2 3⍴\"abcdef\"", "2 3: a b c d e f"},
      {"\"ab\" \"cd\"", "2: ab cd"},
      {"⊂\"ab\"", ": ab"},
      {"\"ab\"", ": ab"},
      {"\"\"", ": "},
      {"0⍴⊂\"ab\"", "0:"},
      {"⍬", "0:"},
      {"\"ab\" 3", "none"},
      {"3", "none"},
  };
  for (const Row& row : rows) {
    Fixture f;
    std::optional<ShapedTexts> t = value_as_shaped_texts(f.value(row.value));
    std::string got = "none";
    if (t) {
      got.clear();
      // With no dimensions the loop adds nothing, and the colon comes first in the result.
      for (size_t i = 0; i < t->dims.size(); ++i) got += (i ? " " : "") + std::to_string(t->dims[i]);
      got += ":";
      for (const Text& x : t->texts) got += " " + x->text;
    }
    EXPECT_EQ(got, row.expected) << row.value;
  }
}

// Entries stay in the order given, b before a, and are not sorted; looking up a key still finds
// the later one.
TEST(SystemOptions, Records) {
  Item one = single_key_record("kind", Item::integer(3)).value();
  EXPECT_EQ(describe(one), "<kind:3ₓ>");
  Item r = record_from_entries({{"b", Item::integer(1)}, {"a", char_vector_of_text("x")}});
  EXPECT_EQ(describe(r), "<b:1ₓ a:\"x\">");
  EXPECT_EQ(show(keyed_find(r, "a").value()), "\"x\"");
}

}  // namespace
}  // namespace kavrel
