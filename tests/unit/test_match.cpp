// Match and exact equality of values.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <array>
#include <random>

#include "array/keys.hpp"
#include "items.hpp"
#include "number/match.hpp"
#include "number/rational.hpp"
#include "symbols/enums.hpp"

using namespace kavrel;
using namespace kavrel::test;

namespace {

// Booleans and 8-bit integers have the same element type, so the store has to be made by
// Storage::booleans. The tests use typed<uint8_t> for the integers, and the two differ under
// items_equal.
Item bools(std::vector<uint8_t> xs) {
  Buf<uint8_t> b;
  for (uint8_t x : xs) b.push_back(x);
  // The length must be read before the next line moves the buffer into the storage.
  Dims d{b.size()};
  return array_item_new(d, Storage::booleans(std::move(b)));
}

// A vector with keys ("-" absent) over the given items.
Item keyed(std::initializer_list<const char*> ks, std::vector<Item> xs) {
  std::vector<Text> texts;
  for (const char* k : ks) texts.push_back(std::string_view(k) == "-" ? Text() : make_text(k));
  // Takes the length while xs still holds its items, as the last line moves them away. A vector
  // has one axis, so the next call gets a list with one set of keys.
  Shape s(Dims{xs.size()});
  s = shape_set_axis_keys(std::move(s), {axis_keys_new(std::move(texts)).value()}).value();
  return array_item_with_shape(std::move(s), make_ref<Storage>(storage_from_items(std::move(xs))));
}

// Needs an item that is already an array with one axis. The name goes into a clone of the shape,
// so the shape of v itself is not changed, and the storage is passed on from v.
Item named(Item v, const char* name) {
  Array& a = v.as_array();
  return array_item_with_shape(shape_set_axis_names(array_shape_clone(a.shape), {make_text(name)}), a.storage());
}

SourceSpan no_span;

// Matches with a context that carries no poll function, so nothing can interrupt it, and takes the
// answer straight out of the result. Tests of polling build their own context instead.
bool match(const Item& a, const Item& b) {
  MatchContext ctx{no_span};
  return values_match(a, b, ctx).value();
}

}  // namespace

// Each pair gets two answers. Matching works across numeric kinds and within a tolerance, while
// items_equal wants the same kind and the same value. The two float cases near 1 bracket the
// tolerance: a difference of 4e-15 matches and 4e-14 does not.
TEST(Match, ScalarsAcrossKinds) {
  struct Case {
    Item a, b;
    bool match, equal;
  } cases[] = {
      {I(3), F(3.0), true, false},
      {B(true), I(1), true, false},
      {F(1.0), F(1.0 + 4e-15), true, false},
      {F(1.0), F(1.0 + 4e-14), false, false},
      {F(NaN), F(NaN), true, false},
      {F(NaN), I(0), false, false},
      {F(0.0), F(-0.0), true, true},
      {F(INF), F(INF), true, true},
      {F(INF), F(-INF), false, false},
      {F(INF), I(INT64_MAX), false, false},
      {I(5), I(5), true, true},
      {Item::rational_box(Rational::from_i64_pair(1, 3)), Item::rational_box(Rational::from_i64_pair(1, 3)), true, true},
      {Item::complex(1, 2), Item::complex(1, 2), true, true},
      {C(U'a'), C(U'a'), true, true},
      {C(U'a'), I(97), false, false},
      {I(1), typed<uint8_t>({1}), false, false},
  };
  // NaN matches NaN but does not equal it, while 0.0 and −0.0 pass both tests. A character never
  // stands for its code, and a scalar does not match a one-element vector.
  for (const Case& c : cases) {
    EXPECT_EQ(match(c.a, c.b), c.match) << kind_name(c.a) << " " << kind_name(c.b);
    EXPECT_EQ(items_equal(c.a, c.b), c.equal) << kind_name(c.a) << " " << kind_name(c.b);
  }
}

TEST(Match, HugeRationalAgainstFloatIsUnequal) {
  // 10^400 + 1/2: a rational far beyond every float.
  Item big = Item::rational_box(Rational::from_parts(*BigInt::from_decimal("2" + std::string(400, '0') + "1"), BigInt(2)));
  EXPECT_FALSE(match(big, F(1.5)));
  EXPECT_FALSE(match(big, F(INF)));
}

