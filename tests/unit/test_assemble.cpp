// Finishing results into arrays from growing stores and item sources, and
// re-selecting a keyed axis through views and stencil frames.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

#include "array/assemble.hpp"
#include "array/match.hpp"
#include "items.hpp"

using namespace kavrel;
using namespace kavrel::test;

namespace {

// Checks how arrays are finished from a growing store or a list of items, and how an axis's keys
// follow when its positions are re-selected. Most tests run a table of cases and compare the
// result's dimensions, store kind, fill or keys with values written in the table, or with a second
// construction road. The three helpers below serve all of that: one builds a shape with keys on a
// single axis, one flattens an axis's keys to a string, and one compares two arrays element by
// element. Failures are expected as returned error codes, except for an axis outside the shape,
// which throws.
Shape keyed(Dims dims, size_t axis, std::vector<const char*> names) {
  Shape s(std::move(dims));
  AxisInfo& info = s.axis_info.edit();
  // The key list holds one slot per axis, so it is sized to the rank before the chosen slot is
  // written. The other slots stay null, which is how an axis without keys is told apart.
  info.keys.resize(s.rank());
  std::vector<Text> keys;
  for (const char* n : names) keys.push_back(make_text(n));
  info.keys[axis] = *axis_keys_from_texts(std::move(keys));
  return s;
}

// The keys of one axis as texts, "-" where a position has none; "" for no key list.
std::string keys_of(const Shape& s, size_t axis) {
  // Keys can be missing at three levels: no axis information at all, a list shorter than the axis
  // number, or a null slot. An empty key list also yields "", so callers can't tell it from no
  // keys.
  if (!s.axis_info || axis >= s.axis_info->keys.size() || !s.axis_info->keys[axis]) return "";
  std::string out;
  for (const Text& k : s.axis_info->keys[axis]->keys) out += k ? k->text : std::string("-");
  return out;
}

// Same dimensions, store kind and elements, NaN matching NaN.
bool same_array(const Item& a, const Item& b) {
  const Array& x = a.as_array();
  const Array& y = b.as_array();
  // Equal counts must be established here, because the loop below indexes both stores by the count
  // of the first.
  if (x.dims() != y.dims() || x.store().kind() != y.store().kind() || x.count() != y.count()) return false;
  for (size_t i = 0; i < x.count(); i++) {
    Item p = item_at(x.store(), i), q = item_at(y.store(), i);
    // NaN compares unequal to itself, so a matching pair needs its own test. Both items must be
    // Float; a NaN inside a complex number still goes to items_equal.
    bool both_nan = p.is(Tag::Float) && q.is(Tag::Float) && std::isnan(p.as_f64()) && std::isnan(q.as_f64());
    if (!both_nan && !items_equal(p, q)) return false;
  }
  return true;
}

TEST(AssembleBuilder, EmptyResultsTakeTheirPrototype) {
  struct Case {
    const char* what;
    std::function<GrowingStorage()> builder;
    Item fill;
    StorageKind kind;
    bool mixed_prototype;  // the fill kept as a mixed store's prototype
  };
  Item nested = vec({I(1), I(2)});
  // With no elements to decide the kind, the fill does: a committed float store given a character
  // fill ends as Character. A store already mixed stays Mixed even for a simple fill such as 0.0,
  // and a nested fill makes a fresh store Mixed.
  std::vector<Case> cases;
  cases.push_back({"fresh, float fill", [] { return growing_storage_fresh(4, true); }, F(0.0), StorageKind::Float, false});
  cases.push_back({"fresh, nested fill", [] { return growing_storage_fresh(0, true); }, nested, StorageKind::Mixed, true});
  cases.push_back({"fresh turned mixed, integer fill",
                   [] {
                     GrowingStorage b = growing_storage_fresh(0, true);
                     storage_make_mixed(b);
                     return b;
                   },
                   I(0), StorageKind::Mixed, true});
  cases.push_back({"committed float store, character fill",
                   [] { return growing_storage_of(Storage::floats({}), false); }, C(U'x'), StorageKind::Character,
                   false});
  cases.push_back({"committed mixed store, float fill",
                   [] { return growing_storage_of(Storage::mixed({}), false); }, F(0.0), StorageKind::Mixed, true});
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The dimensions 3 and 0 multiply to zero, so an empty store fits, while the leading 3 shows
    // that the full shape is kept and not collapsed to a single zero.
    Item a = array_with_prototype(c.builder(), Shape(Dims{3, 0}), c.fill).value();
    EXPECT_EQ(a.as_array().dims(), (Dims{3, 0}));
    EXPECT_EQ(a.as_array().store().kind(), c.kind);
    EXPECT_TRUE(items_equal(fill_item(a), item_prototype(c.fill)));
    // The reference road: array_empty with the flag the builder's state calls for.
    Item ref = array_empty({3, 0}, c.fill, c.mixed_prototype).value();
    EXPECT_EQ(ref.as_array().store().kind(), c.kind);
  }
}

