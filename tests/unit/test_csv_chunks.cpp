#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "array/match.hpp"
#include "csv/csv.hpp"
#include "call_fixture.hpp"
#include "files/bytes.hpp"
#include "keyed/keyed.hpp"

namespace kavrel {
namespace {

using Fixture = CallFixture;

// The whole text in one chunk on the calling thread: what every cutting of
// it into chunks on helper threads must give.
constexpr CsvChunking WHOLE{SIZE_MAX, SIZE_MAX};

std::string outcome(const Result<Item>& r) {
  if (!r) return error_message(r.error());
  std::string out = describe(*r);
  // The stores of the columns too: a column typed apart by its chunks would show here.
  for (size_t j = 0; j < value_count(*r); ++j)
    out += std::string(" ") + std::string(kind_name(value_ravel_item(*r, j)));
  return out;
}

void expect_cuttings_agree(Fixture& f, const std::optional<Item>& options, const Item& text, const std::string& shown) {
  const Result<Item> whole = read_csv(options, text, WHOLE, f.ctx);
  for (size_t chunk : {size_t(1), size_t(5), size_t(40), size_t(300)}) {
    const Result<Item> cut = read_csv(options, text, CsvChunking{chunk, 0}, f.ctx);
    ASSERT_EQ(outcome(cut), outcome(whole)) << "chunks of " << chunk << " bytes in " << shown;
    if (whole) {
      EXPECT_TRUE(items_identical(*cut, *whole)) << "chunks of " << chunk << " bytes in " << shown;
    }
  }
}

// Cells of each kind of column: the typed roads, the cells that change a
// column's kind, those that send it to the general rule, quoted texts with
// separators, quotes and line ends inside, and missing cells.
const std::vector<std::vector<std::string>> FLAVOURS = {
    {"0", "255", "-1", "70000", "2147483648", "\"7\""},
    {"1.5", "-0.0", "2.5e-3", "inf", "nan", ".5"},
    {"0", "1.5", "9007199254740993"},
    {"1", "", "NA", "9223372036854775807", "-9223372036854775808"},
    {"1.5", "", "99999999999999999999"},
    {"x", "\"a,b\"", "\"q\"\"r\"", "\"line\nbreak\"", "\"cr\r\nlf\"", "é€", "", "NA"},
    {"", "NA"},
    {"1", "2", "3", "x"},
};

TEST(CsvChunks, EveryCuttingReadsAsTheWhole) {
  Fixture f;
  std::mt19937 rng(7);
  auto pick = [&](size_t n) { return size_t(rng() % n); };
  const std::vector<std::string> option_sources = {
      "\"\"", "[\"missing\":\"NA\"]", "[\"missing\":\"NA\" \"fill\":0ₓ]", "[\"header\":0]",
      "[\"numeric_columns\":0]", "[\"text_columns\":¯1 \"fill\":(÷0)]"};
  for (int round = 0; round < 300; ++round) {
    const size_t width = 1 + pick(4), rows = pick(4) == 0 ? pick(4) : pick(120);
    std::vector<size_t> flavours;
    for (size_t j = 0; j < width; ++j) flavours.push_back(pick(FLAVOURS.size()));
    std::string text;
    for (size_t j = 0; j < width; ++j) text += (j ? "," : "") + std::string("c") + std::to_string(j);
    text += "\n";
    for (size_t i = 0; i < rows; ++i) {
      // Now and then a record of another width, or blank lines between records.
      const size_t cells = pick(150) == 0 ? width + 1 : width;
      std::string record;
      for (size_t j = 0; j < cells; ++j) {
        const std::vector<std::string>& pool = FLAVOURS[flavours[std::min(j, width - 1)]];
        record += (j ? "," : "") + pool[pick(pool.size())];
      }
      // A record of one empty cell would be a blank line.
      if (record.empty()) record = "NA";
      text += record + (pick(3) == 0 ? "\r\n" : pick(20) == 0 ? "\n\n" : "\n");
    }
    if (pick(4) == 0 && !text.empty()) text.pop_back();
    const std::string& source = option_sources[pick(option_sources.size())];
    const Item options = f.value(source.c_str());
    ASSERT_FALSE(testing::Test::HasFatalFailure());
    expect_cuttings_agree(f, options, text_to_char_vector(text), source + " " + text);
    if (testing::Test::HasFatalFailure()) return;
  }
}

// Bytes are found UTF-8 chunk by chunk, and the first fault is told,
// before any fault of the records; a fault past the records' first chunk
// too.
TEST(CsvChunks, TheFirstUtf8FaultIsTold) {
  Fixture f;
  std::string text = "a,b\n";
  for (int i = 0; i < 200; ++i) text += std::to_string(i) + ",x\n";
  for (size_t at : {size_t(1), size_t(6), text.size() / 2, text.size() - 2}) {
    std::string bad = text;
    bad[at] = char(0xC3);
    // A record of another width after the fault, which must not be told first.
    bad += "1,2,3\n";
    const Result<Item> whole = read_csv(std::nullopt, bytes_to_value(bytes_of_text(bad)).value(), WHOLE, f.ctx);
    ASSERT_FALSE(whole);
    EXPECT_EQ(whole.error().message, "CSV invalid UTF-8 sequence at byte " + std::to_string(at));
    expect_cuttings_agree(f, std::nullopt, bytes_to_value(bytes_of_text(bad)).value(), "fault at " + std::to_string(at));
  }
  // A sequence cut by the text's end.
  expect_cuttings_agree(f, std::nullopt, bytes_to_value(bytes_of_text(text + "\xE2\x82")).value(), "an open sequence");
}

// Quoted fields with line ends inside, long enough to pass several chunks:
// the chunks that start inside them are read again from where their record
// ends, and the records' numbers and lines in an error count every line.
TEST(CsvChunks, RecordsAcrossChunks) {
  Fixture f;
  std::string text = "k,v\n";
  for (int i = 0; i < 60; ++i) {
    text += std::to_string(i) + ",\"";
    for (int l = 0; l < i % 7; ++l) text += "line " + std::to_string(l) + "\n\r\n";
    text += "\"\n";
  }
  expect_cuttings_agree(f, std::nullopt, text_to_char_vector(text), "long quoted fields");
  const Item wrong = text_to_char_vector(text + "1,2,3\n");
  expect_cuttings_agree(f, std::nullopt, wrong, "long quoted fields, then a record of another width");
  const Result<Item> r = read_csv(std::nullopt, wrong, WHOLE, f.ctx);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message,
            "CSV CSV error: record 61 (line: 410, byte: " + std::to_string(text.size()) +
                "): found record with 3 fields, but the previous record has 2 fields");
}

// A column of mostly distinct texts is not looked through chunk by chunk:
// its repeats, in one chunk or across chunks, share one vector all the same.
TEST(CsvChunks, RepeatsAmongDistinctTexts) {
  Fixture f;
  std::mt19937 rng(3);
  std::string text = "a,b\n";
  for (int i = 0; i < 30000; ++i)
    text += "u" + std::to_string(rng() % 40000) + "," + (rng() % 9 == 0 ? "" : "v" + std::to_string(i)) + "\n";
  const Item whole = read_csv(std::nullopt, text_to_char_vector(text), WHOLE, f.ctx).value();
  const Item cut = read_csv(std::nullopt, text_to_char_vector(text), CsvChunking{60000, 0}, f.ctx).value();
  ASSERT_TRUE(items_identical(cut, whole));
  for (const Item* read : {&whole, &cut}) {
    std::unordered_map<std::u32string, const Array*> vectors;
    size_t shared = 0;
    for (const Item& cell : value_ravel_item(*read, 0).as_array().store().items()) {
      const Array& a = cell.as_array();
      const std::u32string chars(a.store().elems<char32_t>().data(), a.count());
      auto [at, fresh] = vectors.emplace(chars, &a);
      ASSERT_EQ(at->second, &a) << "a repeated text with a vector of its own";
      shared += !fresh;
    }
    EXPECT_GT(shared, 5000u);
  }
}

// The cells of many records, each column typed by itself: integers, floats,
// missing cells in a numeric column, a column that turns to texts far down,
// texts, integers that turn to floats with an integer among them, and a
// column whose first cells are missing; every cell is where its record put it.
TEST(CsvChunks, EveryCellKeepsItsRecordAndColumn) {
  Fixture f;
  constexpr int ROWS = 5000, TURNS_AT = 4321;
  std::string text = "i,x,m,k,t,f,e\n";
  for (int r = 0; r < ROWS; ++r)
    text += std::to_string(3 * r - 7) + "," + std::to_string(r / 8) + "." + std::to_string(r % 8 * 125) + "," +
            (r % 7 == 0 ? "" : std::to_string(r)) + "," + (r == TURNS_AT ? "z" : std::to_string(r % 50)) + ",t" +
            std::to_string(r % 13) + "," +
            (r < 3000 ? std::to_string(2 * r) : r == 3500 ? "7" : std::to_string(r) + ".5") + "," +
            (r < 200 ? "" : std::to_string(r)) + "\n";
  for (const CsvChunking& chunking : {WHOLE, CsvChunking{4096, 0}}) {
    const Item read = read_csv(std::nullopt, text_to_char_vector(text), chunking, f.ctx).value();
    auto cell = [&](size_t column, int row) { return value_ravel_item(value_ravel_item(read, column), size_t(row)); };
    auto chars = [](const Item& it) {
      const Array& a = it.as_array();
      const std::u32string c(a.store().elems<char32_t>().data(), a.count());
      return std::string(c.begin(), c.end());
    };
    for (int r = 0; r < ROWS; ++r) {
      ASSERT_EQ(cell(0, r).as_int(), 3 * r - 7) << r;
      ASSERT_EQ(cell(1, r).as_f64(), r / 8 + r % 8 * 0.125) << r;
      if (r % 7 == 0) ASSERT_TRUE(std::isnan(cell(2, r).as_f64())) << r;
      else ASSERT_EQ(cell(2, r).as_int(), r) << r;
      ASSERT_EQ(chars(cell(3, r)), r == TURNS_AT ? "z" : std::to_string(r % 50)) << r;
      ASSERT_EQ(chars(cell(4, r)), "t" + std::to_string(r % 13)) << r;
      ASSERT_EQ(cell(5, r).as_f64(), r < 3000 ? 2.0 * r : r == 3500 ? 7.0 : r + 0.5) << r;
      if (r < 200) ASSERT_TRUE(std::isnan(cell(6, r).as_f64())) << r;
      else ASSERT_EQ(cell(6, r).as_int(), r) << r;
    }
  }
}

// A text column's cells live on, kept in any order, after their table and
// the helpers that made them are gone.
TEST(CsvChunks, KeptCellsOutliveTheirTable) {
  Fixture f;
  std::string text = "a,b\n";
  for (int i = 0; i < 40000; ++i) text += "t" + std::to_string(i * 7 % 30011) + ",x" + std::to_string(i % 50) + "\n";
  std::vector<std::pair<size_t, Item>> kept;
  {
    const Item cut = read_csv(std::nullopt, text_to_char_vector(text), CsvChunking{20000, 0}, f.ctx).value();
    const std::span<const Item> cells = value_ravel_item(cut, 0).as_array().store().items();
    ASSERT_EQ(cells.size(), 40000u);
    for (size_t i = 0; i < cells.size(); i += 13) kept.emplace_back(i, cells[i]);
  }
  std::shuffle(kept.begin(), kept.end(), std::mt19937(5));
  for (auto& [row, cell] : kept) {
    const Array& a = cell.as_array();
    const std::string want = "t" + std::to_string(row * 7 % 30011);
    ASSERT_EQ(std::u32string(a.store().elems<char32_t>().data(), a.count()), std::u32string(want.begin(), want.end()))
        << "row " << row;
    cell = Item();
  }
}

// The read keeps a copy of every text it gives, so the argument is read as
// it is and stays whole however it is held: by others too, given up by the
// evaluator, or a text.
TEST(CsvChunks, TheArgumentStaysWhole) {
  Fixture f;
  std::string texts = "id,x,name,city\n", numbers = "a,b\n";
  for (int i = 0; i < 180000; ++i) {
    texts += std::to_string(i) + "," + std::to_string(i % 997) + ".25,n" + std::to_string(i * 7919 % 1000003) + ",c" +
             std::to_string(i % 8) + "\n";
    numbers += std::to_string(i) + "," + std::to_string(i % 613) + ".5\n";
  }
  while (numbers.size() <= LARGE_ALLOCATION) numbers += "7,1.5\n";
  ASSERT_GT(texts.size(), LARGE_ALLOCATION);
  const CsvChunking chunks{size_t(1) << 16, 0};
  auto bytes_of = [](const Item& v) {
    const Storage::View<uint8_t> b = v.as_array().store().elems<uint8_t>();
    return std::string(reinterpret_cast<const char*>(b.data()), b.size());
  };
  for (const std::string* text : {&texts, &numbers}) {
    const Item held = bytes_to_value(bytes_of_text(*text)).value();
    const Item whole = read_csv(std::nullopt, held, WHOLE, f.ctx).value();
    CallContext spare = f.ctx;
    {
      const Item shared = held;
      spare.spare_right = &shared;
      ASSERT_TRUE(items_identical(read_csv(std::nullopt, shared, chunks, spare).value(), whole));
      EXPECT_EQ(bytes_of(held), *text) << "an argument held twice";
    }
    {
      const Item once = bytes_to_value(bytes_of_text(*text)).value();
      ASSERT_TRUE(items_identical(read_csv(std::nullopt, once, chunks, f.ctx).value(), whole));
      EXPECT_EQ(bytes_of(once), *text) << "an argument not given up";
    }
    {
      const Item chars = text_to_char_vector(*text);
      spare.spare_right = &chars;
      ASSERT_TRUE(items_identical(read_csv(std::nullopt, chars, chunks, spare).value(), whole));
      EXPECT_TRUE(items_identical(chars, text_to_char_vector(*text))) << "a text given up";
    }
    const Item given = bytes_to_value(bytes_of_text(*text)).value();
    spare.spare_right = &given;
    const Item result = read_csv(std::nullopt, given, chunks, spare).value();
    EXPECT_EQ(bytes_of(given), *text) << "an argument given up";
    ASSERT_TRUE(items_identical(result, whole));
  }
}

// An interrupt while chunks are read on helper threads ends the read.
TEST(CsvChunks, AnInterruptEndsTheRead) {
  Fixture f;
  std::string text = "a,b\n";
  for (int i = 0; i < 200000; ++i) text += std::to_string(i) + ",t" + std::to_string(i % 1000) + "\n";
  f.s->control.interrupt->store(true);
  f.s->control.countdown = 0;
  const Result<Item> r = read_csv(std::nullopt, text_to_char_vector(text), CsvChunking{4096, 0}, f.ctx);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind.code(), ErrorCode::Interrupt);
}

}  // namespace
}  // namespace kavrel