TEST(Match, ArraysAcrossStores) {
  // In the sentinel cases the second argument of typed marks an int64 store whose extreme words
  // read as floats: INT64_MAX as infinity, INT64_MIN as −infinity, and INT64_MAX − 1 and INT64_MIN
  // + 1 as NaN. In a plain store the same words are ordinary integers, so equal bits in the two
  // stores do not match.
  struct Case {
    const char* what;
    Item a, b;
    // identical is the narrowest of the three in most respects: integers of different widths are
    // equal but not identical. For NaN it goes the other way, as two NaNs of the same bits are
    // identical without being equal. The cases that leave it out expect false.
    bool match, equal, identical = false;
  } cases[] = {
      {"narrow and wide integers", typed<uint8_t>({1, 2, 3}), typed<int64_t>({1, 2, 3}), true, true},
      {"16 and 32 bits", typed<int16_t>({-1, 300}), typed<int32_t>({-1, 300}), true, true},
      {"floats and integers", typed<double>({1, 2, 3}), typed<uint8_t>({1, 2, 3}), true, false},
      {"tolerant floats", typed<double>({1, NaN}), typed<double>({1 + 4e-15, NaN}), true, false},
      {"floats differ", typed<double>({1, 2}), typed<double>({1, 2.5}), false, false},
      {"booleans and integers", bools({1, 0}), typed<uint8_t>({1, 0}), true, false},
      {"characters", typed<char32_t>({'a', 'b'}), typed<char32_t>({'a', 'b'}), true, true, true},
      {"NaN to the bit", typed<double>({1, NaN}), typed<double>({1, NaN}), true, false, true},
      {"keyed alike", keyed({"a", "b"}, {I(1), I(2)}), keyed({"a", "b"}, {I(1), I(2)}), true, true, true},
      {"keyed apart", keyed({"a", "b"}, {I(1), I(2)}), keyed({"a", "c"}, {I(1), I(2)}), false, false},
      {"characters differ", typed<char32_t>({'a', 'b'}), typed<char32_t>({'a', 'c'}), false, false},
      {"mixed and typed", mixed({I(1), C('x')}), mixed({F(1.0), C('x')}), true, false},
      {"empty boolean and integer", bools({}), typed<uint8_t>({}), true, false},
      {"empty character and integer", typed<char32_t>({}), typed<uint8_t>({}), false, false},
      {"empty boolean and character", bools({}), typed<char32_t>({}), false, false},
      {"lengths differ", typed<uint8_t>({1, 2}), typed<uint8_t>({1, 2, 3}), false, false},
      {"sentinel infinity and the integer of its bits", typed<int64_t>({1, INT64_MAX}, true),
       typed<int64_t>({1, INT64_MAX}), false, false},
      {"sentinel NaNs of both signs", typed<int64_t>({INT64_MAX - 1}, true), typed<int64_t>({INT64_MIN + 1}, true), true,
       false},
      {"sentinel infinity and float infinity", typed<int64_t>({7, INT64_MIN}, true), typed<double>({7, -INF}), true,
       false},
      {"names differ", named(typed<uint8_t>({1, 2}), "x"), named(typed<uint8_t>({1, 2}), "y"), true, false},
      {"named and plain", named(typed<uint8_t>({1, 2}), "x"), typed<uint8_t>({1, 2}), true, false},
  };
  // Match is asked in both orders because the two sides may have different stores, and the answer
  // must not depend on which one comes first. Empty arrays still have an element kind: an empty
  // boolean vector matches an empty integer one, but not an empty character one.
  for (const Case& c : cases) {
    EXPECT_EQ(match(c.a, c.b), c.match) << c.what;
    EXPECT_EQ(match(c.b, c.a), c.match) << c.what << " (swapped)";
    EXPECT_EQ(items_equal(c.a, c.b), c.equal) << c.what;
    EXPECT_EQ(items_identical(c.a, c.b), c.identical) << c.what;
  }
  Item v = typed<double>({NaN});
  // Element by element the NaN would make this false, as in the case "NaN to the bit" above, where
  // the two arrays are separate.
  EXPECT_TRUE(items_equal(v, v));  // the same shared array
}

TEST(Match, NestedAndShaped) {
  // The rules carry over to nested arrays. An inner float vector matches an inner integer vector
  // without being equal to it, while two integer widths are equal at the inner level too.
  Item inner = typed<uint8_t>({1, 2});
  Item a = mixed({inner, I(3)});
  Item b = mixed({typed<double>({1, 2}), F(3)});
  EXPECT_TRUE(match(a, b));
  EXPECT_FALSE(items_equal(a, b));
  EXPECT_TRUE(items_equal(a, mixed({typed<int64_t>({1, 2}), I(3)})));
  // Both arrays hold 1, 2, 3, 4 in the same order, so the shape alone must tell them apart: 2 × 2
  // against 4 × 1. The last check does the same for a scalar and a rank-0 array around it.
  Item m = value_reshaped(typed<uint8_t>({1, 2, 3, 4}), {2, 2}).value();
  Item n = value_reshaped(typed<uint8_t>({1, 2, 3, 4}), {4, 1}).value();
  EXPECT_FALSE(match(m, n));
  EXPECT_FALSE(match(I(1), item_to_rank0_array(I(1)).value()));
}

TEST(Match, KeyedVectorsPairByKey) {
  // Both vectors give a = 1 and b = 2 in a different order. Match pairs the values by key and so
  // succeeds, while items_equal goes by position and fails.
  Item ab = keyed({"a", "b"}, {I(1), I(2)});
  Item ba = keyed({"b", "a"}, {I(2), I(1)});
  EXPECT_TRUE(match(ab, ba));
  EXPECT_FALSE(items_equal(ab, ba));
  // By position the values agree, 1 with 1 and 2 with 2, but under their keys a is 1 on one side
  // and 2 on the other.
  EXPECT_FALSE(match(ab, keyed({"b", "a"}, {I(1), I(2)})));
  EXPECT_FALSE(match(ab, keyed({"a", "c"}, {I(1), I(2)})));
  // A keyed vector and a plain one do not match even with equal values, whichever side has the
  // keys.
  EXPECT_FALSE(match(ab, typed<uint8_t>({1, 2})));
  EXPECT_FALSE(match(typed<uint8_t>({1, 2}), ab));
  // Absent keys pair in order.
  EXPECT_TRUE(match(keyed({"-", "k", "-"}, {I(1), I(2), I(3)}), keyed({"k", "-", "-"}, {I(2), I(1), I(3)})));
  // The k values agree, but the first absent key on the left holds 1 and the first on the right
  // holds 3. Absent keys are not paired by looking for a fitting value.
  EXPECT_FALSE(match(keyed({"-", "k", "-"}, {I(1), I(2), I(3)}), keyed({"k", "-", "-"}, {I(2), I(3), I(1)})));
  // The lengths agree, yet the absent key has no absent partner on the right: it does not stand
  // for the unknown key "j".
  EXPECT_FALSE(match(keyed({"-", "k"}, {I(1), I(2)}), keyed({"j", "k"}, {I(1), I(2)})));
  EXPECT_TRUE(items_equal(ab, keyed({"a", "b"}, {I(1), I(2)})));
}

