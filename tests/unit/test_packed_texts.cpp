// A list of texts held in one block: its items are made once, on the first
// read, one vector for each distinct text, and the list behaves as any list
// of them after.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <thread>

#include "array/array.hpp"
#include "array/match.hpp"
#include "array/packed_texts.hpp"
#include "items.hpp"
#include "eval/session.hpp"
#include "keyed/keyed.hpp"

using namespace kavrel;
using namespace kavrel::test;

namespace {

PackedTexts::Part part_of(std::vector<std::string> texts, std::vector<uint32_t> rows) {
  PackedTexts::Part p;
  for (const std::string& t : texts) {
    p.bytes.append(t.data(), t.data() + t.size());
    p.ends.push(p.bytes.size());
  }
  for (uint32_t r : rows) p.rows.push_back(r);
  return p;
}

// Two parts that repeat a text in each and across them, with empty rows.
Item two_parts() {
  auto packed = std::make_unique<PackedTexts>();
  packed->parts.push_back(part_of({"ab", "é", "ab"}, {1, 0, 2, 3, 1}));
  packed->parts.push_back(part_of({"zz", "ab", ""}, {2, 1, 0, 3}));
  return array_item_new(Dims{9}, Storage::packed(std::move(packed)));
}

const char* const TWO_PARTS_ROWS[] = {"ab", "", "é", "ab", "ab", "ab", "zz", "", ""};

Item texts_of(std::initializer_list<const char*> texts) {
  std::vector<Item> items;
  for (const char* t : texts) items.push_back(text_to_char_vector(t));
  return array_from_items(Dims{texts.size()}, std::move(items)).value();
}

TEST(PackedTexts, ItemsAreMadeOnceOneVectorForEachDistinctText) {
  const Item list = two_parts();
  const Storage& s = list.as_array().store();
  ASSERT_NE(s.packed_texts(), nullptr);
  EXPECT_EQ(list.as_array().count(), 9u);
  EXPECT_FALSE(s.packed_texts()->items_made()) << "counting makes no item";
  EXPECT_TRUE(s.items_made().empty());

  const std::span<const Item> items = s.items();
  ASSERT_EQ(items.size(), 9u);
  for (size_t i = 0; i < 9; ++i) {
    EXPECT_TRUE(items_identical(items[i], text_to_char_vector(TWO_PARTS_ROWS[i]))) << i;
  }
  // Equal texts share one vector, whichever part they came from, and each
  // row holds one count of it.
  const Array* ab = &items[0].as_array();
  for (size_t i : {3, 4, 5}) EXPECT_EQ(&items[i].as_array(), ab) << i;
  EXPECT_EQ(ab->refs.load(), 4u);
  EXPECT_EQ(&items[1].as_array(), &items[7].as_array());
  EXPECT_EQ(&items[7].as_array(), &items[8].as_array());
  EXPECT_EQ(s.items().data(), items.data()) << "made once";
  EXPECT_EQ(s.items_made().data(), items.data());
  EXPECT_TRUE(items_identical(list, texts_of({"ab", "", "é", "ab", "ab", "ab", "zz", "", ""})));
}

TEST(PackedTexts, ThreadsReadingFirstAtOnceShareOneMaking) {
  for (int round = 0; round < 20; ++round) {
    const Item list = two_parts();
    const Storage& s = list.as_array().store();
    std::vector<const Item*> seen(8);
    std::vector<std::thread> readers;
    for (size_t t = 0; t < seen.size(); ++t) readers.emplace_back([&, t] { seen[t] = s.items().data(); });
    for (std::thread& r : readers) r.join();
    for (const Item* p : seen) EXPECT_EQ(p, seen[0]);
    EXPECT_EQ(s.items()[0].as_array().refs.load(), 4u);
  }
}

// Held alone, the list becomes one of items of its own to change; moved,
// it stays packed; dropped unread, it frees what it holds.
TEST(PackedTexts, ChangedMovedAndDropped) {
  Item list = two_parts();
  Array& a = array_private(list);
  std::vector<Item>& own = a.store_to_change().items();
  EXPECT_EQ(a.store().packed_texts(), nullptr);
  own[1] = text_to_char_vector("new");
  EXPECT_TRUE(items_identical(list, texts_of({"ab", "new", "é", "ab", "ab", "ab", "zz", "", ""})));

  Item shared = two_parts();
  const Item other = shared;
  array_private(shared).store_to_change().items()[0] = text_to_char_vector("x");
  EXPECT_TRUE(items_identical(other, texts_of({"ab", "", "é", "ab", "ab", "ab", "zz", "", ""})))
      << "a list held twice is copied before it changes";

  Storage moved = Storage::packed(std::make_unique<PackedTexts>());
  {
    auto packed = std::make_unique<PackedTexts>();
    packed->parts.push_back(part_of({"q"}, {1, 1}));
    Storage from = Storage::packed(std::move(packed));
    moved = std::move(from);
    EXPECT_EQ(from.size(), 0u);
    EXPECT_EQ(from.packed_texts(), nullptr);
  }
  ASSERT_NE(moved.packed_texts(), nullptr);
  EXPECT_EQ(moved.size(), 2u);
  EXPECT_FALSE(moved.packed_texts()->items_made());
  EXPECT_EQ(&moved.items()[0].as_array(), &moved.items()[1].as_array());

  const Item unread = two_parts();
  (void)unread;
}

// Enough texts and rows for helper threads: parts of many texts, one of
// empty rows alone, texts repeated within and across parts.
TEST(PackedTexts, ManyPartsMadeOnHelpersAgree) {
  auto packed = std::make_unique<PackedTexts>();
  std::vector<std::string> want;
  for (int k = 0; k < 5; ++k) {
    std::vector<std::string> texts;
    std::vector<uint32_t> rows;
    if (k != 2)
      for (int i = 0; i < 30000; ++i) texts.push_back("t" + std::to_string((i * 7 + k * 1000) % 41000) + "é");
    for (int i = 0; i < 40000; ++i) {
      const uint32_t r = texts.empty() || i % 11 == 0 ? 0 : uint32_t(1 + (i * 13) % texts.size());
      rows.push_back(r);
      want.push_back(r ? texts[r - 1] : "");
    }
    packed->parts.push_back(part_of(texts, rows));
  }
  const Item list = array_item_new(Dims{want.size()}, Storage::packed(std::move(packed)));
  const std::span<const Item> items = list.as_array().store().items();
  ASSERT_EQ(items.size(), want.size());
  std::map<std::string, const Array*> vector_of;
  std::map<const Array*, uint32_t> rows_of;
  for (size_t i = 0; i < items.size(); ++i) {
    const Array& a = items[i].as_array();
    ASSERT_TRUE(items_identical(items[i], text_to_char_vector(want[i]))) << i;
    auto [at, fresh] = vector_of.emplace(want[i], &a);
    ASSERT_EQ(at->second, &a) << "one vector for " << want[i];
    ++rows_of[&a];
  }
  for (auto [a, rows] : rows_of) EXPECT_EQ(a->refs.load(), rows);
}

// Take, drop, reverse, rotate and catenation of packed lists give packed
// lists, whose parts keep a source part's texts where a run reads many of
// them and copy the few otherwise, and which read as the same functions of
// the lists' items do.
TEST(PackedTexts, StructuralFunctionsKeepTheListPacked) {
  auto packed = std::make_unique<PackedTexts>();
  std::vector<std::string> want;
  for (int k = 0; k < 3; ++k) {
    std::vector<std::string> texts;
    std::vector<uint32_t> rows;
    for (int i = 0; i < 30; ++i) texts.push_back(std::string(1 + i % 3, char('a' + k)) + std::to_string(i));
    for (int i = 0; i < 40; ++i) {
      const uint32_t r = i % 9 == 0 ? 0 : uint32_t(1 + (i * 7) % texts.size());
      rows.push_back(r);
      want.push_back(r ? texts[r - 1] : "");
    }
    packed->parts.push_back(part_of(texts, rows));
  }
  const Item list = array_item_new(Dims{want.size()}, Storage::packed(std::move(packed)));
  std::vector<Item> items;
  for (const std::string& t : want) items.push_back(text_to_char_vector(t));
  const Item made = array_from_items(Dims{want.size()}, std::move(items)).value();
  auto s = session_new();
  const auto run = [&](const std::string& code, const Item& x) {
    EXPECT_TRUE(session_assign_name(*s, "x", x));
    RunResult r = run_source(*s, code, RunOptions{});
    EXPECT_FALSE(r.error) << code << ": " << (r.error ? r.error->message : "");
    return r.value ? *r.value : Item::integer(0);
  };
  for (const char* code : {"⌽x", "3↑x", "¯3↑x", "100↑x", "¯100↑x", "5↓x", "¯5↓x", "45↓x", "¯45↓x", "1⌽x", "¯1⌽x",
                           "41⌽x", "80⌽x", "x,x", "(20↑x),x", "x,⌽x", "(3↓⌽x),20↑x"}) {
    const Item packed_result = run(code, list), items_result = run(code, made);
    const PackedTexts* p = packed_result.as_array().store().packed_texts();
    ASSERT_NE(p, nullptr) << code;
    EXPECT_FALSE(p->items_made()) << code;
    EXPECT_TRUE(items_identical(packed_result, items_result)) << code;
  }
  EXPECT_FALSE(list.as_array().store().packed_texts()->items_made()) << "the source's items are not made";
}

TEST(TextEnds, PastEachFourGiB) {
  const uint64_t G4 = uint64_t(1) << 32;
  TextEnds ends;
  const uint64_t pushed[] = {10, 10, G4 - 1, G4 + 5, G4 + 9, 2 * G4 + 1, 3 * G4 + 2};
  for (uint64_t e : pushed) ends.push(e);
  ASSERT_EQ(ends.size(), std::size(pushed));
  for (size_t i = 0; i < ends.size(); ++i) {
    EXPECT_EQ(ends.end(i), pushed[i]) << i;
    EXPECT_EQ(ends.start(i), i ? pushed[i - 1] : 0) << i;
  }
}

}  // namespace
