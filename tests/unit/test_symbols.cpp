/*
 * Checks the tables that lead from a glyph to a primitive or operator code and from a code to its
 * metadata, and the choice of the axis a fold runs along. A glyph lookup answers with an optional,
 * and its code is then the key to names, flags, ranks and identities. Primitives and operators
 * have separate lookups, and a glyph of one kind is expected to be absent from the other. The
 * expected values are written out by hand, so a change to the vocabulary has to be made here as
 * well.
 */
#include <gtest/gtest.h>

#include <set>

#include "base/core.hpp"
#include "operator/fold_axis.hpp"
#include "symbols/enums.hpp"
#include "symbols/vocabulary.hpp"

namespace kavrel {
namespace {

using RI = ReductionIdentity;

TEST(Vocabulary, TableIsCompleteAndGlyphsRoundTrip) {
  auto codes = primitive_codes();
  EXPECT_EQ(codes.size(), 61u);
  std::set<std::string_view> names;
  for (PrimitiveCode c : codes) {
    const PrimitiveInfo& p = primitive_metadata(c);
    EXPECT_TRUE(p.dyadic.has_value()) << p.name;
    // This code has the same glyph as {1, 5} and is left out of the duplicate check. The skip
    // comes after the dyadic check, which therefore still covers it.
    if (c == PrimitiveCode{1, 6}) continue;
    EXPECT_TRUE(names.insert(p.name).second) << "duplicate name " << p.name;
  }
  // Both parts of a code are bounded: variant 14 of id 1 and id 35 are in use, and the next number
  // after each is refused. Asking for the metadata of an invalid code throws instead of returning
  // an empty entry.
  EXPECT_FALSE(primitive_code_valid(PrimitiveCode{1, 15}));
  EXPECT_FALSE(primitive_code_valid(PrimitiveCode{36, 0}));
  EXPECT_THROW(primitive_metadata(PrimitiveCode{0, 4}), InternalFault);
}

TEST(Vocabulary, GlyphLookup) {
  struct Case {
    char32_t glyph;
    uint8_t id, variant;
    const char* name;
  } cases[] = {
      {U'+', 0, 0, "add"},   {U'-', 0, 1, "dash"},     {U'○', 1, 5, "circle"},  {U'π', 1, 7, "pi"},
      {U'~', 1, 14, "tilde"}, {U'¿', 2, 0, "inverted-question"}, {U':', 6, 0, "colon"},
      {U'⍒', 13, 1, "grade-down"}, {U'⊖', 30, 1, "reverse-first"}, {U'⌻', 35, 0, "polynomial"},
      {U'#', 28, 0, "hash"},
  };
  for (const Case& c : cases) {
    auto code = primitive_by_glyph(c.glyph);
    // Fatal, because the lines below dereference the optional; the first unknown glyph ends the
    // test.
    ASSERT_TRUE(code.has_value()) << c.name;
    EXPECT_EQ(*code, (PrimitiveCode{c.id, c.variant})) << c.name;
    EXPECT_EQ(primitive_metadata(*code).name, c.name);
  }
  EXPECT_FALSE(primitive_by_glyph(U'a'));
  EXPECT_FALSE(primitive_by_glyph(U'/'));
  EXPECT_FALSE(primitive_by_glyph(U'¨'));
}

TEST(Vocabulary, FormsFlagsAndIdentities) {
  for (char32_t g : {U'<', U'>', U'∩', U'⍷', U'#', U'↕'})
    EXPECT_FALSE(primitive_metadata(*primitive_by_glyph(g)).monadic.has_value());
  // Looking up ○ answers {1, 5}, so the pair is fetched by code here. The two must agree in glyph,
  // monadic name and pervasive flags.
  const PrimitiveInfo& c5 = primitive_metadata({1, 5});
  const PrimitiveInfo& c6 = primitive_metadata({1, 6});
  EXPECT_EQ(c5.glyph, c6.glyph);
  EXPECT_EQ(c5.monadic->name, c6.monadic->name);
  EXPECT_EQ(c5.dyadic->pervasive, c6.dyadic->pervasive);
  EXPECT_EQ(c5.monadic->pervasive, c6.monadic->pervasive);

  // The auto return type drops the reference, so each call gives a copy that lives until the end
  // of its full expression. The glyph must be in the table, as the optional is not checked.
  auto info = [](char32_t g) { return primitive_metadata(*primitive_by_glyph(g)); };
  EXPECT_TRUE(info(U'~').monadic->pervasive);
  // Flags belong to a form, not to a glyph: ∨ is pervasive with two arguments but not with one,
  // and ⊃ takes an axis only with one.
  EXPECT_FALSE(info(U'∨').monadic->pervasive);
  EXPECT_TRUE(info(U'∨').dyadic->pervasive);
  EXPECT_FALSE(info(U'⍳').monadic->cellwise);
  EXPECT_TRUE(info(U'⍴').monadic->cellwise);
  EXPECT_TRUE(info(U'⊃').monadic->axis);
  EXPECT_FALSE(info(U'⊃').dyadic->axis);
  EXPECT_TRUE(info(U'#').dyadic->axis);
  EXPECT_TRUE(info(U'=').dyadic->axis);
  EXPECT_EQ(info(U'~').dyadic->left_rank, RANK_UNBOUNDED);
  EXPECT_EQ(info(U'⌹').dyadic->right_rank, 2);
  EXPECT_EQ(info(U'×').aliases, "multiply direction");

  // An identity is a kind with a number. × has Integer 1, which leaves the other factor unchanged,
  // and ⌊ has plus infinity, which no number exceeds. For ⍟ a default identity is expected.
  struct Id {
    char32_t g;
    RI id;
  } ids[] = {
      {U'⌊', {RI::Kind::PlusInfinity, 0}}, {U'⌈', {RI::Kind::MinusInfinity, 0}}, {U'=', {RI::Kind::Boolean, 1}},
      {U'≠', {RI::Kind::Boolean, 0}},      {U',', {RI::Kind::NoCellsLast, 0}},   {U'∪', {RI::Kind::NoCellsLast, 0}},
      {U'⍪', {RI::Kind::NoCellsFirst, 0}}, {U'⌽', {RI::Kind::Integer, 0}},       {U'⊖', {RI::Kind::Integer, 0}},
      {U'⊤', {RI::Kind::Integer, 0}},      {U'#', {RI::Kind::Integer, 1}},       {U'⍟', {}},
      {U'×', {RI::Kind::Integer, 1}},
  };
  for (const Id& c : ids) EXPECT_EQ(info(c.g).dyadic->identity, c.id) << info(c.g).name;
}

// Folds and scans share one kind and are told apart by two flags: ⌿ sets first_axis alone, ⍀ sets
// first_axis and scan.
TEST(Vocabulary, Operators) {
  auto slash_bar = operator_kind_from_glyph(U'⌿');
  ASSERT_TRUE(slash_bar);
  EXPECT_EQ(slash_bar->kind, OperatorKind::Fold);
  EXPECT_TRUE(slash_bar->fold.first_axis);
  EXPECT_FALSE(slash_bar->fold.scan);
  auto scan_first = operator_kind_from_glyph(U'⍀');
  ASSERT_TRUE(scan_first);
  EXPECT_TRUE(scan_first->fold.first_axis && scan_first->fold.scan);
  EXPECT_EQ(operator_metadata(*scan_first).name, "backslash-bar");
  EXPECT_EQ(operator_metadata(*operator_kind_from_glyph(U'\\')).aliases, "scan");
  EXPECT_EQ(operator_kind_from_glyph(U'¨')->kind, OperatorKind::Each);
  EXPECT_EQ(operator_kind_from_glyph(U'⌺')->kind, OperatorKind::Stencil);
  EXPECT_EQ(operator_kind_from_glyph(U'.')->kind, OperatorKind::Dot);
  for (char32_t c : {U'+', U'a', U'⁻'}) EXPECT_FALSE(operator_kind_from_glyph(c));

  // Superscript has an empty glyph, so its code is built directly from the kind.
  OperatorInfo sup = operator_metadata(OperatorCode{OperatorKind::Superscript, 0});
  EXPECT_EQ(sup.glyph, "");
  EXPECT_EQ(sup.name, "superscript");
  std::set<OperatorKind> monadic;
  // Walks the kinds by number, which relies on them running from 0 without gaps up to the count. A
  // new monadic kind fails the comparison below until it is listed there.
  for (unsigned k = 0; k < OPERATOR_KIND_COUNT; ++k)
    if (operator_is_monadic(OperatorKind(k))) monadic.insert(OperatorKind(k));
  EXPECT_EQ(monadic, (std::set<OperatorKind>{OperatorKind::Each, OperatorKind::Commute, OperatorKind::OuterProduct,
                                             OperatorKind::Key, OperatorKind::Derivative, OperatorKind::Fold,
                                             OperatorKind::Superscript}));
  EXPECT_EQ(operator_metadata({OperatorKind::At, 0}).left_operand, OPERAND_EITHER);
  EXPECT_EQ(operator_metadata({OperatorKind::Rank, 0}).right_operand, OPERAND_ARRAY);
}

TEST(Vocabulary, FoldAxis) {
  // Stands in for the resolver of an explicit axis. No array here has an axis 99, so that number
  // in a result proves the resolver was called.
  auto never = [](const Item&, const Item&, const SourceSpan&) -> Result<size_t> { return size_t(99); };
  auto arr = [](Dims d) {
    uint64_t n = 1;
    // With no dimensions the product stays 1, so arr({}) is a rank 0 array holding one item.
    for (uint64_t x : d) n *= x;
    Buf<int64_t> v(n);
    for (uint64_t i = 0; i < n; ++i) v.push_back(int64_t(i));
    return *array_from_i64s(std::move(d), std::move(v));
  };
  SourceSpan span;
  EXPECT_EQ(*fold_axis_setup(false, nullptr, Item::integer(3), span, never), 0u);
  EXPECT_EQ(*fold_axis_setup(true, nullptr, arr({2, 3}), span, never), 0u);
  // With no axis given, false picks the last axis, here 3 - 1 = 2, and true picks axis 0. Rank 0
  // has no last axis and must give 0 rather than wrap below zero.
  EXPECT_EQ(*fold_axis_setup(false, nullptr, arr({2, 3, 4}), span, never), 2u);
  EXPECT_EQ(*fold_axis_setup(false, nullptr, arr({}), span, never), 0u);
  Item axis = Item::integer(1);
  // With an axis given, the resolver's answer comes back unchanged, even though 99 is outside this
  // rank 2 array.
  EXPECT_EQ(*fold_axis_setup(false, &axis, arr({2, 3}), span, never), 99u);
}

}  // namespace
}  // namespace kavrel