TEST(Match, KeyedMatrixMapsEveryAxis) {
  // Rows keyed r, s against s, r; columns unkeyed.
  auto make = [](std::initializer_list<const char*> rows, std::vector<Item> xs) {
    std::vector<Text> texts;
    for (const char* k : rows) texts.push_back(make_text(k));
    Shape s(Dims{2, 2});
    // The list has one entry per axis. The empty Ref leaves the columns without keys, so they are
    // compared by position.
    s = shape_set_axis_keys(std::move(s), {axis_keys_new(std::move(texts)).value(), Ref<AxisKeys>()}).value();
    return array_item_with_shape(std::move(s), make_ref<Storage>(storage_from_items(std::move(xs))));
  };
  // Row r is (1, 2) and row s is (3, 4). The first comparison has the rows exchanged together with
  // their keys and matches. The second also swaps the columns within row s, and no key maps those
  // back.
  Item a = make({"r", "s"}, {I(1), I(2), I(3), I(4)});
  EXPECT_TRUE(match(a, make({"s", "r"}, {I(3), I(4), I(1), I(2)})));
  EXPECT_FALSE(match(a, make({"s", "r"}, {I(4), I(3), I(1), I(2)})));
}

namespace {

// Counts polls and interrupts at the fail_at-th one.
struct Counter {
  int calls = 0;
  // Counted from zero. The default of −1 is never met, because calls starts at 0 and goes up.
  int fail_at = -1;
};
// The state pointer has to be the address of a Counter, as the cast does not check it. The counter
// is raised before the result is returned, so the failing call is counted as well: fail_at 2
// leaves calls at 3.
Result<void> counting_poll(void* state, const SourceSpan& span) {
  auto* c = static_cast<Counter*>(state);
  if (c->calls++ == c->fail_at) return std::unexpected(make_error(span, ErrorCode::Interrupt, "evaluation interrupted"));
  return {};
}

}  // namespace

TEST(Match, PollsOnTheGeneralPathAndStopsAtItsError) {
  auto poll = counting_poll;
  Counter counter;
  MatchContext ctx{no_span, poll, &counter};
  // The fast path polls once, on entry.
  EXPECT_TRUE(values_match(typed<uint8_t>({1, 2, 3}), typed<int64_t>({1, 2, 3}), ctx).value());
  EXPECT_EQ(counter.calls, 1);
  counter.calls = 0;
  Item a = mixed({I(1), C('x'), I(3)});
  // The same array on both sides is still walked. There is one poll on entry and one for each of
  // the three elements, which makes four.
  EXPECT_TRUE(values_match(a, a, ctx).value());
  EXPECT_EQ(counter.calls, 4);
  // ctx holds the address of counter, so assigning to the object resets the count and sets the
  // failing call without a new context.
  counter = Counter{0, 2};
  auto r = values_match(a, a, ctx);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorCode::Interrupt);
  // The third call, number 2 from zero, fails. A count of exactly 3 shows that no poll follows the
  // error, so the walk ended there.
  EXPECT_EQ(counter.calls, 3);
}

// f and o are records made by default and are compared with themselves, alone and inside an array.
// In the mixed pair the function elements agree and 1 matches 1.0, so the whole matches.
TEST(Match, FunctionsAndOperatorsByIdentity) {
  Item f = Item::function(make_ref<FunctionValue>());
  Item g = Item::function(FunctionValue::make_primitive({2, 0}));
  Item o = Item::op(make_ref<OperatorValue>());
  EXPECT_TRUE(match(f, f));
  EXPECT_TRUE(items_equal(f, f));
  EXPECT_FALSE(items_equal(f, g));
  EXPECT_TRUE(match(o, o));
  EXPECT_FALSE(match(f, o));
  EXPECT_TRUE(match(mixed({f, I(1)}), mixed({f, F(1)})));
}

namespace {

using FV = FunctionValue;
using OV = OperatorValue;

// Makes a new record at each call, so two calls with equal arguments give functions that can be
// alike by content but are not the same object.
Ref<FV> prim_fn(uint8_t id, uint8_t variant = 0) { return FV::make_primitive({id, variant}); }

SystemCallable callable(SystemCallable::Kind kind, const char* name) {
  SystemCallable c;
  c.kind = kind;
  c.name = name;
  return c;
}

Ref<SystemPayload> payload() { return make_ref<SystemPayload>(); }

// Each call attaches a payload of its own. Two callables with the same text therefore share no
// object, and being alike has to come from the text and the mode.
SystemCallable with_text(SystemCallable c, const char* text, uint8_t mode = 0) {
  c.payload = payload();
  c.payload->text = make_text(text);
  c.mode = mode;
  return c;
}

// As with texts, the payload is new for each call, so the variety, the parameters and the mode
// have to be compared by value.
SystemCallable distribution(uint8_t which, std::vector<double> params, uint8_t mode = 0) {
  SystemCallable c = callable(SystemCallable::Kind::Distribution, "sample");
  c.payload = payload();
  c.payload->variety = which;
  c.payload->numbers = std::move(params);
  c.mode = mode;
  return c;
}

// Unlike the helpers above, this one takes the payload from the caller. Two generators can then
// hold the very same object, which is what decides whether they are alike.
SystemCallable generator(Ref<SystemPayload> g, uint8_t mode) {
  SystemCallable c = callable(SystemCallable::Kind::Generator, "roll");
  c.payload = std::move(g);
  c.mode = mode;
  return c;
}

// Starts from the plain identity of the operator and then sets the code it carries. Without a
// second argument that is an empty code, so two calls with the same kind agree.
OperatorIdentity builtin(OperatorKind k, PrimitiveCode code = {}) {
  OperatorIdentity id = builtin_operator(k);
  id.code = code;
  return id;
}
// The mode goes into the operator code and the number travels beside it as a word. The word counts
// in a comparison just for the Integer mode; with Transpose, 2 and 3 are alike.
OperatorIdentity superscript(OperatorCode::Super mode, int64_t word) {
  return builtin_operator(OperatorCode{OperatorKind::Superscript, uint8_t(mode)}, word);
}

Operand fn_operand(Ref<FV> f) { return Operand::function(std::move(f)); }
Operand item_operand(Item v) { return Operand::item(std::move(v)); }

struct Alike {
  const char* what;
  Item a, b;
  bool match, equal;
};

// Asks both relations in both orders, as neither may depend on the order of its arguments. The
// trace adds the name of the case to a failure message, since the expectations share the same
// lines for the whole table.
void check_alike(const std::vector<Alike>& cases) {
  for (const Alike& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(match(c.a, c.b), c.match);
    EXPECT_EQ(match(c.b, c.a), c.match);
    EXPECT_EQ(items_equal(c.a, c.b), c.equal);
    EXPECT_EQ(items_equal(c.b, c.a), c.equal);
  }
}

Item fn(Ref<FV> f) { return Item::function(std::move(f)); }
Item op(Ref<OV> o) { return Item::op(std::move(o)); }

}  // namespace

