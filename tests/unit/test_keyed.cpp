// Keyed vectors, key lists, key and unkey, named-axis extension and alignment.
#include <gtest/gtest.h>

#include <string>

#include "array/cells.hpp"
#include "array/elements.hpp"
#include "array/keys.hpp"
#include "array/rebuild.hpp"
#include "base/utf8.hpp"
#include "eval/session.hpp"
#include "items.hpp"
#include "keyed/extension.hpp"
#include "array/key_lists.hpp"
#include "keyed/keyed.hpp"
#include "number/text.hpp"
#include "shape_text.hpp"

namespace kavrel {
namespace {

using namespace kavrel::test;

// "-" stands for an absent key.
std::vector<Text> texts(std::initializer_list<const char*> ks) {
  std::vector<Text> v;
  // The string_view comparison looks at characters; comparing the pointers would not. Since "-"
  // becomes a null Text, no list built here can have a key that is really spelled that way.
  for (const char* k : ks) v.push_back(std::string_view(k) == "-" ? Text() : make_text(k));
  return v;
}
Ref<AxisKeys> table(std::initializer_list<const char*> ks) { return axis_keys_new(texts(ks)).value(); }
// Widens byte by byte, so this is for ASCII only; a multi-byte UTF-8 character would turn into
// several items. text_to_char_vector is the one that decodes.
Item chars(std::string_view s) { return typed<char32_t>(std::vector<char32_t>(s.begin(), s.end())); }
Item ints(std::vector<int64_t> xs) {
  std::vector<Item> v;
  for (int64_t x : xs) v.push_back(I(x));
  return vec(std::move(v));
}
// Items are given row by row, as many as the product of d: {2, 3} with 1 to 6 gives the rows 1 2 3
// and 4 5 6.
Item matrix(Dims d, std::vector<int64_t> xs) {
  std::vector<Item> v;
  for (int64_t x : xs) v.push_back(I(x));
  return array_from_items(std::move(d), std::move(v)).value();
}
Item keyed_on(Item v, std::vector<Ref<AxisKeys>> keys) {
  return value_set_axis_keys(std::move(v), std::move(keys)).value();
}

std::string key_text(const AxisKeys& k) {
  std::string s;
  for (const Text& t : k.keys) s += (s.empty() ? "" : " ") + (t ? t->text : std::string("-"));
  return s;
}

// Vectors show their keys inline (k:item); other ranks list the keys of each
// keyed axis after the items; names come last.
std::string describe(const Item& it) {
  if (it.is_number()) {
    // Exact and approximate numbers print alike here; kinds are tested apart.
    std::string s = number_text(it);
    if (s.ends_with("ₓ")) s.resize(s.size() - std::string_view("ₓ").size());
    return s;
  }
  if (it.is(Tag::Char)) {
    std::string s = "'";
    append_utf8(s, it.as_char());
    return s + "'";
  }
  if (!it.is(Tag::Array)) return "?";
  const Array& a = it.as_array();
  const AxisInfo* info = a.axis_info();
  std::string s = test::shape_prefix(a.dims());
  // Null unless this is a vector whose only axis has a key table. The emptiness test must come
  // before keys[0], which would otherwise read past the end of an empty list.
  const AxisKeys* inline_keys = a.rank() == 1 && info && !info->keys.empty() ? info->keys[0].get() : nullptr;
  s += "<";
  for (size_t i = 0; i < a.count(); ++i) {
    if (i) s += " ";
    if (inline_keys && inline_keys->keys[i]) s += inline_keys->keys[i]->text + ":";
    s += describe(value_ravel_item(it, i));
  }
  s += ">";
  // With no items there is nowhere to show a key, so the suffix is what tells a keyed empty vector
  // from a plain <>.
  if (a.rank() == 1 && inline_keys && a.count() == 0) s += " keys()";
  if (info && a.rank() != 1)
    for (size_t i = 0; i < info->keys.size(); ++i)
      if (info->keys[i]) s += " k" + std::to_string(i) + "(" + key_text(*info->keys[i]) + ")";
  if (info && !info->names.empty()) {
    s += " names(";
    for (size_t i = 0; i < info->names.size(); ++i)
      s += (i ? " " : "") + (info->names[i] ? info->names[i]->text : std::string("-"));
    s += ")";
  }
  return s;
}

std::string describe(const KindResult<Item>& r) {
  // A failure turns into the name of its error code, which lets one table of expected strings
  // cover successes and failures alike.
  if (!r) return std::string(error_code_name(r.error().code()));
  return describe(*r);
}

std::string describe(const KindResult<std::vector<KeyedEntry>>& r) {
  if (!r) return std::string(error_code_name(r.error().code()));
  std::string s = "[";
  for (const KeyedEntry& e : *r) s += (s.size() > 1 ? " " : "") + (e.key ? e.key->text : "-") + ":" + describe(e.item);
  return s + "]";
}

std::string run(std::string_view text) {
  // Each call gets a fresh session, so variables such as T or m do not carry over from one case to
  // the next.
  auto s = session_new();
  RunResult r = run_source(*s, text, RunOptions{});
  // The error is looked at before the value, and its message is part of the result, so cases
  // compare code and message together.
  if (r.error) return std::string(error_code_name(r.error->kind.code())) + " " + r.error->message;
  if (r.value) return describe(*r.value);
  return "none";
}

struct Case {
  const char* source;
  const char* expected;
};

// ---------------------------------------------------------------------------
// Building and reading keyed vectors.

TEST(Keyed, KeyedVectorNew) {
  struct Row {
    std::vector<Text> keys;
    std::vector<Item> items;
    const char* expected;
  };
  // Uniqueness concerns present keys only: two absent keys pass, while a given twice is DOMAIN.
  // Empty lists still give a keyed vector, shown by keys(), while an all-absent list gives an
  // unkeyed one.
  const Row rows[] = {
      {texts({"a", "b"}), {I(1), I(2)}, "<a:1 b:2>"},
      {texts({"-", "b"}), {I(1), I(2)}, "<1 b:2>"},
      {texts({"-", "-"}), {I(1), I(2)}, "<1 2>"},
      {texts({"a", "a"}), {I(1), I(2)}, "DOMAIN"},
      {texts({"a"}), {I(1), I(2)}, "LENGTH"},
      {texts({"a", "b"}), {C('x'), ints({1, 2})}, "<a:'x' b:<1 2>>"},
      {{}, {}, "<> keys()"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(describe(keyed_vector_new(r.keys, r.items)), r.expected) << r.expected;
  }
  // Numbers narrow to a typed store; all-absent keys leave no key table.
  Item v = keyed_vector_new(texts({"a", "b"}), {I(1), I(2)}).value();
  EXPECT_EQ(v.as_array().store().variant(), StoreVariant::Integer);
  Item plain = keyed_vector_new(texts({"-", "-"}), {I(1), I(2)}).value();
  EXPECT_EQ(plain.as_array().axis_info(), nullptr);
  EXPECT_EQ(describe(keyed_parts(plain)), "DOMAIN");
  // The empty record's prototype is the float zero.
  Item empty = keyed_vector_new({}, {}).value();
  EXPECT_TRUE(same_item(fill_item(empty), F(0.0)));
  // Repeated keys are found before a count mismatch.
  EXPECT_EQ(describe(keyed_vector_new(texts({"a", "a", "a"}), {I(1), I(2)})), "DOMAIN");
}

TEST(Keyed, KeyedVectorFromItemsKeepsAMixedStore) {
  Item v = keyed_vector_from_items(texts({"a", "b"}), {I(1), I(2)}).value();
  EXPECT_TRUE(v.as_array().store().is_mixed());
  EXPECT_EQ(describe(v), "<a:1 b:2>");
  Item empty = keyed_vector_from_items({}, {}).value();
  EXPECT_TRUE(empty.as_array().store().is_mixed());
  EXPECT_TRUE(same_item(fill_item(empty), F(0.0)));
  EXPECT_EQ(describe(keyed_vector_from_items(texts({"a"}), {I(1), I(2)})), "LENGTH");
  EXPECT_EQ(describe(keyed_vector_from_items(texts({"a", "a"}), {I(1), I(2)})), "DOMAIN");
}

TEST(Keyed, PartsEntriesAndFind) {
  const Item partial = keyed_vector_new(texts({"-", "b"}), {I(1), I(2)}).value();
  const Item ab = keyed_vector_new(texts({"a", "b"}), {I(1), I(2)}).value();
  // keyed_parts passes absent keys on, while keyed_entries needs a key at every position.
  EXPECT_EQ(describe(keyed_parts(partial)), "[-:1 b:2]");
  EXPECT_EQ(describe(keyed_entries(partial)), "DOMAIN");
  EXPECT_EQ(describe(keyed_entries(ab)), "[a:1 b:2]");
  EXPECT_EQ(describe(keyed_parts(I(3))), "RANK");
  EXPECT_EQ(describe(keyed_parts(matrix({2, 2}, {1, 2, 3, 4}))), "RANK");
  EXPECT_EQ(describe(keyed_parts(ints({1, 2, 3}))), "DOMAIN");
  // An empty vector without keys counts as a record with no entries, although the non-empty 1 2 3
  // just above is DOMAIN.
  EXPECT_EQ(describe(keyed_parts(typed<double>({}))), "[]");

  EXPECT_EQ(describe(*keyed_find(partial, "b")), "2");
  // Finding nothing is an empty result, not an error, also for unkeyed vectors and matrices. Case
  // matters, so A does not find a.
  EXPECT_FALSE(keyed_find(ab, "c"));
  EXPECT_FALSE(keyed_find(ab, "A"));
  EXPECT_FALSE(keyed_find(ints({1, 2}), "a"));
  const Item m = keyed_on(matrix({2, 2}, {1, 2, 3, 4}), {table({"a", "b"}), Ref<AxisKeys>()});
  EXPECT_FALSE(keyed_find(m, "a"));
}

TEST(Keyed, MergeRecords) {
  const Item ab = keyed_vector_new(texts({"a", "b"}), {I(1), I(2)}).value();
  const Item bc = keyed_vector_new(texts({"b", "c"}), {I(20), I(3)}).value();
  const Item empty = typed<double>({});
  // The right record wins on a shared key but the left one fixes the place: b stays second and
  // takes 20, then c is appended. With the arguments swapped, b stays first with 2 and a comes
  // last.
  EXPECT_EQ(describe(merge_records(ab, bc)), "<a:1 b:20 c:3>");
  EXPECT_EQ(describe(merge_records(bc, ab)), "<b:2 c:3 a:1>");
  EXPECT_EQ(describe(merge_records(ab, empty)), "<a:1 b:2>");
  EXPECT_EQ(describe(merge_records(empty, bc)), "<b:20 c:3>");
  EXPECT_EQ(describe(merge_records(I(1), bc)), "RANK");
  EXPECT_EQ(describe(merge_records(ab, ints({1}))), "DOMAIN");
  EXPECT_EQ(describe(merge_records(keyed_vector_new(texts({"-", "b"}), {I(1), I(2)}).value(), ab)), "DOMAIN");
}

TEST(Keyed, TextsAndCharacterVectors) {
  const Item v = text_to_char_vector("a\U0001F600");
  EXPECT_EQ(value_count(v), 2u);
  EXPECT_EQ(value_as_text(v).value()->text, "a\U0001F600");
  EXPECT_EQ(value_as_text(C(U'\U0001F600')).value()->text.size(), 4u);
  EXPECT_EQ(value_as_text(chars("")).value()->text, "");
  EXPECT_FALSE(value_as_text(mixed({C('a'), I(1)})));
  // Rank matters and not just content: a 1 by 3 character matrix is refused, while a mixed store
  // holding only characters is accepted as text.
  EXPECT_FALSE(value_as_text(array_from_items({1, 3}, {C('a'), C('b'), C('c')}).value()));
  EXPECT_EQ(value_as_text(mixed({C('a'), C('b')})).value()->text, "ab");
}

TEST(Keyed, KeyListFromValue) {
  auto list = [](const Item& v) -> std::string {
    auto r = key_list_from_value(v);
    if (!r) return std::string(error_code_name(r.error().code()));
    std::string s;
    for (const Text& t : *r) s += (s.empty() ? "" : " ") + (t ? t->text : std::string("-"));
    return "(" + s + ")";
  };
  // A character vector is a single key, so aa gives one key and not two.
  EXPECT_EQ(list(chars("aa")), "(aa)");
  EXPECT_EQ(list(C('x')), "(x)");
  EXPECT_EQ(list(mixed({chars("aa"), I(1)})), "(aa -)");
  EXPECT_EQ(list(mixed({chars("aa"), F(1.0)})), "(aa -)");
  EXPECT_EQ(list(mixed({chars("aa"), I(0)})), "DOMAIN");
  EXPECT_EQ(list(mixed({chars("aa"), chars("bb")})), "(aa bb)");
  // Numbers stand for absent keys, but which ones pass depends on what holds them. Beside a text,
  // 1 and 1.0 pass and 0 is DOMAIN; an integer vector 0 1 gives two absent keys; a bare 0 is
  // DOMAIN, yet a rank-0 array holding 0 gives one.
  EXPECT_EQ(list(ints({0, 1})), "(- -)");
  EXPECT_EQ(list(I(0)), "DOMAIN");
  EXPECT_EQ(list(array_from_items({2, 1}, {C('a'), C('b')}).value()), "DOMAIN");
  EXPECT_EQ(list(array_from_items({}, {I(0)}).value()), "(-)");
}

TEST(Keyed, AxisKeysFromLists) {
  using Lists = std::vector<std::optional<std::vector<Text>>>;
  const Item m = matrix({2, 3}, {1, 2, 3, 4, 5, 6});
  auto with = [&](Lists lists) -> std::string {
    MsgResult<Item> r = axis_keys_from_lists(m, std::move(lists));
    return r ? describe(*r) : std::string(r.error());
  };
  EXPECT_EQ(with(Lists{texts({"a", "b"})}), "axis_keys must have one entry per axis");
  EXPECT_EQ(with(Lists{texts({"a", "b"}), texts({"x", "y"})}), "key lists must match array axes");
  EXPECT_EQ(with(Lists{texts({"a", "a"}), texts({"x", "y", "z"})}), "axis keys must be unique");
  EXPECT_EQ(with(Lists{std::nullopt, texts({"x", "y", "z"})}), "2,3,:<1 2 3 4 5 6> k1(x y z)");
  // A scalar has no axes, so an empty list of key lists is complete and the value comes back as 5.
  EXPECT_EQ(describe(axis_keys_from_lists(I(5), {}).value()), "5");
}

// ---------------------------------------------------------------------------
// Key-list helpers.

TEST(KeyLists, DropUnionAndCarry) {
  // A zero-length table has no present key either, but it must survive: it is what marks an empty
  // keyed vector. Only a table that has positions, all of them absent, is dropped.
  std::vector<Ref<AxisKeys>> t{table({"-", "-"}), table({"-", "b"}), table({}), Ref<AxisKeys>()};
  drop_empty_key_tables(t);
  EXPECT_FALSE(t[0]);
  EXPECT_TRUE(t[1]);
  EXPECT_TRUE(t[2]);
  EXPECT_FALSE(t[3]);
  // Attaching an all-absent list leaves the axis without keys.
  EXPECT_EQ(value_set_axis_keys(ints({1, 2}), {table({"-", "-"})}).value().as_array().axis_info(), nullptr);

  auto joined = [](std::vector<Text> k) {
    std::string s;
    for (const Text& t : k) s += (s.empty() ? "" : " ") + (t ? t->text : std::string("-"));
    return s;
  };
  // The left list stays as it is, absent keys included; from the right come only present keys the
  // left lacks. So a b c with c d adds just d, and absent keys on the right vanish.
  EXPECT_EQ(joined(key_union(*table({"a", "b", "c"}), *table({"c", "d"}))), "a b c d");
  EXPECT_EQ(joined(key_union(*table({"a"}), *table({"-", "b"}))), "a b");
  EXPECT_EQ(joined(key_union(*table({"-", "a"}), *table({"b", "-"}))), "- a b");

  const std::vector<Ref<AxisKeys>> source{table({"a", "b"}), table({"x"})};
  // Entry i tells which source axis result axis i comes from, and nullopt means an axis without
  // keys. Here result axis 0 takes table 1 and result axis 2 takes table 0.
  const std::optional<size_t> axes[] = {1, std::nullopt, 0};
  std::vector<Ref<AxisKeys>> carried = key_tables_by_axis(axes, source);
  ASSERT_EQ(carried.size(), 3u);
  EXPECT_EQ(carried[0].get(), source[1].get());
  EXPECT_FALSE(carried[1]);
  EXPECT_EQ(carried[2].get(), source[0].get());
}

// ---------------------------------------------------------------------------
// Key and unkey.

TEST(Keyed, KeyPrimitive) {
  // The shape of the left side decides what gets keyed. One text makes a one-entry record, even
  // around a whole vector, as in <aa:<10 20>>. A flat list keys the first axis, a list of lists
  // keys one axis each, and a keyed vector of lists also names the axes. Three lists for a matrix
  // are RANK, and a list of the wrong length is LENGTH.
  const Case cases[] = {
      {"\"aa\" \"bb\":1 2", "<aa:1 bb:2>"},
      {"\"bb\"⊃\"aa\" \"bb\":1 2", "2"},
      {"\"aa\" 1:10 20", "<aa:10 20>"},
      {"\"aa\" 0:10 20", "DOMAIN invalid axis keys"},
      {"\"aa\":10", "<aa:10>"},
      {"\"aa\":10 20", "<aa:<10 20>>"},
      {"\"a\" \"b\" \"c\":1 2", "LENGTH invalid axis keys"},
      {"\"a\" \"a\":1 2", "DOMAIN invalid axis keys"},
      {"(2 2⍴\"abcd\"):1 2", "DOMAIN invalid axis keys"},
      {"K←(\"a\" \"b\") (\"x\" \"y\" \"z\") ⋄ K:2 3⍴1 2 3 4 5 6", "2,3,:<1 2 3 4 5 6> k0(a b) k1(x y z)"},
      {"(\"a\" \"b\"):2 3⍴1 2 3 4 5 6", "2,3,:<1 2 3 4 5 6> k0(a b)"},
      {"K←(\"a\" \"b\") (\"x\" \"y\") ⋄ K:2 3⍴1 2 3 4 5 6", "LENGTH invalid axis keys"},
      {"K←(\"a\" \"b\") (\"x\" \"y\" \"z\") (\"p\" \"q\") ⋄ K:2 3⍴1 2 3 4 5 6", "RANK invalid axis keys"},
      {"axes←[\"city\":[\"NY\" \"LA\"] \"month\":[\"Jan\" \"Feb\" \"Mar\"]] ⋄ axes:2 3⍴1 2 3 4 5 6",
       "2,3,:<1 2 3 4 5 6> k0(NY LA) k1(Jan Feb Mar) names(city month)"},
      {"axes←[\"city\":[\"NY\" \"LA\"] \"month\":[\"Jan\" \"Feb\" \"Mar\"]] ⋄ "
       "\"LA\" \"Feb\"⌷axes:2 3⍴1 2 3 4 5 6",
       "5"},
      {":\"a\" \"b\":1 2", "<1 2>"},
      {":1 2", "<1 2>"},
  };
  for (const Case& c : cases) EXPECT_EQ(run(c.source), c.expected) << c.source;
}

TEST(Keyed, KeyAndUnkeyWithAxes) {
  const Item m = matrix({2, 3}, {1, 2, 3, 4, 5, 6});
  const Item xyz = mixed({chars("x"), chars("y"), chars("z")});
  // The axis argument picks where the list goes: three keys fit axis 1 of length 3, not axis 0 of
  // length 2, and a matrix has no axis 2. The same three keys spread over both axes are LENGTH.
  EXPECT_EQ(describe(primitive_key(xyz, m, std::vector<size_t>{1})), "2,3,:<1 2 3 4 5 6> k1(x y z)");
  EXPECT_EQ(describe(primitive_key(xyz, m, std::vector<size_t>{0})), "LENGTH");
  EXPECT_EQ(describe(primitive_key(xyz, m, std::vector<size_t>{2})), "RANK");
  EXPECT_EQ(describe(primitive_key(xyz, m, std::vector<size_t>{0, 1})), "LENGTH");
  // One key with an axis is a key list, not a record.
  EXPECT_EQ(describe(primitive_key(chars("aa"), ints({10, 20}), std::vector<size_t>{0})), "LENGTH");
  EXPECT_EQ(describe(primitive_key(chars("aa"), ints({10}), std::vector<size_t>{0})), "<aa:10>");
  // A keyed K of another rank.
  const Item keyed_matrix = keyed_on(array_from_items({1, 1}, {xyz}).value(), {table({"n"}), Ref<AxisKeys>()});
  EXPECT_EQ(describe(primitive_key(keyed_matrix, m, std::nullopt)), "RANK");

  const Item both = keyed_on(m, {table({"a", "b"}), table({"x", "y", "z"})});
  EXPECT_EQ(describe(primitive_unkey(both, std::vector<size_t>{1})), "2,3,:<1 2 3 4 5 6> k0(a b)");
  EXPECT_EQ(describe(primitive_unkey(both, std::vector<size_t>{2})), "RANK");
  EXPECT_EQ(describe(primitive_unkey(both, std::nullopt)), "2,3,:<1 2 3 4 5 6>");
  // A keyed K names the axes it keys; a name the value holds on another axis repeats.
  const Item record = keyed_on(mixed({mixed({chars("a"), chars("b")})}), {table({"c"})});
  const Item named_rows = value_with_names_and_keys(m, texts({"-", "c"})).value();
  // The key c of record would become the name of axis 0 while axis 1 already has that name, hence
  // DOMAIN. Aimed at axis 1 there is no clash, but the two keys a b do not fit its length 3.
  EXPECT_EQ(describe(primitive_key(record, named_rows, std::nullopt)), "DOMAIN");
  EXPECT_EQ(describe(primitive_key(record, named_rows, std::vector<size_t>{1})), "LENGTH");
  EXPECT_EQ(describe(primitive_key(record, m, std::nullopt)), "2,3,:<1 2 3 4 5 6> k0(a b) names(c -)");
  // Unkeying keeps the names; an unkeyed value comes back itself.
  const Item named = value_with_names_and_keys(both, texts({"r", "c"})).value();
  EXPECT_EQ(describe(primitive_unkey(named, std::nullopt)), "2,3,:<1 2 3 4 5 6> names(r c)");
  EXPECT_EQ(&primitive_unkey(m, std::nullopt).value().as_array(), &m.as_array());
  // Keying shares Y's items.
  Item k = primitive_key(xyz, m, std::vector<size_t>{1}).value();
  EXPECT_EQ(&k.as_array().store(), &m.as_array().store());
}

// ---------------------------------------------------------------------------
// Named-axis extension and alignment.

std::string missing(const Item& value, std::vector<std::optional<Item>> selectors) {
  auto r = missing_selection_keys(value, selectors);
  if (!r) return std::string(error_code_name(r.error().code()));
  std::string s;
  for (const std::vector<Text>& list : *r) {
    s += "(";
    for (size_t i = 0; i < list.size(); ++i) s += (i ? " " : "") + list[i]->text;
    s += ")";
  }
  return s;
}

TEST(NamedAxes, MissingSelectionKeys) {
  const Item t = keyed_vector_new(texts({"aa", "bb"}), {I(1), I(2)}).value();
  EXPECT_EQ(missing(t, {chars("cc")}), "(cc)");
  EXPECT_EQ(missing(t, {chars("bb")}), "()");
  // x is asked for twice and reported once; aa is already a key, so it is not reported.
  EXPECT_EQ(missing(t, {mixed({chars("x"), chars("aa"), chars("x")})}), "(x)");
  // Numbers ask for no new key, even 5 and 7, which lie beyond this vector of two; they are not
  // refused here.
  EXPECT_EQ(missing(t, {ints({5, 7})}), "()");
  EXPECT_EQ(missing(t, {std::nullopt, chars("k")}), "RANK");
  EXPECT_EQ(missing(t, {mixed({chars("x"), I(1)})}), "DOMAIN");
  EXPECT_EQ(missing(ints({10, 20, 30}), {chars("new")}), "(new)");
  const Item m = matrix({2, 3}, {1, 2, 3, 4, 5, 6});
  EXPECT_EQ(missing(m, {std::nullopt, chars("c")}), "()(c)");
}

std::string extended(Item v, std::vector<std::vector<Text>> keys, bool records = false) {
  KindResult<void> r = extend_named_axes(v, std::move(keys), records);
  // The value is printed after a failure as well, which lets the cases show that a refused
  // extension left it unchanged.
  if (!r) return std::string(error_code_name(r.error().code())) + " " + describe(v);
  return describe(v);
}

TEST(NamedAxes, ExtendNamedAxes) {
  const Item t = keyed_vector_new(texts({"aa", "bb"}), {I(1), I(2)}).value();
  const Item m = matrix({2, 3}, {1, 2, 3, 4, 5, 6});
  EXPECT_EQ(extended(t, {texts({"cc"})}), "<aa:1 bb:2 cc:0>");
  EXPECT_EQ(extended(ints({10, 20, 30}), {texts({"k"})}), "<10 20 30 k:0>");
  EXPECT_EQ(extended(typed<double>({}), {texts({"k"})}), "<k:0>");
  // Growing the last axis moves items: the 4 at ravel position 3 goes to position 4, after the new
  // 0 that ends row 0. The old columns had no keys and get absent ones, so the table covers all
  // four.
  EXPECT_EQ(extended(m, {{}, texts({"c"})}), "2,4,:<1 2 3 0 4 5 6 0> k1(- - - c)");
  EXPECT_EQ(extended(m, {texts({"r"}), texts({"c"})}), "3,4,:<1 2 3 0 4 5 6 0 0 0 0 0> k0(- - r) k1(- - - c)");
  EXPECT_EQ(extended(m, {texts({"r"})}), "3,3,:<1 2 3 4 5 6 0 0 0> k0(- - r)");
  // With records set, the new position holds an empty keyed vector in place of 0.
  EXPECT_EQ(extended(t, {texts({"cc"})}, true), "<aa:1 bb:2 cc:<> keys()>");
  // Refused keys leave the value as it was.
  EXPECT_EQ(extended(t, {texts({"aa"})}), "DOMAIN <aa:1 bb:2>");
  // The repeated r also stops the valid c on the other axis, so the matrix does not end up half
  // extended.
  EXPECT_EQ(extended(m, {texts({"r", "r"}), texts({"c"})}), "DOMAIN 2,3,:<1 2 3 4 5 6>");
  // Names stay; new positions of a character matrix hold blanks.
  Item named = value_with_names_and_keys(m, texts({"row", "col"})).value();
  EXPECT_EQ(extended(named, {{}, texts({"c"})}), "2,4,:<1 2 3 0 4 5 6 0> k1(- - - c) names(row col)");
  Item cm = array_from_items({1, 2}, {C('a'), C('b')}).value();
  EXPECT_EQ(extended(cm, {{}, texts({"z"})}), "1,3,:<'a' 'b' ' '> k1(- - z)");
  // A mixed store stays mixed; its new positions hold its prototype.
  Item nested = array_from_items({1, 2}, {chars("ab"), I(1)}).value();
  // The prototype follows the first item, so the new position holds two blanks to match ab, not 0.
  EXPECT_EQ(extended(nested, {{}, texts({"z"})}), "1,3,:<<'a' 'b'> 1 <' ' ' '>> k1(- - z)");
}

TEST(NamedAxes, ThroughAssignment) {
  // Growth fills new positions with 0, and the assignment then writes the selected ones. (1
  // "c"⌷m)←9 turns 2 by 3 into 2 by 4 and stores 9 at row 1, column 3, leaving 0 in row 0. An
  // enclosed list is one selector with several keys for one axis: bb dd overwrites bb and appends
  // dd. A single number spreads over all selected places, as the 9 does in the new 2 by 2 corner.
  const Case cases[] = {
      {"T←\"aa\" \"bb\":1 2 ⋄ (\"cc\"⌷T)←3 ⋄ T", "<aa:1 bb:2 cc:3>"},
      {"x←10 20 30 ⋄ (\"k\"⌷x)←5 ⋄ x", "<10 20 30 k:5>"},
      {"m←2 3⍴1 2 3 4 5 6 ⋄ (1 \"c\"⌷m)←9 ⋄ m", "2,4,:<1 2 3 0 4 5 6 9> k1(- - - c)"},
      {"m←2 3⍴1 2 3 4 5 6 ⋄ (\"r\" \"c\"⌷m)←9 ⋄ m", "3,4,:<1 2 3 0 4 5 6 0 0 0 0 9> k0(- - r) k1(- - - c)"},
      {"x←1 2 3 ⋄ (1 \"k\"⌷x)←5", "RANK invalid named axis extension"},
      // Several keys of one axis, with no text among the axes' selectors.
      {"T←\"aa\" \"bb\":1 2 ⋄ ((⊂\"cc\" \"dd\")⌷T)←3 4 ⋄ T", "<aa:1 bb:2 cc:3 dd:4>"},
      {"T←\"aa\" \"bb\":1 2 ⋄ ((⊂\"bb\" \"dd\")⌷T)←3 4 ⋄ T", "<aa:1 bb:3 dd:4>"},
      {"T←\"aa\" \"bb\":1 2 ⋄ ((⊂2 1⍴\"cc\" \"dd\")⌷T)←2 1⍴3 4 ⋄ T", "<aa:1 bb:2 cc:3 dd:4>"},
      {"x←1 2 ⋄ ((⊂\"cc\" \"dd\")⌷x)←3 4 ⋄ x", "<1 2 cc:3 dd:4>"},
      {"m←2 2⍴1 2 3 4 ⋄ (((\"x\" \"y\") 0)⌷m)←7 8 ⋄ m", "4,2,:<1 2 3 4 7 0 8 0> k0(- - x y)"},
      {"m←2 2⍴1 2 3 4 ⋄ (((\"x\" \"y\") (\"p\" \"q\"))⌷m)←9 ⋄ m",
       "4,4,:<1 2 0 0 3 4 0 0 0 0 9 9 0 0 9 9> k0(- - x y) k1(- - p q)"},
      {"T←\"aa\" \"bb\":1 2 ⋄ ((⊂\"cc\" 1)⌷T)←3 4", "DOMAIN invalid named axis extension"},
      // The copy taken before the growth keeps its items and keys.
      {"T←\"aa\" \"bb\":1 2 ⋄ U←T ⋄ (\"cc\"⌷T)←3 ⋄ U", "<aa:1 bb:2>"},
  };
  for (const Case& c : cases) EXPECT_EQ(run(c.source), c.expected) << c.source;
}

TEST(NamedAxes, GrowthDoesNotReachASharedValue) {
  Item t = keyed_vector_new(texts({"aa", "bb"}), {I(1), I(2)}).value();
  // Taken before the growth, so an extension that wrote into storage shared with t would show up
  // here.
  const Item copy = t;
  ASSERT_TRUE(extend_named_axes(t, {texts({"cc"})}, false));
  EXPECT_EQ(describe(t), "<aa:1 bb:2 cc:0>");
  EXPECT_EQ(describe(copy), "<aa:1 bb:2>");
}

TEST(NamedAxes, AlignToAxisKeys) {
  const Item abc = keyed_vector_new(texts({"a", "b", "c"}), {I(1), I(2), I(3)}).value();
  auto aligned = [&](const Item& v, std::vector<Ref<AxisKeys>> targets, bool subset) {
    return describe(align_to_axis_keys(v, targets, subset));
  };
  EXPECT_EQ(aligned(abc, {table({"c", "a", "b"})}, false), "<c:3 a:1 b:2>");
  EXPECT_EQ(aligned(abc, {table({"a", "b"})}, false), "LENGTH");
  // Without subset the two key sets must match, and an unknown x is LENGTH even though the counts
  // agree. With subset the target may leave keys out, but an unknown key is then INDEX.
  EXPECT_EQ(aligned(abc, {table({"a", "x", "b"})}, false), "LENGTH");
  EXPECT_EQ(aligned(abc, {table({"b", "a"})}, true), "<b:2 a:1>");
  EXPECT_EQ(aligned(abc, {table({"x"})}, true), "INDEX");
  // Unkeyed positions pair in order.
  const Item partial = keyed_vector_new(texts({"-", "k", "-"}), {I(1), I(2), I(3)}).value();
  // k is matched by name; the first absent target takes the first unkeyed item, 1, and the second
  // takes 3.
  EXPECT_EQ(aligned(partial, {table({"k", "-", "-"})}, false), "<k:2 1 3>");
  // A matrix aligned on its second axis only.
  const Item m = keyed_on(matrix({2, 3}, {1, 2, 3, 4, 5, 6}), {table({"r", "s"}), table({"x", "y", "z"})});
  // The null target leaves axis 0 as it is, and each row is reordered alike: 1 2 3 becomes 3 1 2
  // and 4 5 6 becomes 6 4 5.
  EXPECT_EQ(aligned(m, {Ref<AxisKeys>(), table({"z", "x", "y"})}, false),
            "2,3,:<3 1 2 6 4 5> k0(r s) k1(z x y)");
  // Nothing to do: the value itself comes back.
  KindResult<Item> same = align_to_axis_keys(abc, std::vector<Ref<AxisKeys>>{table({"a", "b", "c"})}, false);
  EXPECT_EQ(&same->as_array(), &abc.as_array());
  // A scalar has no axis to align, so it passes through even with a table given.
  EXPECT_EQ(describe(align_to_axis_keys(I(4), std::vector<Ref<AxisKeys>>{table({"a"})}, false)), "4");
}

}  // namespace
}  // namespace kavrel