TEST(AssembleBuilder, FilledStoresKeepShapeAndFailByKind) {
  GrowingStorage b = growing_storage_fresh(3, true);
  for (Item x : {I(1), I(300), I(-2)}) storage_push_item(b, std::move(x));
  Item a = array_with_prototype(std::move(b), keyed({3}, 0, {"a", "b", "c"}), I(0)).value();
  // 300 is too large for eight bits and -2 needs a sign, so sixteen signed bits are the narrowest
  // that hold all three.
  EXPECT_EQ(a.as_array().store().kind(), StorageKind::I16);
  EXPECT_EQ(keys_of(a.as_array().shape, 0), "abc");

  struct Failure {
    const char* what;
    Dims dims;
    size_t pushed;
    ErrorCode kind;
  };
  // Each row breaks one rule. 129 axes of length 1 multiply to 1, which equals the one item
  // pushed, so only the rank can be refused. Two axes of 2^40 give 2^80, past 64 bits, and must
  // report Limit rather than a mismatch with the count.
  for (const Failure& f : std::vector<Failure>{{"count differs", {2}, 3, ErrorCode::Length},
                                              {"empty, non-zero product", {2, 3}, 0, ErrorCode::Length},
                                              {"rank above 128", Dims(129, 1), 1, ErrorCode::Limit},
                                              {"product overflows", {uint64_t(1) << 40, uint64_t(1) << 40}, 1,
                                               ErrorCode::Limit}}) {
    SCOPED_TRACE(f.what);
    GrowingStorage g = growing_storage_fresh(f.pushed, true);
    for (size_t i = 0; i < f.pushed; i++) storage_push_item(g, F(1.5));
    auto r = array_with_prototype(std::move(g), Shape(f.dims), F(0.0));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), f.kind);
  }
}

TEST(AssembleBuilder, PrototypeOfValueOnlyWhenEmpty) {
  Item source = vec({C(U'a'), C(U'b')});
  Item deep = mixed({mixed({vec({F(1.5)})})});
  Item e = array_with_prototype_of(growing_storage_fresh(0, true), Shape(Dims{0}), source).value();
  EXPECT_EQ(e.as_array().store().kind(), StorageKind::Character);
  Item d = array_with_deep_prototype_of(growing_storage_fresh(0, true), Shape(Dims{0}), deep).value();
  // The value is nested two levels above its float vector, so the expected fill comes from the
  // innermost level and not from the outer mixed array.
  EXPECT_TRUE(items_equal(fill_item(d), fill_item_innermost(deep)));
  GrowingStorage full = growing_storage_fresh(1, true);
  storage_push_item(full, I(7));
  Item f = array_with_prototype_of(std::move(full), Shape(Dims{1}), source).value();
  // The one element, 7, settles the kind as U8; the character source would have given Character
  // had the store been empty.
  EXPECT_EQ(f.as_array().store().kind(), StorageKind::U8);
}

TEST(AssembleItems, MatrixRoadMatchesTheListRoad) {
  // The rows mix kinds and magnitudes, so both roads must agree on promotion: 300 beside small
  // integers, an integer beside infinity, a nested item beside a plain one. The last row is empty,
  // where only the fill 0.0 is left to choose the store.
  std::vector<std::vector<Item>> lists = {
      {I(1), I(2), I(300)},       {I(1), I(2), I(3)},          {I(1), F(INF)},     {I(1), F(2.5)},
      {F(1.5), F(INF), F(NaN)},   {B(true), I(1)},             {Z(1, 2), F(0.5)},  {C(U'a'), C(U'⍳')},
      {I(-32768), I(32767)},      {I(int64_t(1) << 40), I(0)}, {vec({I(1)}), I(2)}, {}};
  for (const std::vector<Item>& xs : lists) {
    SCOPED_TRACE(xs.size());
    Dims d{xs.size()};
    Item want = array_from_items_promoting(Shape(d), xs, F(0.0)).value();
    EXPECT_TRUE(same_array(array_matrix_assemble(Shape(d), xs, F(0.0)).value(), want));
  }
}