TEST(Match, FunctionValuesByKindAndParts) {
  using K = SystemCallable::Kind;
  // The two payloads have the same contents and are still different objects. A generator made from
  // one must not match a generator made from the other.
  Ref<SystemPayload> gen = payload(), other_gen = payload();
  // The arguments of make_dfn are a first word, the level, which may be absent, and a second word.
  // The cases below change the level and the second word and expect the functions to differ.
  Ref<FV> plus = prim_fn(0, 0), dfn1 = FV::make_dfn(1, 2, 9);
  // The first elements differ by 1e-15, which is within the tolerance. As operands they make two
  // derived functions match without being equal.
  Item vf = vec({F(1), F(2)}), vf_near = vec({F(1 + 1e-15), F(2)});
  // Functions built separately are alike when their kind and parts are. The two answers differ
  // just where a part is an item, such as an axis of 1 against 1.0, because match passes its
  // tolerance on to items inside functions. Parameters of distributions follow number equality
  // instead: 0.0 equals −0.0, and NaN does not even match itself.
  check_alike({
      {"same code, two records", fn(prim_fn(0, 1)), fn(prim_fn(0, 1)), true, true},
      {"variant counts for id 0", fn(prim_fn(0, 1)), fn(prim_fn(0, 2)), false, false},
      {"variant counts for id 30", fn(prim_fn(30, 1)), fn(prim_fn(30, 2)), false, false},
      {"variant ignored for id 2", fn(prim_fn(2, 1)), fn(prim_fn(2, 2)), true, true},
      {"ids differ", fn(prim_fn(2)), fn(prim_fn(5)), false, false},
      {"kinds differ", fn(prim_fn(0)), fn(FV::make_inverse(prim_fn(0))), false, false},
      {"system: same name and kind", fn(FV::make_system(callable(K::Plain, "•a"))),
       fn(FV::make_system(callable(K::Plain, "•a"))), true, true},
      {"system: names differ", fn(FV::make_system(callable(K::Plain, "•a"))),
       fn(FV::make_system(callable(K::Plain, "•b"))), false, false},
      {"system: kinds differ", fn(FV::make_system(callable(K::Plain, "•a"))),
       fn(FV::make_system(callable(K::ItemHandler, "•a"))), false, false},
      {"regex: same pattern and mode", fn(FV::make_system(with_text(callable(K::Regex, "•re"), "a+", 1))),
       fn(FV::make_system(with_text(callable(K::Regex, "•re"), "a+", 1))), true, true},
      {"regex: patterns differ", fn(FV::make_system(with_text(callable(K::Regex, "•re"), "a+", 1))),
       fn(FV::make_system(with_text(callable(K::Regex, "•re"), "b+", 1))), false, false},
      {"regex: modes differ", fn(FV::make_system(with_text(callable(K::Regex, "•re"), "a+", 1))),
       fn(FV::make_system(with_text(callable(K::Regex, "•re"), "a+", 0))), false, false},
      {"distribution: equal parameters", fn(FV::make_system(distribution(1, {0.0, 1.0}))),
       fn(FV::make_system(distribution(1, {-0.0, 1.0}))), true, true},
      {"distribution: NaN parameter", fn(FV::make_system(distribution(1, {NaN}))),
       fn(FV::make_system(distribution(1, {NaN}))), false, false},
      {"distribution: kinds differ", fn(FV::make_system(distribution(1, {1.0}))),
       fn(FV::make_system(distribution(2, {1.0}))), false, false},
      {"distribution: operations differ", fn(FV::make_system(distribution(1, {1.0}, 0))),
       fn(FV::make_system(distribution(1, {1.0}, 1))), false, false},
      {"generator: same shared", fn(FV::make_system(generator(gen, 1))), fn(FV::make_system(generator(gen, 1))),
       true, true},
      {"generator: another object", fn(FV::make_system(generator(gen, 1))),
       fn(FV::make_system(generator(other_gen, 1))), false, false},
      {"generator: operations differ", fn(FV::make_system(generator(gen, 1))), fn(FV::make_system(generator(gen, 0))),
       false, false},
      {"element function: equal tags", fn(FV::make_system(with_text(callable(K::ElementFunction, "•element"), "p"))),
       fn(FV::make_system(with_text(callable(K::ElementFunction, "•element"), "p"))), true, true},
      {"element function: tags differ", fn(FV::make_system(with_text(callable(K::ElementFunction, "•element"), "p"))),
       fn(FV::make_system(with_text(callable(K::ElementFunction, "•element"), "div"))), false, false},
      {"name: same text", fn(FV::make_name(make_text("f"))), fn(FV::make_name(make_text("f"))), true, true},
      {"name: texts differ", fn(FV::make_name(make_text("f"))), fn(FV::make_name(make_text("g"))), false, false},
      {"fold: same", fn(FV::make_glyph_fold({true, true}, prim_fn(0))),
       fn(FV::make_glyph_fold({true, true}, prim_fn(0))), true, true},
      {"fold: forms differ", fn(FV::make_glyph_fold({true, true}, prim_fn(0))),
       fn(FV::make_glyph_fold({true, false}, prim_fn(0))), false, false},
      {"fold: operands differ", fn(FV::make_glyph_fold({true, true}, prim_fn(0, 0))),
       fn(FV::make_glyph_fold({true, true}, prim_fn(0, 1))), false, false},
      {"inverse: inner alike", fn(FV::make_inverse(prim_fn(1, 3))), fn(FV::make_inverse(prim_fn(1, 3))), true, true},
      {"axis: 1 and 1.0", fn(FV::make_axis(plus, I(1))), fn(FV::make_axis(plus, F(1))), true, false},
      {"axis: axes differ", fn(FV::make_axis(plus, I(1))), fn(FV::make_axis(plus, I(2))), false, false},
      {"axis: functions differ", fn(FV::make_axis(prim_fn(0, 0), I(1))), fn(FV::make_axis(prim_fn(0, 1), I(1))), false,
       false},
      {"dfn: same words and level", fn(dfn1), fn(FV::make_dfn(1, 2, 9)), true, true},
      {"dfn: levels differ", fn(dfn1), fn(FV::make_dfn(1, 3, 9)), false, false},
      {"dfn: level absent on one side", fn(dfn1), fn(FV::make_dfn(1, std::nullopt, 9)), false, false},
      {"dfn: second words differ", fn(dfn1), fn(FV::make_dfn(1, 2, 8)), false, false},
      {"defined op: same", fn(FV::make_derived_defined(1, 7, 2, fn_operand(plus), item_operand(I(1)))),
       fn(FV::make_derived_defined(1, 7, 2, fn_operand(prim_fn(0)), item_operand(F(1)))), true, false},
      {"defined op: optional word on one side", fn(FV::make_derived_defined(1, 7, 2, fn_operand(plus))),
       fn(FV::make_derived_defined(1, std::nullopt, 2, fn_operand(plus))), false, false},
      {"defined op: right operand on one side", fn(FV::make_derived_defined(1, 7, 2, fn_operand(plus))),
       fn(FV::make_derived_defined(1, 7, 2, fn_operand(plus), item_operand(I(1)))), false, false},
      {"defined op: function against item operand", fn(FV::make_derived_defined(1, 7, 2, fn_operand(plus))),
       fn(FV::make_derived_defined(1, 7, 2, item_operand(I(0)))), false, false},
      {"monadic: same operator and operand", fn(FV::make_derived_monadic(builtin(OperatorKind::Each), fn_operand(plus))),
       fn(FV::make_derived_monadic(builtin(OperatorKind::Each), fn_operand(prim_fn(0)))), true, true},
      {"monadic: operators differ", fn(FV::make_derived_monadic(builtin(OperatorKind::Each), fn_operand(plus))),
       fn(FV::make_derived_monadic(builtin(OperatorKind::Commute), fn_operand(plus))), false, false},
      {"monadic: carried codes differ",
       fn(FV::make_derived_monadic(builtin(OperatorKind::Fold, {0, 0}), fn_operand(plus))),
       fn(FV::make_derived_monadic(builtin(OperatorKind::Fold, {0, 1}), fn_operand(plus))), false, false},
      {"monadic: fold forms differ",
       fn(FV::make_derived_monadic(builtin_operator(OperatorCode::of_fold({false, false})), fn_operand(plus))),
       fn(FV::make_derived_monadic(builtin_operator(OperatorCode::of_fold({true, false})), fn_operand(plus))), false,
       false},
      {"superscript: numbers differ",
       fn(FV::make_derived_monadic(superscript(OperatorCode::Super::Integer, 2), fn_operand(plus))),
       fn(FV::make_derived_monadic(superscript(OperatorCode::Super::Integer, 3), fn_operand(plus))), false, false},
      {"superscript: word ignored outside the number mode",
       fn(FV::make_derived_monadic(superscript(OperatorCode::Super::Transpose, 2), fn_operand(plus))),
       fn(FV::make_derived_monadic(superscript(OperatorCode::Super::Transpose, 3), fn_operand(plus))), true, true},
      {"superscript: modes differ",
       fn(FV::make_derived_monadic(superscript(OperatorCode::Super::Transpose, 0), fn_operand(plus))),
       fn(FV::make_derived_monadic(superscript(OperatorCode::Super::Unique, 0), fn_operand(plus))), false, false},
      {"dyadic: array operands within tolerance",
       fn(FV::make_derived_dyadic(builtin(OperatorKind::Rank), fn_operand(plus), item_operand(vf))),
       fn(FV::make_derived_dyadic(builtin(OperatorKind::Rank), fn_operand(plus), item_operand(vf_near))), true, false},
      {"dyadic: left operands differ",
       fn(FV::make_derived_dyadic(builtin(OperatorKind::Atop), fn_operand(prim_fn(0, 0)), fn_operand(plus))),
       fn(FV::make_derived_dyadic(builtin(OperatorKind::Atop), fn_operand(prim_fn(0, 1)), fn_operand(plus))), false,
       false},
      {"fork: alike", fn(FV::make_fork(prim_fn(0), prim_fn(0, 1), dfn1)), fn(FV::make_fork(prim_fn(0), prim_fn(0, 1), dfn1)), true,
       true},
      {"fork: middles differ", fn(FV::make_fork(prim_fn(0), prim_fn(0, 1), dfn1)),
       fn(FV::make_fork(prim_fn(0), prim_fn(0, 2), dfn1)), false, false},
      {"inside arrays", mixed({fn(FV::make_axis(plus, I(1))), I(2)}), mixed({fn(FV::make_axis(plus, F(1))), I(2)}),
       true, false},
  });
}

