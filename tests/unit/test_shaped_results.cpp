// Results assembled from an optional shape and a stream of elements.
#include <gtest/gtest.h>

#include <functional>

#include "array/cells.hpp"
#include "array/keys.hpp"
#include "array/match.hpp"
#include "array/shaped_results.hpp"
#include "base/utf8.hpp"
#include "items.hpp"

using namespace kavrel;
using namespace kavrel::test;

namespace {

Text T(const char* s) { return make_text(s); }

Buf<int64_t> P(std::initializer_list<int64_t> xs) { return Buf<int64_t>(xs); }

Dims dims_of(const Item& v) {
  std::span<const uint64_t> d = value_dims(v);
  return Dims(d.begin(), d.end());
}

// Joins the elements into UTF-8. The value has to be an array of characters, as the keys read with
// it below are.
std::string text_of(const Item& v) {
  std::string out;
  const Storage& s = v.as_array().store();
  for (size_t i = 0; i < s.size(); i++) append_utf8(out, item_at(s, i).as_char());
  return out;
}

// Tags are compared as well as values, so an integer that came back as a boolean or a float is
// reported whatever items_equal says of the pair. The size check comes first because it ends the
// helper before any index can run past the store.
void expect_elements(const Item& v, const std::vector<Item>& want) {
  const Storage& s = v.as_array().store();
  ASSERT_EQ(s.size(), want.size());
  for (size_t i = 0; i < want.size(); i++) {
    Item got = item_at(s, i);
    EXPECT_EQ(got.tag(), want[i].tag()) << "at " << i;
    EXPECT_TRUE(items_equal(got, want[i])) << "at " << i;
  }
}

using Assembler = std::function<KindResult<Item>(std::optional<Shape>, std::vector<Item>)>;

// Every assembler fed the same integers, so the shared rules are checked once for all.
std::vector<std::pair<const char*, Assembler>> assemblers() {
  // The assemblers that take positions want plain integers, so the shared items are unpacked for
  // them.
  auto positions = [](const std::vector<Item>& xs) {
    Buf<int64_t> b;
    for (const Item& x : xs) b.push_back(x.as_int());
    return b;
  };
  // Holds 10 to 15 at offsets 0 to 5, so that a path can give back the integer it was made from.
  // It is static because the paths assembler uses it without a capture, after this function has
  // returned.
  static const Item root = vec({I(10), I(11), I(12), I(13), I(14), I(15)});
  return {
      {"pick", [](auto s, auto xs) { return array_pick_assemble(std::move(s), std::move(xs), vec({I(1)})); }},
      {"paths",
       [](auto s, auto xs) {
         std::vector<std::vector<uint64_t>> paths;
         // For 12 the path is the single step 2, and root holds 12 there.
         for (const Item& x : xs) paths.push_back({uint64_t(x.as_int() - 10)});
         return array_paths_assemble(std::move(s), paths, root, vec({I(1)}));
       }},
      {"index keys",
       [positions](auto s, auto xs) {
         // The value searched here has no keys, so each position comes back as itself and the same
         // expectations hold.
         return array_index_keys_assemble(std::move(s), positions(xs), I(0), I(0));
       }},
      {"index positions",
       [positions](auto s, auto xs) { return array_index_positions_assemble(std::move(s), positions(xs), 100); }},
  };
}

std::vector<Item> ints(std::initializer_list<int64_t> xs) {
  std::vector<Item> out;
  for (int64_t x : xs) out.push_back(I(x));
  return out;
}

}  // namespace

