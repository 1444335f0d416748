// A kernel's result of at most BLOCK_ELEMENT_BYTES lives in its array's
// block, a larger one in a buffer of its own; the values and kinds are the
// same either way, and a result in the block grows and is amended as any.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "eval_harness.hpp"
#include "items.hpp"
#include "pervasive/kernel_results.hpp"

namespace kavrel {
namespace {

using namespace kavrel::test;

Item value_of(Session& s, const char* source) {
  RunResult r = run_source(s, source, {});
  EXPECT_FALSE(r.error) << source << ": " << (r.error ? describe_error(*r.error) : "");
  EXPECT_TRUE(r.value && r.value->is(Tag::Array)) << source;
  return r.value && r.value->is(Tag::Array) ? *r.value : Item();
}

TEST(SmallKernelResults, InTheBlockUpToItsBytes) {
  struct Case {
    const char* source;
    StorageKind kind;
    size_t n;
    bool in_block;
    const char* each;  // every element
  };
  // Named operands: a temporary held once may lend its store to the result.
  const Case cases[] = {
      {"X←128⍴1.5 ⋄ X+1", StorageKind::Float, 128, true, "2.5"},
      {"X←129⍴1.5 ⋄ X+1", StorageKind::Float, 129, false, "2.5"},
      // A temporary given up: a small result is still made in its block.
      {"(128⍴1.5)+1", StorageKind::Float, 128, true, "2.5"},
      {"1+(X←128⍴1.5)+1", StorageKind::Float, 128, true, "3.5"},
      {"X←128⍴1.5 ⋄ -X", StorageKind::Float, 128, true, "¯1.5"},
      {"X←129⍴1.5 ⋄ -X", StorageKind::Float, 129, false, "¯1.5"},
      {"X←1024⍴1.5 ⋄ X<2", StorageKind::Boolean, 1024, true, "1"},
      {"X←1025⍴1.5 ⋄ X<2", StorageKind::Boolean, 1025, false, "1"},
      {"X←1024⍴1=1 ⋄ X∧X", StorageKind::Boolean, 1024, true, "1"},
      {"X←1025⍴1=1 ⋄ X∧X", StorageKind::Boolean, 1025, false, "1"},
      {"X←1024⍴'a' ⋄ X='a'", StorageKind::Boolean, 1024, true, "1"},
      {"X←1025⍴'a' ⋄ X='a'", StorageKind::Boolean, 1025, false, "1"},
      {"X←128⍴3000000000ₓ ⋄ X+1ₓ", StorageKind::I64, 128, true, "3000000001ₓ"},
      {"X←129⍴3000000000ₓ ⋄ X+1ₓ", StorageKind::I64, 129, false, "3000000001ₓ"},
      {"X←256⍴100000ₓ ⋄ X+1ₓ", StorageKind::I32, 256, true, "100001ₓ"},
      {"X←257⍴100000ₓ ⋄ X+1ₓ", StorageKind::I32, 257, false, "100001ₓ"},
      {"X←512⍴1000ₓ ⋄ X×3ₓ", StorageKind::I16, 512, true, "3000ₓ"},
      {"X←513⍴1000ₓ ⋄ X×3ₓ", StorageKind::I16, 513, false, "3000ₓ"},
      {"X←1024⍴7ₓ ⋄ X⌊9ₓ", StorageKind::U8, 1024, true, "7ₓ"},
      {"X←1025⍴7ₓ ⋄ X⌊9ₓ", StorageKind::U8, 1025, false, "7ₓ"},
      {"X←64⍴1J1 ⋄ X×2", StorageKind::Complex, 64, true, "2ⱼ2"},
      {"X←65⍴1J1 ⋄ X×2", StorageKind::Complex, 65, false, "2ⱼ2"},
      // Complex products that are all real become floats, 128 of them
      // fitting where only 64 complex numbers would.
      {"X←128⍴0J1 ⋄ X×0J1", StorageKind::Float, 128, true, "¯1"},
      {"X←129⍴0J1 ⋄ X×0J1", StorageKind::Float, 129, false, "¯1"},
  };
  for (const Case& c : cases) {
    auto s = session_new();
    Item v = value_of(*s, c.source);
    if (!v.is(Tag::Array)) continue;
    const Storage& st = v.as_array().store();
    EXPECT_EQ(st.kind(), c.kind) << c.source;
    EXPECT_EQ(st.elements_in_block(), c.in_block) << c.source;
    EXPECT_EQ(value_dims(v).size(), 1u) << c.source;
    ASSERT_EQ(value_count(v), c.n) << c.source;
    for (const Item& e : read_back(v))
      ASSERT_EQ(e.tag() == Tag::Boolean ? std::to_string(e.as_bool()) : describe(e), c.each) << c.source;
  }
}

TEST(SmallKernelResults, GrowAmendAndFallBackAsAnyOther) {
  const Case cases[] = {
      // Amended and grown after a copy was taken: the copy keeps the block.
      {"Z←(4⍴1.5)+1 ⋄ W←Z ⋄ Z.[2]←7 ⋄ Z,←9 ⋄ Z,W", "<2.5 2.5 7 2.5 9 2.5 2.5 2.5 2.5>"},
      {"Z←(32⍴1 0)∧1 ⋄ Z,←1 ⋄ Z.[0]←0 ⋄ (+/Z),≢Z", "<16 33>"},
      // Widened in place beyond the kernel's width.
      {"Z←(3⍴200ₓ)+1ₓ ⋄ Z.[1]←100000ₓ ⋄ Z", "<201ₓ 100000ₓ 201ₓ>"},
      {"Z←(2⍴0J1)×0J1 ⋄ Z,←0J1 ⋄ Z", "<¯1 ¯1 0ⱼ1>"},
      // An element that overflows part-way: the kernel's partial result is
      // dropped and the other road gives the whole value.
      {"X←(10⍴1ₓ),9223372036854775807ₓ ⋄ X+1ₓ", "<2ₓ 2ₓ 2ₓ 2ₓ 2ₓ 2ₓ 2ₓ 2ₓ 2ₓ 2ₓ 9223372036854775808ₓ>"},
      {"X←(40⍴1ₓ),9223372036854775807ₓ ⋄ Y←X+1ₓ ⋄ (+/40↑Y),¯1↑Y", "<80ₓ 9223372036854775808ₓ>"},
  };
  run_cases(cases);
}

// The builders put a small vector, narrowed or not, into the block; the
// size that counts is the stored one.
TEST(SmallKernelResults, BuildersCountTheStoredBytes) {
  auto i64s = [](size_t n, int64_t x) {
    Buf<int64_t> b(n);
    b.fill_n(n, x);
    return b;
  };
  struct Case {
    size_t n;
    int64_t x;
    StorageKind kind;
    bool in_block;
  };
  const Case cases[] = {
      {1024, 7, StorageKind::U8, true},       {1025, 7, StorageKind::U8, false},
      {512, -7, StorageKind::I16, true},      {513, -7, StorageKind::I16, false},
      {128, INT64_MAX, StorageKind::I64, true}, {129, INT64_MAX, StorageKind::I64, false},
  };
  for (const Case& c : cases) {
    KernelResult r = array_from_i64_results_narrowed(Dims{c.n}, i64s(c.n, c.x));
    ASSERT_TRUE(r.has_value());
    const Storage& st = r.value.as_array().store();
    EXPECT_EQ(st.kind(), c.kind) << c.n;
    EXPECT_EQ(st.elements_in_block(), c.in_block) << c.n;
    for (const Item& e : read_back(r.value)) ASSERT_EQ(e.as_int(), c.x) << c.n;
  }
  // A borrowed vector is copied, never kept.
  double room[3] = {1.0, 2.0, 3.0};
  KernelResult f = array_from_f64_results(Dims{3}, Buf<double>::borrowing(room, 3));
  room[1] = 9.0;
  EXPECT_EQ(read_back(f.value)[1].as_f64(), 2.0);
  EXPECT_EQ(array_from_f64_results(Dims{4}, Buf<double>::borrowing(room, 3)).mark, KernelResult::Mark::Failed);
}

}  // namespace
}  // namespace kavrel