TEST(Match, OperatorValuesAndOperands) {
  Ref<OV> each = OV::make_builtin(builtin(OperatorKind::Each));
  Ref<OV> rank = OV::make_builtin(builtin(OperatorKind::Rank));
  // The arguments are a first word, the level, a second word and a source span. Words and level
  // take part in the comparison.
  Ref<OV> defined = OV::make_defined(4, 1, 5, SourceSpan{});
  // A bound operator is a chain: each make_bound adds a node with an operand on top of an earlier
  // operator. Alike means alike node by node, so in the last case the 1 against 1.0 two levels
  // down still makes the chains match without being equal.
  check_alike({
      {"built-in: two records", op(each), op(OV::make_builtin(builtin(OperatorKind::Each))), true, true},
      {"built-in: operators differ", op(each), op(rank), false, false},
      {"defined: same words and level", op(defined), op(OV::make_defined(4, 1, 5, SourceSpan{})), true, true},
      {"defined: levels differ", op(defined), op(OV::make_defined(4, 2, 5, SourceSpan{})), false, false},
      {"defined: first words differ", op(defined), op(OV::make_defined(3, 1, 5, SourceSpan{})), false, false},
      {"node kinds differ", op(defined), op(each), false, false},
      {"bound: 1 and 1.0", op(OV::make_bound(rank, item_operand(I(1)))), op(OV::make_bound(rank, item_operand(F(1)))),
       true, false},
      {"bound: earlier nodes differ", op(OV::make_bound(rank, item_operand(I(1)))),
       op(OV::make_bound(each, item_operand(I(1)))), false, false},
      {"bound: functions alike", op(OV::make_bound(rank, fn_operand(prim_fn(0)))),
       op(OV::make_bound(rank, fn_operand(prim_fn(0)))), true, true},
      {"bound: function against item", op(OV::make_bound(rank, fn_operand(prim_fn(0)))),
       op(OV::make_bound(rank, item_operand(I(0)))), false, false},
      {"bound twice", op(OV::make_bound(OV::make_bound(defined, item_operand(I(1))), fn_operand(prim_fn(2)))),
       op(OV::make_bound(OV::make_bound(defined, item_operand(F(1))), fn_operand(prim_fn(2)))), true, false},
  });

  // Operands on their own: each the right operand of one derived function.
  auto with = [](Operand o) { return fn(FV::make_derived_defined(1, 7, 2, fn_operand(prim_fn(0)), std::move(o))); };
  // The left operand and the words are the same on both sides, so each answer comes from the right
  // operand. An absent operand is alike to another absent one, but not to an item 0 or to a
  // function with id 0.
  check_alike({
      {"operands: both absent", with(Operand()), with(Operand()), true, true},
      {"operands: absent and item", with(Operand()), with(item_operand(I(0))), false, false},
      {"operands: absent and function", with(Operand()), with(fn_operand(prim_fn(0))), false, false},
      {"operands: items across kinds", with(item_operand(I(3))), with(item_operand(F(3))), true, false},
      {"operands: function and item", with(fn_operand(prim_fn(0))), with(item_operand(I(0))), false, false},
      {"operands: functions", with(fn_operand(prim_fn(0))), with(fn_operand(prim_fn(0))), true, true},
  });
  EXPECT_EQ(Operand().tag(), Operand::ABSENT);
  EXPECT_EQ(fn_operand(prim_fn(0)).tag(), Operand::FUNCTION);
  // An item operand reports the tag of the item it holds, beside the two special tags for an
  // absent operand and a function.
  EXPECT_EQ(item_operand(I(0)).tag(), uint8_t(Tag::Integer));
  // The kind must be checked before as_item: asked of a function operand, it throws and does not
  // hand out some empty item.
  EXPECT_THROW((void)fn_operand(prim_fn(0)).as_item(), InternalFault);
}