TEST(Assemble, ScalarAndShapeRulesShared) {
  // Missing dims and empty dims are different cases: the first asks for the bare element, the
  // second for an array of rank 0. A missing error means the call must succeed.
  struct Case {
    const char* what;
    std::optional<Dims> dims;
    std::vector<Item> elements;
    std::optional<ErrorKind> error;
  };
  // Rank 129 uses dims of 1, whose product matches the one element, so only the rank can be at
  // fault. In the last case 2^32 times 2^32 is already 2^64, which would wrap to 0 in 64 bits, so
  // the product has to be checked for overflow.
  std::vector<Case> cases{
      {"no shape, one element", std::nullopt, ints({12}), std::nullopt},
      {"no shape, none", std::nullopt, {}, ErrorKind(ErrorCode::Length)},
      {"no shape, two", std::nullopt, ints({11, 12}), ErrorKind(ErrorCode::Length)},
      {"2 by 3 with 5", Dims{2, 3}, ints({10, 11, 12, 13, 14}), ErrorKind(ErrorCode::Length)},
      {"2 by 3 with 6", Dims{2, 3}, ints({10, 11, 12, 13, 14, 15}), std::nullopt},
      {"[0] with one", Dims{0}, ints({12}), ErrorKind(ErrorCode::Length)},
      {"rank 0 with one", Dims{}, ints({12}), std::nullopt},
      {"rank 129", Dims(129, 1), ints({12}), ErrorKind(ErrorCode::Limit)},
      {"product beyond 64 bits", Dims{1ull << 32, 1ull << 32, 2}, ints({12}), ErrorKind(ErrorCode::Limit)},
  };
  for (auto& [name, assemble] : assemblers()) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(name) + ": " + c.what);
      // The shape is moved into the call, so each assembler gets a fresh one.
      std::optional<Shape> shape;
      if (c.dims) shape.emplace(*c.dims);
      KindResult<Item> r = assemble(std::move(shape), c.elements);
      if (c.error) {
        ASSERT_FALSE(r.has_value());
        // The position assemblers report every failure of the array as LENGTH.
        bool positions = std::string_view(name).ends_with("positions") && c.dims;
        // With rank 129, for example, pick, paths and index keys must give LIMIT, while index
        // positions must give LENGTH. Without dims the table's own error holds for all four.
        EXPECT_EQ(r.error(), positions ? ErrorKind(ErrorCode::Length) : *c.error);
        continue;
      }
      ASSERT_TRUE(r.has_value());
      if (!c.dims) {
        EXPECT_TRUE(items_equal(*r, I(12)));  // the element itself, not an array
        continue;
      }
      // A rank 0 result passes through here as well: it is an array with no dims and one element,
      // unlike the bare element above.
      EXPECT_EQ(dims_of(*r), *c.dims);
      expect_elements(*r, c.elements);
    }
  }
}

TEST(Assemble, EmptyResultsAndAxisInformation) {
  Item chars = vec({C('a')});
  // The dims 0 3 multiply to 0, so no elements is the right count. With nothing to show the kind,
  // the fill follows the last argument, and characters give a blank.
  Item e = array_pick_assemble(Shape(Dims{0, 3}), {}, chars).value();
  EXPECT_EQ(dims_of(e), (Dims{0, 3}));
  EXPECT_TRUE(items_equal(fill_item(e), C(' ')));
  // Here the last argument supplies the fill, not the value searched, which is a number.
  Item k = array_index_keys_assemble(Shape(Dims{0}), {}, I(0), C(' ')).value();
  EXPECT_TRUE(items_equal(fill_item(k), C(' ')));

  // Names and keys travel inside the shape, so each assembler must hand them on to the array it
  // builds.
  for (auto& [name, assemble] : assemblers()) {
    SCOPED_TRACE(name);
    Shape s = shape_set_axis_names(Shape(Dims{2}), {T("n")});
    s = shape_set_axis_keys(std::move(s), {axis_keys_new({T("p"), T("q")}).value()}).value();
    Item r = assemble(std::move(s), ints({10, 11})).value();
    // Checked with an assert because the lines after it read through the pointer.
    const AxisInfo* info = r.as_array().axis_info();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->names[0]->text, "n");
    // Looks up q by its text, so this also shows that the key index came through, with q at
    // position 1.
    EXPECT_EQ(info->keys[0]->index.find("q"), 1u);
  }
}

TEST(Assemble, ElementsKeepTheirKinds) {
  // Items of one numeric kind are gathered into a plain store rather than kept as separate items.
  Item ip = array_pick_assemble(Shape(Dims{2}), ints({1, 2}), I(0)).value();
  EXPECT_FALSE(ip.as_array().store().is_mixed());
  // The 1 must not be turned into 1.0 to share a store with 2.5, so the result stays mixed and
  // each element keeps its tag.
  Item mf = array_pick_assemble(Shape(Dims{2}), {I(1), F(2.5)}, I(0)).value();
  EXPECT_TRUE(mf.as_array().store().is_mixed());
  expect_elements(mf, {I(1), F(2.5)});
  // A boolean is not a number here: true beside 2 must not come back as 1.
  Item mb = array_pick_assemble(Shape(Dims{2}), {B(true), I(2)}, I(0)).value();
  expect_elements(mb, {B(true), I(2)});

  // A plain integer at a sentinel value beside an infinity stays exact.
  Item s = array_pick_assemble(Shape(Dims{2}), {I(INT64_MAX), F(INF)}, I(0)).value();
  expect_elements(s, {I(INT64_MAX), F(INF)});
}

