// Data formats on 64 MB: splitting and typing a numeric CSV text, typing a
// table of numbers and texts in one chunk and in chunks on helper threads, the JSON5
// reader (records, and records of float arrays) and the compact writer, the
// strict reader over multibyte strings, the shortest float text of 10^6
// floats, and •xml of 55 MB of small records.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "csv/csv.hpp"
#include "eval/session.hpp"
#include "files/bytes.hpp"
#include "json/json.hpp"
#include "json/json5.hpp"
#include "keyed/keyed.hpp"
#include "number/float_text.hpp"
#include "system/json_values.hpp"
#include "xml/elements.hpp"

using namespace kavrel;

namespace {

constexpr size_t SIZE = size_t(64) << 20;

std::string json_float_text(double x) {
  char text[JSON_FLOAT_TEXT_MAX];
  return std::string(text, json_float_chars(x, text));
}

std::string numeric_csv() {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> real(-1e6, 1e6);
  std::string t = "a,b,c,d,e,f,g,h\n";
  while (t.size() < SIZE) {
    for (int j = 0; j < 8; ++j) {
      if (j) t += ',';
      t += j % 2 ? std::to_string(int64_t(rng() % 1000000)) : json_float_text(real(rng));
    }
    t += '\n';
  }
  return t;
}

// Numbers beside texts: a column of a few distinct texts, one of mostly
// distinct ones, as a table read from a file holds them.
std::string table_csv() {
  std::mt19937_64 rng(8);
  const char* cities[] = {"Oslo", "Zürich", "Lima", "Genève", "Baku", "Doha", "Riga", "Kyiv"};
  std::string t = "id,x,city,name\n";
  for (uint64_t i = 0; t.size() < SIZE; ++i)
    t += std::to_string(i) + "," + json_float_text(double(rng() % 1000000) / 1000) + "," + cities[rng() % 8] + ",n" +
         std::to_string(rng() % 10000000) + "\n";
  return t;
}

std::string json_document() {
  std::mt19937_64 rng(9);
  std::uniform_real_distribution<double> real(0, 1);
  std::string t = "[";
  while (t.size() < SIZE) {
    if (t.size() > 1) t += ',';
    t += "{\"id\":" + std::to_string(rng() % 1000000000) + ",\"x\":" + json_float_text(real(rng)) +
         ",\"tags\":[\"a\",\"b\\u00e9\"],\"ok\":true,\"name\":\"item " + std::to_string(rng() % 1000000) + "\"}";
  }
  return t + "]";
}

// The document of compare.py's •xml rows: items of two attributes (one
// repeated, one mostly new), a short text and an empty element, as the bytes
// a binary read gives.
Item xml_items_bytes() {
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> real(0, 1);
  std::string t = "<root>";
  while (t.size() < size_t(55'000'000))
    t += "<item id=\"" + std::to_string(rng() % 1000000) + "\" kind=\"k&amp;d\"><name>n " + json_float_text(real(rng)) +
         "</name><v/></item>";
  t += "</root>";
  uint8_t* to = nullptr;
  Item bytes = array_item_to_fill(Shape(Dims{t.size()}), StorageKind::U8, t.size(), to);
  std::memcpy(to, t.data(), t.size());
  return bytes;
}

}  // namespace

static void BM_CsvNumeric64MB(benchmark::State& state) {
  const Item text = text_to_char_vector(numeric_csv());
  auto s = session_new();
  const CallContext ctx{*s, SourceSpan{}};
  for (auto _ : state) benchmark::DoNotOptimize(system_csv(std::nullopt, text, ctx));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(SIZE));
}
BENCHMARK(BM_CsvNumeric64MB)->Unit(benchmark::kMillisecond);

// The bytes of a file, typed: in one chunk on the calling thread (0), and
// cut into chunks read on helper threads (1). Each result is freed in the
// loop, as a session that reads a table again frees the last.
static void BM_CsvTable64MB(benchmark::State& state) {
  const Item bytes = bytes_to_value(bytes_of_text(table_csv())).value();
  auto s = session_new();
  const CallContext ctx{*s, SourceSpan{}};
  const CsvChunking chunking = state.range(0) ? CsvChunking{} : CsvChunking{SIZE_MAX, SIZE_MAX};
  for (auto _ : state) benchmark::DoNotOptimize(read_csv(std::nullopt, bytes, chunking, ctx));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(SIZE));
}
BENCHMARK(BM_CsvTable64MB)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