TEST(Match, PollErrorInsideAFunctionEndsTheMatch) {
  auto poll = counting_poll;
  // The poll on entry passes and the second one fails, which happens only after the match has gone
  // into the function. The interrupt must come back as the error of the whole match and not as the
  // answer false.
  Counter counter{0, 1};
  MatchContext ctx{no_span, poll, &counter};
  Ref<FV> plus = prim_fn(0);
  Item a = fn(FV::make_derived_dyadic(builtin(OperatorKind::Rank), fn_operand(plus), item_operand(I(1))));
  Item b = fn(FV::make_derived_dyadic(builtin(OperatorKind::Rank), fn_operand(plus), item_operand(I(1))));
  auto r = values_match(a, b, ctx);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorCode::Interrupt);
  // Exact equality never polls.
  counter = Counter{0, 0};
  Ref<OV> rank = OV::make_builtin(builtin(OperatorKind::Rank));
  EXPECT_TRUE(operator_values_equal(*OV::make_bound(rank, item_operand(I(1))), *OV::make_bound(rank, item_operand(I(1)))));
  EXPECT_TRUE(items_equal(a, b));
  EXPECT_EQ(counter.calls, 0);
}

TEST(FunctionValues, ClosureLevelsAndRelease) {
  // The second argument is the level, so deep has 5 and shallow has 2. The level of a compound
  // value is the largest among its parts: the fork of both gives 5, and the inverse of a primitive
  // gives none.
  Ref<FV> deep = FV::make_dfn(1, 5, 2), shallow = FV::make_dfn(3, 2, 4);
  EXPECT_EQ(function_closure_level(*FV::make_fork(prim_fn(0), deep, shallow)), ClosureLevel(5));
  EXPECT_EQ(function_closure_level(*FV::make_inverse(prim_fn(0))), ClosureLevel());
  // The level 5 is found inside a mixed array that serves as an operand, so the search has to look
  // into the elements and not just at direct function operands.
  EXPECT_EQ(function_closure_level(*FV::make_derived_dyadic(builtin(OperatorKind::Atop), fn_operand(shallow),
                                                            item_operand(mixed({fn(deep), I(1)})))),
            ClosureLevel(5));

  Ref<OV> rank = OV::make_builtin(builtin(OperatorKind::Rank));
  Ref<OV> defined = OV::make_defined(1, 3, 2, SourceSpan{});
  struct Case {
    const char* what;
    Ref<OV> chain;
    ClosureLevel want;
  };
  // A defined operator has a level of its own, which competes with those of its operands: 3 stays
  // above shallow with 2 but gives way to deep with 5. The table is a temporary of the loop, so
  // the references it holds are gone before the counts below are taken.
  for (const Case& c : std::vector<Case>{
           {"built-in", rank, ClosureLevel()},
           {"defined", defined, ClosureLevel(3)},
           {"bound number", OV::make_bound(rank, item_operand(I(1))), ClosureLevel()},
           {"bound typed array", OV::make_bound(rank, item_operand(vec({I(1), I(2)}))), ClosureLevel()},
           {"bound function", OV::make_bound(rank, fn_operand(shallow)), ClosureLevel(2)},
           {"bound mixed array", OV::make_bound(defined, item_operand(mixed({fn(deep), I(1)}))), ClosureLevel(5)},
           {"defined above its operand", OV::make_bound(defined, fn_operand(shallow)), ClosureLevel(3)},
           {"operator operand", OV::make_bound(rank, item_operand(op(OV::make_bound(defined, fn_operand(deep))))),
            ClosureLevel(5)},
           {"two bound", OV::make_bound(OV::make_bound(rank, fn_operand(deep)), fn_operand(shallow)), ClosureLevel(5)},
       }) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(operator_closure_level(*c.chain), c.want);
    // The same chain wrapped in an item must give the same level.
    EXPECT_EQ(item_closure_level(op(c.chain)), c.want);
  }

  // The last count of a value releases everything it holds.
  {
    Ref<FV> holder = FV::make_fork(deep, FV::make_axis(deep, fn(deep)), deep);
    Ref<OV> chain = OV::make_bound(OV::make_bound(rank, fn_operand(deep)), item_operand(mixed({fn(deep)})));
    // One reference is the variable deep. The fork adds four: two outer functions, and the
    // function and the axis of its middle part. The chain adds two: the function operand and the
    // element of the mixed array. That makes seven.
    EXPECT_EQ(deep->refs.load(), 7u);
  }
  // With holder and chain gone, each count is back to the one variable. A higher number would mean
  // that some part was not released, such as an operand deep in the chain.
  EXPECT_EQ(deep->refs.load(), 1u);
  EXPECT_EQ(rank->refs.load(), 1u);
}

