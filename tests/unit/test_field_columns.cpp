/*
 * Checks how a record's fields spread into equally long columns, how those columns are found by
 * known names, and how a record is built back from columns. Source snippets run in an evaluator
 * session to get real records, while other cases build fields or columns by hand to reach states
 * such as a repeated key. Results are compared as text that also shows storage kinds, so a wrong
 * kind or prototype fails as well as a wrong value.
 */
#include <gtest/gtest.h>

#include "eval/session.hpp"
#include "items.hpp"
#include "keyed/field_columns.hpp"
#include "keyed/keyed.hpp"
#include "kinds_text.hpp"

namespace kavrel {
namespace {

using test::I;
using test::kinded;

// A source without a value is recorded as a failure, and the caller carries on with integer 0
// instead of dereferencing an empty result. ASSERT_TRUE would not compile here, because it needs a
// function returning void.
Item value(const char* source) {
  auto s = session_new();
  RunResult r = run_source(*s, source, RunOptions{});
  EXPECT_TRUE(r.value) << source;
  return r.value ? *r.value : Item::integer(0);
}

// Writes the number of frame axes, the count, then each key with its items. Every item is followed
// by a comma, the last one too, so expected strings end in one.
std::string columns_text(const KindResult<FieldColumns>& r) {
  if (!r) return std::string("error ") + std::string(error_code_name(r.error().code()));
  const FieldColumns& c = *r;
  std::string s = std::to_string(c.frame.size()) + "d " + std::to_string(c.count) + ":";
  for (const FieldColumn& f : c.fields) {
    s += " " + f.key->text + "=";
    for (const Item& it : f.items) s += kinded(it) + ",";
  }
  return s;
}

TEST(FieldColumns, FieldsSpreadOverTheFirstArrayFrame) {
  EXPECT_EQ(columns_text(record_field_columns(value("[\"year\":2024 \"month\":(1 2 3)]"))),
            "1d 3: year=2024,2024,2024, month=1,2,3,");
  // A text counts as one value, not as an array.
  EXPECT_EQ(columns_text(record_field_columns(value("[\"name\":\"ab\" \"size\":(4 5)]"))),
            "1d 2: name=char <'a' 'b'>,char <'a' 'b'>, size=4,5,");
  // With no array among the fields the frame has no axes, yet the count is 1, not 0.
  EXPECT_EQ(columns_text(record_field_columns(value("[\"a\":1 \"b\":'x']"))), "0d 1: a=1, b='x',");
  EXPECT_EQ(columns_text(record_field_columns(value("[\"a\":(1 2) \"b\":(1 2 3)]"))), "error LENGTH");
  EXPECT_EQ(columns_text(record_field_columns(value("1 2"))), "error DOMAIN");
  // Neither this matrix nor the vector above is a record, but the matrix gives RANK, so its shape
  // is judged before its content.
  EXPECT_EQ(columns_text(record_field_columns(value("2 2⍴1"))), "error RANK");
}

TEST(FieldColumns, PositionsByKnownNames) {
  const std::string_view names[] = {"year", "month", "day", "weekday"};
  // Keys of a record are unique; other callers may list a key twice.
  const FieldColumn fields[] = {
      {make_text("day"), {I(5)}}, {make_text("weekday"), {I(3)}}, {make_text("year"), {I(2024)}}, {make_text("day"), {I(6)}}};
  // The 3 gives slots to the first three names only. "weekday", the fourth, is accepted as known
  // but gets no slot. Slots follow the order of names: year lands in slot 0 though it comes third
  // in fields.
  auto slots = record_field_positions(fields, names, 3).value();
  ASSERT_EQ(slots.size(), 3u);
  EXPECT_EQ(kinded((*slots[0])[0]), "2024ₓ");
  EXPECT_FALSE(slots[1]);
  EXPECT_EQ(kinded((*slots[2])[0]), "6ₓ");  // the later field with the same key
  // Names must match whole: "weekdays" is not taken for "weekday", and the error carries the
  // unknown key itself.
  FieldColumns bad = record_field_columns(value("[\"year\":1 \"weekdays\":2]")).value();
  EXPECT_EQ(record_field_positions(bad.fields, names, 3).error()->text, "weekdays");
}

TEST(FieldColumns, RecordsFromColumns) {
  const std::string_view names[] = {"n", "t"};
  const Item fills[] = {I(0), text_to_char_vector("")};
  // A column of nullopt stands for an absent field and takes its fill once per cell, here two
  // empty texts.
  std::vector<std::optional<std::vector<Item>>> columns{std::vector<Item>{I(1), I(2)}, std::nullopt};
  Item r = keyed_record_from_fields(names, Dims{2}, columns, fills).value();
  EXPECT_EQ(kinded(r), "mixed <u8 <1ₓ 2ₓ> mixed <char <> char <>>>");
  // A scalar frame holds plain items.
  std::vector<std::optional<std::vector<Item>>> one{std::vector<Item>{I(7)}, std::vector<Item>{test::C(U'a')}};
  EXPECT_EQ(kinded(keyed_record_from_fields(names, Dims{}, one, fills).value()), "mixed <7ₓ 'a'>");
  // An empty frame: each value takes its field's fill as prototype.
  std::vector<std::optional<std::vector<Item>>> none{std::vector<Item>{}, std::vector<Item>{}};
  Item e = keyed_record_from_fields(names, Dims{0}, none, fills).value();
  // Item 1 is the "t" column. It has no items, so the empty text can come only from fills[1].
  EXPECT_EQ(kinded(fill_item(value_ravel_item(e, 1))), "char <>");
  std::vector<std::optional<std::vector<Item>>> short_column{std::vector<Item>{I(1)}, std::nullopt};
  EXPECT_EQ(keyed_record_from_fields(names, Dims{2}, short_column, fills).error(), ErrorCode::Length);
  // A scalar frame needs exactly one item per given column, so the empty column that suited
  // Dims{0} is a LENGTH error here.
  std::vector<std::optional<std::vector<Item>>> empty_scalar{std::vector<Item>{}, std::nullopt};
  EXPECT_EQ(keyed_record_from_fields(names, Dims{}, empty_scalar, fills).error(), ErrorCode::Length);
}

TEST(FieldColumns, TextColumnsKeepATextPrototype) {
  EXPECT_EQ(kinded(fill_item(array_with_text_fill(Dims{0}, {}).value())), "char <>");
  EXPECT_EQ(kinded(array_with_text_fill(Dims{2}, {text_to_char_vector("a"), text_to_char_vector("bc")}).value()),
            "mixed <char <'a'> char <'b' 'c'>>");
  // With no axes the result is the text itself, not an array holding it.
  EXPECT_EQ(kinded(array_with_text_fill(Dims{}, {text_to_char_vector("x")}).value()), "char <'x'>");
}

}  // namespace
}  // namespace kavrel