TEST(AssembleItems, MatrixResultKeepsAxisInformation) {
  Shape s = keyed({2, 2}, 1, {"x", "y"});
  Item m = array_matrix_assemble(std::move(s), {F(1), F(2), F(3), F(4.5)}, F(0.0)).value();
  EXPECT_EQ(m.as_array().dims(), (Dims{2, 2}));
  EXPECT_EQ(m.as_array().store().kind(), StorageKind::Float);
  EXPECT_EQ(keys_of(m.as_array().shape, 1), "xy");
  // Four cells with one item is refused; the item isn't repeated to fill the shape.
  EXPECT_FALSE(array_matrix_assemble(Shape(Dims{2, 2}), {F(1)}, F(0.0)).has_value());
}

TEST(AssembleShape, AxisThroughAView) {
  using L = IndexView::Linear;
  using Bd = IndexView::Bounded;
  using Cy = IndexView::Cyclic;
  using T = IndexView::Table;
  struct Case {
    const char* what;
    IndexView view;
    uint64_t start, end;
    std::optional<std::string> keys;  // none: DOMAIN
  };
  // Worked from the keys a to e: start 4, count 5, step -1 visits 4, 3, 2, 1, 0. The window 1 to 3
  // of a plain run reads positions 1 and 2. The bounded view shifts by -1, so results 0 and 6 land
  // on -1 and 5, outside the axis, and have no key. The cyclic view from 2 wraps after e. In a
  // table, a first number of 0 marks an absent position.
  std::vector<Case> cases = {
      {"run", {L{1, 3, 1}}, 0, 3, "bcd"},
      {"reversed", {L{4, 5, -1}}, 0, 5, "edcba"},
      {"window of a run", {L{0, 5, 1}}, 1, 3, "bc"},
      {"stepped", {L{0, 3, 2}}, 0, 3, "ace"},
      {"overtake before and after", {Bd{7, 5, 1, -1}}, 0, 7, "-abcde-"},
      {"cyclic", {Cy{2, 5, 1}}, 0, 5, "cdeab"},
      {"table", {T{{{1, 4}, {0, 0}, {1, 0}}}}, 0, 3, "e-a"},
      {"table repeating a key", {T{{{1, 4}, {1, 4}}}}, 0, 2, std::nullopt},
      {"end below start", {L{0, 5, 1}}, 3, 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = shape_with_axis_positions_mapped(keyed({2, 5}, 1, {"a", "b", "c", "d", "e"}), 1, c.view, c.start,
                                              c.end);
    if (!c.keys) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error(), ErrorCode::Domain);
      continue;
    }
    ASSERT_TRUE(r.has_value());
    // The range is unsigned, so 3 to 1 must be clamped to length 0; a bare subtraction would wrap
    // to a huge number.
    EXPECT_EQ(r->dims, (Dims{2, c.end > c.start ? c.end - c.start : 0}));
    EXPECT_EQ(keys_of(*r, 1), *c.keys);
    EXPECT_EQ(keys_of(*r, 0), "");
  }
  // An unkeyed axis only changes its length, whatever the view says.
  IndexView absent{Bd{4, 0, 1, 0}};
  // Each of the four positions falls outside the view's source length of 0, yet the length still
  // becomes 4 and no key list is created to record the absences.
  Shape plain = shape_with_axis_positions_mapped(Shape(Dims{3, 2}), 0, absent, 0, 4).value();
  EXPECT_EQ(plain.dims, (Dims{4, 2}));
  EXPECT_EQ(keys_of(plain, 0), "");
  EXPECT_THROW((void)shape_with_axis_positions_mapped(Shape(Dims{3}), 1, absent, 0, 1), InternalFault);
}

TEST(AssembleAxisInfo, MergeAttachedFunction) {
  Ref<FunctionValue> f = make_ref<FunctionValue>(), g = FunctionValue::make_primitive({2, 0}), none;
  struct Case {
    const char* what;
    // These are references, so the table itself adds no counts to the functions; f, g and none
    // must outlive it.
    const Ref<FunctionValue>& left;
    const Ref<FunctionValue>& right;
    const FunctionValue* want;
  };
  for (const Case& c : std::vector<Case>{{"neither", none, none, nullptr},
                                        {"left only", f, none, f.get()},
                                        {"right only", none, g, g.get()},
                                        {"equal", f, f, f.get()},
                                        {"different", f, g, nullptr}}) {
    SCOPED_TRACE(c.what);
    Ref<FunctionValue> r = merge_attached_function(c.left, c.right);
    EXPECT_EQ(r.get(), c.want);
  }
  // The kept value gains one reference; the arguments keep theirs.
  uint32_t before = f->refs.load();
  {
    Ref<FunctionValue> kept = merge_attached_function(f, f);
    // Read while the result is alive; leaving the scope releases it, and the count has to return
    // to its starting value.
    EXPECT_EQ(f->refs.load(), before + 1);
  }
  EXPECT_EQ(f->refs.load(), before);
}

}  // namespace