TEST(IntegerViews, WidthsAndCounts) {
  uint8_t u8[] = {1, 2, 255};
  int16_t i16[] = {1, 2, 255};
  int64_t i64[] = {1, 2, 255};
  int32_t i32[] = {1, 2, -1};
  // A view is a storage kind, a pointer and a count. The kind tells how wide the elements are, so
  // it has to fit the array behind the pointer.
  TypedView a{StorageKind::U8, u8, 3}, b{StorageKind::I16, i16, 3}, c{StorageKind::I64, i64, 3},
      d{StorageKind::I32, i32, 3};
  EXPECT_TRUE(integer_views_equal(a, b));
  EXPECT_TRUE(integer_views_equal(c, a));
  // 255 as an unsigned byte and −1 in 32 bits agree in their low byte but not in value, so a
  // comparison must widen the elements first.
  EXPECT_FALSE(integer_views_equal(a, d));
  EXPECT_FALSE(integer_views_equal(a, TypedView{StorageKind::U8, u8, 2}));
  // 1, 2 and 255 are ordinary numbers in a sentinel store too, so the two views are equal.
  EXPECT_TRUE(integer_views_equal(TypedView{StorageKind::I64Sentinel, i64, 3}, c));
}

namespace {

// The match element by element, each pair of numbers matched alone: what the
// block roads of whole stores must give.
bool elementwise_match(const Item& a, const Item& b) {
  const Storage& sa = a.as_array().store();
  const Storage& sb = b.as_array().store();
  if (sa.size() != sb.size()) return false;
  for (size_t i = 0; i < sa.size(); i++)
    if (!match(item_at(sa, i), item_at(sb, i))) return false;
  return true;
}

}  // namespace