TEST(Assemble, PathsReachNestedItems) {
  Item inner = vec({C('x'), C('y')});
  Item root = mixed({I(5), inner});
  // Path (1 0) enters item 1 and reads x. Path (0 0) reaches the unit 5 and then steps to 0 inside
  // it, which stays on the 5. The empty path names root itself.
  std::vector<std::vector<uint64_t>> paths{{1, 0}, {0}, {1, 1}, {0, 0}, {}};
  // Only four paths go in, to match Dims{4}. The empty one is read on its own below.
  Item r = array_paths_assemble(Shape(Dims{4}), std::span(paths).first(4), root, I(0)).value();
  expect_elements(r, {C('x'), I(5), C('y'), I(5)});
  EXPECT_TRUE(items_equal(item_at_path(root, paths[4]), root));
  // A unit can be entered with step 0 more than once and still gives itself.
  EXPECT_TRUE(items_equal(item_at_path(I(3), std::vector<uint64_t>{0, 0}), I(3)));
}

TEST(Assemble, KeyedPositionsGiveKeysWherePresent) {
  // The empty Text in the middle marks a position without a key, so position 1 comes back as the
  // number 1 between the texts x and z.
  Item searched = value_set_axis_keys(vec({I(7), I(8), I(9)}), {axis_keys_new({T("x"), Text(), T("z")}).value()}).value();
  Item k = array_index_keys_assemble(Shape(Dims{4}), P({0, 1, 2, 3}), searched, I(0)).value();
  const Storage& ks = k.as_array().store();
  EXPECT_EQ(text_of(item_at(ks, 0)), "x");
  EXPECT_TRUE(items_equal(item_at(ks, 1), I(1)));
  EXPECT_EQ(text_of(item_at(ks, 2)), "z");
  EXPECT_TRUE(items_equal(item_at(ks, 3), I(3)));  // one past the end: not found
  // Without a shape the single key is returned as the text itself, not as an array holding it.
  Item one = array_index_keys_assemble(std::nullopt, P({2}), searched, I(0)).value();
  EXPECT_EQ(text_of(one), "z");
}

TEST(Assemble, PositionWidthFollowsTheBound) {
  struct Case {
    uint64_t bound;
    StorageKind kind;
  };
  // The bound is one past the largest position, so the width changes just after a power of two:
  // bound 256 has top position 255 and fits U8, while 257 has 256 and needs I16. Likewise 32768
  // still fits I16, with top 32767.
  std::vector<Case> cases{{1, StorageKind::U8},         {256, StorageKind::U8},
                          {257, StorageKind::I16},      {32768, StorageKind::I16},
                          {32769, StorageKind::I32},    {2147483648ull, StorageKind::I32},
                          {2147483649ull, StorageKind::I64}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bound);
    int64_t top = int64_t(c.bound - 1);
    Item ix = array_index_positions_assemble(Shape(Dims{2}), P({0, top}), c.bound).value();
    EXPECT_EQ(ix.as_array().store().kind(), c.kind);
    expect_elements(ix, {I(0), I(top)});
    // The top position can be the largest value its width holds, such as 32767 in I16. It is still
    // an ordinary position, so the store must not be marked as holding sentinels.
    EXPECT_FALSE(ix.as_array().store().sentinels());
  }
  // The shape asks for two billion positions and none are given, which is a mismatch of length.
  EXPECT_EQ(array_index_positions_assemble(Shape(Dims{2000000000}), P({}), 3).error(), ErrorKind(ErrorCode::Length));

  Buf<int64_t> wide = P({255, 256, 70000, 65535});
  Buf<uint8_t> u8 = positions_to_u8s(wide);
  EXPECT_EQ(u8[0], 255);
  EXPECT_EQ(u8[1], 0);  // low bits only: the caller chose the width
  Buf<int16_t> i16 = positions_to_i16s(wide);
  EXPECT_EQ(i16[1], 256);
  // 70000 keeps its low 16 bits, 70000 - 65536 = 4464.
  EXPECT_EQ(i16[2], int16_t(uint16_t(70000)));
  Buf<int32_t> i32 = positions_to_i32s(wide);
  // 32 bits hold 70000 whole, so nothing is lost at this width.
  EXPECT_EQ(i32[2], 70000);
}