static void BM_CsvSplit64MB(benchmark::State& state) {
  const std::string text = numeric_csv();
  for (auto _ : state) {
    CsvReader reader(text, CsvDialect{});
    size_t fields = 0;
    while (reader.next() == CsvReader::Step::Record) fields += reader.fields().size();
    benchmark::DoNotOptimize(fields);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_CsvSplit64MB)->Unit(benchmark::kMillisecond);

// The reader alone: a sink that keeps nothing.
struct DiscardingSink final : json::Json5Sink {
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number(std::string_view) override { return true; }
  bool string(std::string_view, bool) override { return true; }
  bool begin_array() override { return true; }
  bool end_array() override { return true; }
  bool begin_object() override { return true; }
  bool key(std::string_view) override { return true; }
  bool end_object() override { return true; }
};

static void BM_Json5Read64MB(benchmark::State& state) {
  const std::string text = json_document();
  for (auto _ : state) {
    DiscardingSink sink;
    benchmark::DoNotOptimize(json::read_json5(text, sink));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_Json5Read64MB)->Unit(benchmark::kMillisecond);

static void BM_JsonValue64MB(benchmark::State& state) {
  const Item text = text_to_char_vector(json_document());
  auto s = session_new();
  const CallContext ctx{*s, SourceSpan{}};
  for (auto _ : state) benchmark::DoNotOptimize(system_json(std::nullopt, text, ctx));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(SIZE));
}
BENCHMARK(BM_JsonValue64MB)->Unit(benchmark::kMillisecond);

// Records of short float arrays, the measurement shape of many documents:
// each array becomes a float vector.
static void BM_JsonFloatArrays64MB(benchmark::State& state) {
  std::mt19937_64 rng(13);
  std::uniform_real_distribution<double> real(0, 1);
  std::string t = "[";
  while (t.size() < SIZE) {
    if (t.size() > 1) t += ',';
    t += "{\"v\":[";
    for (int j = 0; j < 4; ++j) t += (j ? "," : "") + json_float_text(real(rng));
    t += "]}";
  }
  const Item text = text_to_char_vector(t + "]");
  auto s = session_new();
  const CallContext ctx{*s, SourceSpan{}};
  for (auto _ : state) benchmark::DoNotOptimize(system_json(std::nullopt, text, ctx));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(SIZE));
}
BENCHMARK(BM_JsonFloatArrays64MB)->Unit(benchmark::kMillisecond);

static void BM_JsonWrite64MB(benchmark::State& state) {
  auto s = session_new();
  const CallContext ctx{*s, SourceSpan{}};
  const Item value = system_json(std::nullopt, text_to_char_vector(json_document()), ctx).value();
  size_t bytes = 0;
  for (auto _ : state) {
    Buf<char32_t> out;
    benchmark::DoNotOptimize(append_json_text(value, std::nullopt, out, ctx));
    bytes = out.size();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}
BENCHMARK(BM_JsonWrite64MB)->Unit(benchmark::kMillisecond);

// The strict reader the front ends parse messages with, over strings of
// two-, three- and four-byte characters: every one goes through the
// strict UTF-8 reading.
static void BM_JsonParseMultibyte32MB(benchmark::State& state) {
  std::string t = "[";
  for (int i = 0; t.size() < (size_t(32) << 20); ++i) {
    if (i) t += ',';
    t += "\"caf\xC3\xA9 \xE2\x82\xAC" + std::to_string(i) + " na\xC3\xAFve \xF0\x9F\x98\x80 \xE6\x97\xA5\xE6\x9C\xAC\"";
  }
  t += "]";
  for (auto _ : state) benchmark::DoNotOptimize(json::parse(t));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(t.size()));
}
BENCHMARK(BM_JsonParseMultibyte32MB)->Unit(benchmark::kMillisecond);

// Each tree goes as the next is read, as a program reading again does.
static void BM_XmlItems55MB(benchmark::State& state) {
  const Item bytes = xml_items_bytes();
  auto s = session_new();
  const CallContext ctx{*s, SourceSpan{}};
  for (auto _ : state) benchmark::DoNotOptimize(system_xml(std::nullopt, bytes, ctx));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.as_array().count()));
}
BENCHMARK(BM_XmlItems55MB)->Unit(benchmark::kMillisecond);

static void BM_JsonFloatText1M(benchmark::State& state) {
  std::mt19937_64 rng(3);
  std::vector<double> xs(1'000'000);
  for (double& x : xs) x = std::ldexp(double(rng() >> 11), int(rng() % 200) - 150);
  for (auto _ : state) {
    size_t n = 0;
    char buf[JSON_FLOAT_TEXT_MAX];
    for (double x : xs) n += json_float_chars(x, buf);
    benchmark::DoNotOptimize(n);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(xs.size()));
}
BENCHMARK(BM_JsonFloatText1M)->Unit(benchmark::kMillisecond);

// The same floats as the writer lays out a float vector: wide characters,
// a block between polls per call.
static void BM_JsonFloatList1M(benchmark::State& state) {
  std::mt19937_64 rng(3);
  std::vector<double> xs(1'000'000);
  for (double& x : xs) x = std::ldexp(double(rng() >> 11), int(rng() % 200) - 150);
  constexpr size_t BLOCK = 255;
  std::vector<char32_t> out(BLOCK * (1 + JSON_FLOAT_TEXT_MAX));
  for (auto _ : state) {
    size_t n = 0;
    for (size_t i = 0; i < xs.size(); i += BLOCK)
      n += json_float_list(xs.data() + i, std::min(BLOCK, xs.size() - i), i != 0, out.data());
    benchmark::DoNotOptimize(n);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(xs.size()));
}
BENCHMARK(BM_JsonFloatList1M)->Unit(benchmark::kMillisecond);