// Blocks of equal bits are settled at once and the rest by the element rule,
// on random stores past a block with edge values planted in the last one.
TEST(Match, StoreBlocksAgreeWithTheElementRule) {
  // The fixed seed makes each run build the same stores, so a failure can be repeated.
  std::mt19937_64 rng(97);
  const double edges[] = {0.0, -0.0, NaN, -NaN, INF, -INF, 1.0, 1.0 + 4e-15, 1.0 + 4e-14, 5e-324, 1e308};
  // Picks one of the planted values at random: zeros, NaNs and infinities of both signs, numbers
  // just inside and outside the tolerance around 1, the smallest positive double and a very large
  // one.
  const auto edge = [&] { return edges[rng() % std::size(edges)]; };
  const auto near = [&](double x) {
    switch (rng() % 4) {
      case 0: return x * (1 + 4e-15);  // within the tolerance
      case 1: return x * (1 + 4e-13);  // beyond it
      case 2: return edge();
      default: return x;
    }
  };
  for (int round = 0; round < 80; round++) {
    const size_t n = 1 + rng() % 5000;
    // Edge values often, seldom (a round without a number that matches
    // nothing, which would settle every match at once), or never.
    const uint64_t edge_rate = std::array<uint64_t, 3>{8, 4000, 0}[rng() % 3];
    std::vector<double> xs(n);
    std::vector<Complex> zs(n);
    std::vector<uint8_t> bs(n);
    for (size_t i = 0; i < n; i++) {
      // Dividing by 7 gives mostly numbers with a full fraction. With an edge rate of 0 the first
      // test is false, which also keeps the remainder from dividing by zero.
      xs[i] = edge_rate && rng() % edge_rate == 0 ? edge() : double(rng() % 1000) / 7;
      // A NaN part with a zero imaginary part reads as the float NaN, which matches NaN.
      zs[i] = {xs[i], rng() % 3 == 0 || xs[i] != xs[i] ? 0.0 : double(rng() % 100) - 50};
      bs[i] = rng() & 1;
    }
    std::vector<double> ys = xs;
    std::vector<Complex> ws = zs;
    // An integer copy of the booleans. Until it is changed below, each element matches its
    // boolean.
    std::vector<int16_t> is(bs.begin(), bs.end());
    // Changes at a few places, often in the last block alone.
    for (int k = int(rng() % 3); k-- > 0;) {
      // Half of the changes fall among the last 900 elements, or the whole store if it is shorter.
      // The remainder is below n, so the position stays between 0 and n − 1.
      const size_t at = rng() % 2 ? n - 1 - rng() % std::min<size_t>(n, 900) : rng() % n;
      ys[at] = near(ys[at]);
      (rng() % 2 ? ws[at].re : ws[at].im) = near(ws[at].re);
      // The new value is 0, 1 or 2. It may repeat the old one, and 2 matches no boolean.
      is[at] = int16_t(rng() % 3);
    }
    const Item pairs[][2] = {{typed(xs), typed(ys)},
                             {typed(zs), typed(ws)},
                             {bools(bs), typed(is)},
                             {bools(bs), typed<uint8_t>({bs.begin(), bs.end()})}};
    for (const auto& [a, b] : pairs) {
      // The wanted answer is computed and not fixed, because a change may stay within the
      // tolerance or leave the value as it was. Both orders are tested, since the stores of a pair
      // can differ in kind.
      EXPECT_EQ(match(a, b), elementwise_match(a, b)) << kind_name(a) << " " << kind_name(b) << " n=" << n;
      EXPECT_EQ(match(b, a), elementwise_match(b, a)) << kind_name(a) << " " << kind_name(b) << " n=" << n;
      // Itself: a complex number with a NaN part matches nothing, itself included.
      EXPECT_EQ(match(a, a), elementwise_match(a, a)) << kind_name(a) << " n=" << n;
    }
  }
}

TEST(Match, ComplexElementsReadAsTheirItems) {
  // An element whose imaginary part is zero is the float it reads as: NaN
  // matches NaN; any other NaN part matches nothing, not even itself.
  const Item float_nan = typed(std::vector<Complex>{{1, 2}, {NaN, 0}, {NaN, -0.0}});
  const Item nan_part = typed(std::vector<Complex>{{1, 2}, {NaN, 1}});
  const Item nan_imaginary = typed(std::vector<Complex>{{1, 2}, {1, NaN}});
  EXPECT_TRUE(match(float_nan, float_nan));
  // The imaginary parts 2 and 2 + 4e-15 are within the tolerance. The signs of the NaN and of the
  // zero beside it make no difference.
  EXPECT_TRUE(match(float_nan, typed(std::vector<Complex>{{1, 2 + 4e-15}, {NaN, -0.0}, {-NaN, 0}})));
  EXPECT_FALSE(match(nan_part, nan_part));
  EXPECT_FALSE(match(nan_imaginary, nan_imaginary));
  EXPECT_TRUE(match(typed(std::vector<Complex>{{INF, 0}, {INF, 1}}), typed(std::vector<Complex>{{INF, -0.0}, {INF, 1}})));
}

TEST(Match, StoreBlocksLookOncePerBlockAndStopAtTheLook) {
  std::vector<double> xs(100000, 2.5);
  // b gets a copy of the numbers, so the two items have separate stores of equal contents.
  const Item a = typed(xs), b = typed(std::vector<double>(xs));
  Counter counter;
  MatchContext ctx{no_span, counting_poll, &counter};
  EXPECT_TRUE(values_match(a, b, ctx).value());
  // One poll on entry and one for each full block; the integer division drops a last part that is
  // shorter than a block.
  EXPECT_EQ(counter.calls, 1 + int(xs.size() / POLL_BLOCK_ELEMENTS));
  // Fails at the fourth poll, which is the third after entry, so the error has to come out of the
  // walk over the blocks.
  counter = Counter{0, 3};
  auto r = values_match(a, b, ctx);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorCode::Interrupt);
}
