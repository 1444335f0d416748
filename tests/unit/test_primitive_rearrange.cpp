// Take, drop, reverse, rotate, replicate, partition and split: the stores they
// fill, the paths the language cannot reach (expand, axes beyond the rank) and
// their polling.
#include "array/rebuild.hpp"
#include "primitive/dispatch.hpp"
#include "primitive/primitives.hpp"
#include "primitive/structural.hpp"
#include "structural_fixture.hpp"
#include "symbols/enums.hpp"

namespace kavrel {
namespace {

using namespace structural_test;

// Results keep the store kind of their source: typed stores go through the
// typed kernels, with the kind's own zero as the fill.
TEST_F(Structural, RearrangingKeepsTheStoreKind) {
  const Case cases[] = {
      {"4↑⍳3ₓ", "u8 <0ₓ 1ₓ 2ₓ 0ₓ>"},
      {"¯2↑1 0 1=1", "bool <$f $t>"},
      {"3↑\"ab\"", "char <'a' 'b' ' '>"},
      {"2↑1j2 3", "c64 <1ⱼ2 3>"},
      {"¯3↑1 ∞", "f64 <0 1 ∞>"},
      {"1↓⍳3ₓ", "u8 <1ₓ 2ₓ>"},
      {"⌽⍳3ₓ", "u8 <2ₓ 1ₓ 0ₓ>"},
      {"⌽2 2⍴⍳300ₓ", "i16 2,2,:<1ₓ 0ₓ 3ₓ 2ₓ>"},
      {"⌽\"abc\"", "char <'c' 'b' 'a'>"},
      {"1⌽1 0 0=1", "bool <$f $f $t>"},
      {"1 2⌽2 2⍴⍳4ₓ", "u8 2,2,:<1ₓ 0ₓ 2ₓ 3ₓ>"},
      {"2#⍳2ₓ", "u8 <0ₓ 0ₓ 1ₓ 1ₓ>"},
      {"1 0 1#\"abc\"", "char <'a' 'c'>"},
      {"(1 0 1=1)#⍳3ₓ", "u8 <0ₓ 2ₓ>"},
      {"1 ¯1#⍳2ₓ", "u8 <0ₓ 0ₓ>"},
      {"2↑1 'a'", "mixed <1 'a'>"},
      {"3↑1 'a'", "mixed <1 'a' 0>"},
  };
  run_cases(cases);
}

// One cell along the axis serves every count: repeated where a count is
// positive, a fill where it is negative, in the cell's own store.
TEST_F(Structural, ReplicatingOneCell) {
  const Case cases[] = {
      {"2 ¯1 1#5ₓ", "u8 <5ₓ 5ₓ 0ₓ 5ₓ>"},
      {"1 0 ¯2#\"a\"", "char <'a' ' ' ' '>"},
      {"¯1 2#⊂1 2", "mixed <f64 <0 0> f64 <1 2> f64 <1 2>>"},
      {"2 ¯1#1 2⍴7 'x'", "mixed 3,2,:<7 'x' 7 'x' 0 0>"},
      {"1 ¯1 2#1 2⍴⍳2ₓ", "u8 4,2,:<0ₓ 1ₓ 0ₓ 0ₓ 0ₓ 1ₓ 0ₓ 1ₓ>"},
      {"0 0#5", "f64 <>"},
      {"¯2 ¯1#'q'", "char <' ' ' ' ' '>"},
  };
  run_cases(cases);
  // Along a later axis, each leading cell repeats its own.
  EXPECT_EQ(describe(primitive_replicate(eval("2 ¯1"), eval("2 1⍴⍳2ₓ"), 1, false, ctx())), "u8 2,3,:<0ₓ 0ₓ 0ₓ 1ₓ 1ₓ 0ₓ>");
  EXPECT_EQ(describe(primitive_replicate(eval("1 2"), eval("2 1⍴⍳2ₓ"), 1, false, ctx())), "u8 2,3,:<0ₓ 0ₓ 0ₓ 1ₓ 1ₓ 1ₓ>");
}

TEST_F(Structural, ExpandUndoesReplicate) {
  const Case cases[] = {
      {"1 0 1|10 20", "f64 <10 0 20>"},
      {"2 1|10 10 20", "f64 <10 20>"},
      {"1 ¯2 1|10 0 0 30", "f64 <10 0 30>"},
      {"1 0 1|5", "f64 <5 0 5>"},
      {"2|1 1 2 2", "f64 <1 2>"},
      {"0|⍬", "f64 <0>"},
      {"¯1|⍳2ₓ", "u8 <0ₓ 0ₓ>"},
      {"1 0 1|2 2⍴⍳4ₓ", "u8 3,2,:<0ₓ 1ₓ 0ₓ 0ₓ 2ₓ 3ₓ>"},
      {"2|1 2 3", "DOMAIN one count must divide the number of cells to invert"},
      {"0|1 2 3", "DOMAIN one count must divide the number of cells to invert"},
      {"1 1|1 2 3", "LENGTH replication counts must use every cell to invert"},
  };
  for (const Case& c : cases) {
    const std::string_view text(c.source);
    const size_t bar = text.find('|');
    const Item counts = eval(text.substr(0, bar));
    const Item data = eval(text.substr(bar + 1));
    EXPECT_EQ(describe(primitive_replicate(counts, data, std::nullopt, true, ctx())), c.expected) << c.source;
  }
  // Along the last axis, keys survive an expand only where no cell is invented.
  const Item m = keyed("2 2⍴⍳4", {{}, {"a", "b"}});
  Result<Item> same = primitive_replicate(eval("1 1"), m, 1, true, ctx());
  ASSERT_TRUE(same);
  EXPECT_EQ(keys_text(*same, 1), "a b");
  EXPECT_EQ(describe(primitive_replicate(eval("1 0 1"), m, 1, true, ctx())),
            "DOMAIN replication repeats or invents axis keys");
}

// An axis the argument lacks reaches a primitive only through a direct call.
TEST_F(Structural, AxesBeyondTheRank) {
  const std::optional<Item> one = Item::integer(1);
  EXPECT_EQ(describe(apply_primitive(prim::replicate, one, eval("1 2 3"), 1, ctx())),
            "DOMAIN invalid replication axis");
  EXPECT_EQ(describe(apply_primitive(prim::reverse, std::nullopt, eval("1 2 3"), 1, ctx())),
            "DOMAIN axis is outside array rank");
  EXPECT_EQ(describe(primitive_rotate(std::nullopt, Item::integer(5), 1, ctx())), "DOMAIN axis is outside array rank");
  EXPECT_EQ(describe(apply_primitive(prim::take, one, eval("1 2 3"), 1, ctx())), "DOMAIN axis is outside array rank");
  EXPECT_EQ(describe(apply_primitive(prim::enclose, one, eval("1 2 3"), 1, ctx())), "RANK invalid partition axis");
  EXPECT_EQ(describe(primitive_split(eval("2 3⍴⍳6"), 2, ctx())), "DOMAIN split axis is outside array rank");
  // The scalar's one axis of length 1 serves axis 0.
  EXPECT_EQ(describe(primitive_rotate(one, Item::integer(5), 0, ctx())), "5ₓ");
}

// A result keeps the renderer of its argument exactly when it keeps the rank.
TEST_F(Structural, RendererFollowsTheRank) {
  const Item v = value_axis_info_update(eval("10 20 30"), function("⊢")).value();
  auto renderer = [](const Result<Item>& r) {
    const AxisInfo* info = r && r->is(Tag::Array) ? r->as_array().axis_info() : nullptr;
    return info && info->renderer;
  };
  EXPECT_TRUE(renderer(primitive_replicate(eval("1 0 1"), v, std::nullopt, false, ctx())));
  EXPECT_TRUE(renderer(primitive_replicate(eval("2"), v, std::nullopt, false, ctx())));
  EXPECT_TRUE(renderer(primitive_rotate(std::nullopt, v, 0, ctx())));
  EXPECT_TRUE(renderer(primitive_take_drop(true, eval("5"), v, std::nullopt, ctx())));
  EXPECT_FALSE(renderer(primitive_take_drop(true, eval("2 2"), eval("5"), std::nullopt, ctx())));
  EXPECT_FALSE(renderer(primitive_windows(eval("2"), v, ctx())));
  EXPECT_TRUE(carry_axis_extra(Dims{7}, v).axis_info);
  EXPECT_FALSE(carry_axis_extra(Dims{7, 1}, v).axis_info);
  EXPECT_FALSE(carry_axis_extra(Dims{}, Item::integer(5)).axis_info);
}

// Long replications look for an interrupt between blocks, not only on entry.
TEST_F(Structural, ReplicatePollsBetweenBlocks) {
  session->control.interrupt->store(true);
  session->control.countdown = 3;  // the entry's checks pass; a later block's does not
  Result<Item> r = primitive_replicate(Item::integer(3000000), Item::integer(1), std::nullopt, false, ctx());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorCode::Interrupt);
  session->control.interrupt->store(false);
}

}  // namespace
}  // namespace kavrel
