// Texts read where they lie (character vectors, packed lists as bytes):
// the grade, the searches, the unique mask and key give what the general
// roads give, and a packed list's items are never made on the way.
#include <gtest/gtest.h>

#include <random>
#include <unordered_map>

#include "array/packed_texts.hpp"
#include "base/utf8.hpp"
#include "items.hpp"
#include "kinds_text.hpp"
#include "primitive/search_kernels.hpp"
#include "search/search.hpp"
#include "search/texts.hpp"
#include "array/match.hpp"

namespace kavrel {
namespace {

using test::kinded;

std::vector<int64_t> as_vector(const Buf<int64_t>& b) { return {b.begin(), b.end()}; }

// Texts that share long prefixes (past the units one key holds, in runs
// long enough to be graded again), repeat, are empty, hold NUL, and reach
// past the ASCII range up to the last code point.
std::vector<std::u32string> draw_texts(std::mt19937_64& rng, size_t n, bool wide) {
  const std::u32string stems[] = {U"", U"a", U"ab", U"abcdefghijklmnopq", U"abcdefghijklmnopr", U"zzzzzzzzzzzzzzzzzzzzzzzzz"};
  const char32_t extra[] = {U'a', U'b', U'\0', U'~', U'é', U'\u4E2D', U'\U0010FFFF', U'\U0001F600'};
  std::vector<std::u32string> out;
  for (size_t i = 0; i < n; i++) {
    std::u32string t = stems[rng() % std::size(stems)];
    const size_t more = rng() % 4 == 0 ? rng() % 30 : rng() % 4;
    for (size_t k = 0; k < more; k++) t.push_back(extra[rng() % (wide ? std::size(extra) : 4)]);
    out.push_back(t);
  }
  return out;
}

Item char_vectors(const std::vector<std::u32string>& texts) {
  std::vector<Item> items;
  for (const std::u32string& t : texts) {
    Buf<char32_t> b;
    for (char32_t c : t) b.push_back(c);
    items.push_back(array_item_new(Dims{t.size()}, Storage::characters(std::move(b))));
  }
  return test::mixed(Dims{texts.size()}, std::move(items));
}

// The same texts as a packed list of two parts, each text once in its part.
Item packed_list(const std::vector<std::u32string>& texts) {
  auto packed = std::make_unique<PackedTexts>();
  const size_t half = texts.size() / 2;
  for (auto [from, to] : {std::pair{size_t(0), half}, std::pair{half, texts.size()}}) {
    PackedTexts::Part p;
    for (size_t i = from; i < to; i++) {
      if (texts[i].empty()) {
        p.rows.push_back(0);
        continue;
      }
      std::string bytes;
      for (char32_t c : texts[i]) append_utf8(bytes, c);
      p.bytes.append(bytes.data(), bytes.data() + bytes.size());
      p.ends.push(p.bytes.size());
      p.rows.push_back(uint32_t(p.ends.size()));
    }
    packed->parts.push_back(std::move(p));
  }
  return array_item_new(Dims{texts.size()}, Storage::packed(std::move(packed)));
}

bool items_made(const Item& v) {
  const PackedTexts* p = v.as_array().store().packed_texts();
  return p && p->items_made();
}

Item run_value(Session& s, const char* code) {
  RunResult r = run_source(s, code, RunOptions{});
  EXPECT_TRUE(r.value) << code << ": " << (r.error ? r.error->message : "");
  return r.value ? *r.value : Item::integer(0);
}

TEST(TextRoads, GradeIsTheGeneralOrder) {
  std::mt19937_64 rng(17);
  auto s = session_new();
  const CallContext ctx{*s, SourceSpan{0, 0}};
  for (int round = 0; round < 12; round++) {
    const size_t n = round < 4 ? 1 + rng() % 40 : 200 + rng() % 600;
    const std::vector<std::u32string> texts = draw_texts(rng, n, round % 2 == 1);
    const Item general = char_vectors(texts);
    for (bool down : {false, true}) {
      // The general road: a stable sort by compare_values.
      const std::vector<int64_t> want = as_vector(general_grade(general, n, down, ctx).value());
      for (const Item& y : {char_vectors(texts), packed_list(texts)}) {
        ASSERT_TRUE(session_assign_name(*s, "y", y));
        const Item g = run_value(*s, down ? "⍒y" : "⍋y");
        ASSERT_EQ(value_count(g), n);
        for (size_t i = 0; i < n; i++) ASSERT_EQ(value_ravel_item(g, i).as_int(), want[i]) << round << " at " << i;
        EXPECT_FALSE(items_made(y)) << "a packed list graded as its bytes";
      }
    }
  }
}

TEST(TextRoads, SearchesAreTheGeneralSearch) {
  std::mt19937_64 rng(23);
  auto s = session_new();
  const CallContext ctx{*s, SourceSpan{0, 0}};
  for (int round = 0; round < 8; round++) {
    const std::vector<std::u32string> a = draw_texts(rng, 20 + rng() % 300, round % 2 == 1);
    const std::vector<std::u32string> b = draw_texts(rng, 20 + rng() % 300, round % 2 == 1);
    const Item ga = char_vectors(a), gb = char_vectors(b);
    const std::vector<int64_t> first = as_vector(index_linear_road(CellList::items_of(ga), ctx).value());
    const std::vector<int64_t> found =
        as_vector(match_scan_search(CellList::items_of(ga), CellList::items_of(gb), ctx).value());
    // Every pairing of code points and bytes.
    for (const Item& x : {char_vectors(a), packed_list(a)}) {
      EXPECT_EQ(as_vector(index_of_cells(CellList::items_of(x), ctx).value()), first) << round;
      const Buf<uint8_t> unique = unique_mask_kernel(CellList::items_of(x), ctx).value();
      ASSERT_EQ(unique.size(), first.size());
      for (size_t i = 0; i < first.size(); i++) EXPECT_EQ(unique[i], first[i] == int64_t(i)) << round << " at " << i;
      for (const Item& y : {char_vectors(b), packed_list(b)}) {
        EXPECT_EQ(as_vector(cell_search(CellList::items_of(x), CellList::items_of(y), ctx).value()), found) << round;
        const Buf<uint8_t> member = found_mask(CellList::items_of(x), CellList::items_of(y), ctx).value();
        for (size_t j = 0; j < found.size(); j++) EXPECT_EQ(member[j], found[j] < int64_t(a.size())) << round;
        EXPECT_FALSE(items_made(x) || items_made(y)) << "packed lists searched as their bytes";
      }
    }
  }
}

// Texts a short key could confuse: a code point past a byte whose low byte
// is another's, NUL beside a shorter text, 8 units beside 9, two bytes of
// UTF-8 beside one code point. Each is met again later in the list, and the
// tables answer what the general roads do.
TEST(TextRoads, ShortTextsThatLookAlike) {
  auto s = session_new();
  const CallContext ctx{*s, SourceSpan{0, 0}};
  using namespace std::string_literals;
  const std::vector<std::u32string> kinds = {
      U"aa"s, U"a\u0161"s, U"a\U00010061"s, U"a"s, U"a"s, U"a\0"s, U"\0"s, U"\U0001F600"s, U""s, U"\u00FF"s, U"\U0010FFFF"s,
      U"abcdefgh"s, U"abcdefghi"s, U"abcdefg\u0168"s, U"abcdefgh\0"s, U"\u00E9"s, U"\u00C3\u00A9"s, U"\u00E9\0\0\0\0\0\0\0"s};
  std::vector<std::u32string> texts;
  for (size_t k = 0; k < 3 * kinds.size(); k++) texts.push_back(kinds[(7 * k + k / kinds.size()) % kinds.size()]);
  const Item general = char_vectors(texts);
  const std::vector<int64_t> first = as_vector(index_linear_road(CellList::items_of(general), ctx).value());
  const std::vector<int64_t> found = as_vector(
      match_scan_search(CellList::items_of(char_vectors(kinds)), CellList::items_of(general), ctx).value());
  for (const Item& x : {char_vectors(texts), packed_list(texts)}) {
    EXPECT_EQ(as_vector(index_of_cells(CellList::items_of(x), ctx).value()), first);
    const Buf<uint8_t> unique = unique_mask_kernel(CellList::items_of(x), ctx).value();
    for (size_t i = 0; i < first.size(); i++) EXPECT_EQ(unique[i], first[i] == int64_t(i)) << "at " << i;
    for (const Item& table : {char_vectors(kinds), packed_list(kinds)})
      EXPECT_EQ(as_vector(cell_search(CellList::items_of(table), CellList::items_of(x), ctx).value()), found);
  }
  // An item that is no text, first, past the texts keyed ahead of the
  // probes, or last: the general road's mask.
  Buf<char32_t> ab{U'a', U'b'};
  const Item others[] = {Item::integer(5), array_item_new(Dims{1, 2}, Storage::characters(std::move(ab)))};
  for (const Item& other : others)
    for (size_t at : {size_t(0), size_t(40), texts.size() - 1}) {
      std::vector<Item> items;
      for (size_t i = 0; i < texts.size(); i++) items.push_back(value_ravel_item(general, i));
      items[at] = other;
      const Item y = test::mixed(Dims{items.size()}, std::move(items));
      const std::vector<int64_t> want = as_vector(index_linear_road(CellList::items_of(y), ctx).value());
      const Buf<uint8_t> unique = unique_mask_kernel(CellList::items_of(y), ctx).value();
      for (size_t i = 0; i < want.size(); i++) EXPECT_EQ(unique[i], want[i] == int64_t(i)) << at << " at " << i;
    }
}

// Lists long enough that a table grows while it fills: first few distinct
// texts for many rows, then mostly new ones, short keys beside hashed texts
// and wide ones, every answer the one a map of first positions gives.
TEST(TextRoads, TablesThatGrowAsTheyFill) {
  auto s = session_new();
  const CallContext ctx{*s, SourceSpan{0, 0}};
  const size_t n = 300000;
  std::vector<std::u32string> texts;
  auto text_of = [](size_t v) {
    std::u32string t;
    for (size_t w = v + 1; w; w /= 10) t.push_back(char32_t(U'0' + w % 10));
    if (v % 3 == 1) t += U"-a longer text, hashed";
    if (v % 7 == 2) t.push_back(U'\u4E2D');
    return t;
  };
  for (size_t i = 0; i < n; i++) texts.push_back(text_of(i < 100000 ? i % 97 : i % 3 == 0 ? i % 5000 : i));
  std::unordered_map<std::u32string, int64_t> firsts;
  std::vector<int64_t> first(n);
  for (size_t i = 0; i < n; i++) first[i] = firsts.try_emplace(texts[i], int64_t(i)).first->second;
  // The other list holds some of them, and texts none has.
  std::vector<std::u32string> other;
  for (size_t j = 0; j < 50000; j++) other.push_back(j % 2 ? texts[(j * 7919) % n] : text_of(n + j));
  std::vector<int64_t> found(other.size());
  for (size_t j = 0; j < other.size(); j++) {
    const auto at = firsts.find(other[j]);
    found[j] = at == firsts.end() ? int64_t(n) : at->second;
  }
  for (const Item& x : {char_vectors(texts), packed_list(texts)}) {
    EXPECT_EQ(as_vector(index_of_cells(CellList::items_of(x), ctx).value()), first);
    const Buf<uint8_t> unique = unique_mask_kernel(CellList::items_of(x), ctx).value();
    ASSERT_EQ(unique.size(), n);
    for (size_t i = 0; i < n; i++) ASSERT_EQ(unique[i], first[i] == int64_t(i)) << "at " << i;
    for (const Item& y : {char_vectors(other), packed_list(other)})
      EXPECT_EQ(as_vector(cell_search(CellList::items_of(x), CellList::items_of(y), ctx).value()), found);
  }
}

// Items meeting a packed list are read as UTF-8 where they may be: with
// wide and empty texts, beside a surrogate (which no valid UTF-8 holds, so
// the bytes are decoded instead), and as the much longer side (likewise).
TEST(TextRoads, ItemsMeetBytes) {
  auto s = session_new();
  const CallContext ctx{*s, SourceSpan{0, 0}};
  const std::u32string surrogate(1, char32_t(0xD800));
  // Past the few texts that scans take, each list thrice over.
  auto thrice = [](std::vector<std::u32string> v) {
    const size_t n = v.size();
    for (size_t k = 0; k < 2 * n; k++) v.push_back(v[k]);
    return v;
  };
  const std::vector<std::u32string> packed = thrice({U"ab", U"", U"\U0001F600x", U"é", U"ab", U"zz", U"\u4E2D"});
  std::vector<std::u32string> long_side;
  for (int i = 0; i < 60; i++) long_side.push_back(i % 3 ? U"q" + std::u32string(size_t(i % 5), U'é') : U"zz");
  const std::vector<std::vector<std::u32string>> item_sides = {
      thrice({U"é", U"", U"ab", U"\U0001F600x", U"nope", U"ab", U"\U0001F600"}),
      thrice({U"ab", surrogate, U"zz", surrogate + U"a", U"", U"é"}),
      long_side,
  };
  for (size_t c = 0; c < item_sides.size(); c++) {
    const std::vector<std::u32string>& items = item_sides[c];
    const Item gi = char_vectors(items), gp = char_vectors(packed);
    for (bool items_table : {false, true}) {
      const Item& general_table = items_table ? gi : gp;
      const Item& general_searched = items_table ? gp : gi;
      const std::vector<int64_t> want = as_vector(
          match_scan_search(CellList::items_of(general_table), CellList::items_of(general_searched), ctx).value());
      const Item x = items_table ? char_vectors(items) : packed_list(packed);
      const Item y = items_table ? packed_list(packed) : char_vectors(items);
      EXPECT_EQ(as_vector(cell_search(CellList::items_of(x), CellList::items_of(y), ctx).value()), want) << c;
      const Buf<uint8_t> member = found_mask(CellList::items_of(x), CellList::items_of(y), ctx).value();
      for (size_t j = 0; j < want.size(); j++)
        EXPECT_EQ(member[j], want[j] < int64_t(value_count(x))) << c << " at " << j;
      EXPECT_FALSE(items_made(items_table ? y : x)) << "a packed list searched as its bytes";
    }
  }
}

// The primitives over them, a packed list beside its items, and texts beside
// a cell that is no text (the general roads).
TEST(TextRoads, PrimitivesOverTexts) {
  auto s = session_new();
  const std::vector<std::u32string> texts = {U"pear", U"fig", U"", U"pear", U"fig", U"figs", U"é", U"pear", U"",
                                             U"kiwi", U"fig", U"plum", U"é", U"pear", U"lime", U"fig", U"date"};
  ASSERT_TRUE(session_assign_name(*s, "p", packed_list(texts)));
  ASSERT_TRUE(session_assign_name(*s, "t", char_vectors(texts)));
  const std::pair<const char*, const char*> cases[] = {
      {"∪p", "mixed <char <'p' 'e' 'a' 'r'> char <'f' 'i' 'g'> char <> char <'f' 'i' 'g' 's'> char <'é'> "
       "char <'k' 'i' 'w' 'i'> char <'p' 'l' 'u' 'm'> char <'l' 'i' 'm' 'e'> char <'d' 'a' 't' 'e'>>"},
      {"p⍳\"fig\" \"kiwi\" \"nut\" \"\"", "u8 <1ₓ 9ₓ 17ₓ 2ₓ>"},
      {"(⌽t)∊p", "bool <$t $t $t $t $t $t $t $t $t $t $t $t $t $t $t $t $t>"},
      {"p{≢⍵}⌸p", "u8 <4ₓ 4ₓ 2ₓ 1ₓ 2ₓ 1ₓ 1ₓ 1ₓ 1ₓ>"},
      {"⍋p", "u8 <2ₓ 8ₓ 16ₓ 1ₓ 4ₓ 10ₓ 15ₓ 5ₓ 9ₓ 14ₓ 0ₓ 3ₓ 7ₓ 13ₓ 11ₓ 6ₓ 12ₓ>"},
      {"⍒p", "u8 <6ₓ 12ₓ 11ₓ 0ₓ 3ₓ 7ₓ 13ₓ 14ₓ 9ₓ 5ₓ 1ₓ 4ₓ 10ₓ 15ₓ 16ₓ 2ₓ 8ₓ>"},
  };
  // The unique texts of a packed list are one too, the list's items unmade.
  const Item unique = run_value(*s, "∪p");
  EXPECT_FALSE(items_made(run_value(*s, "p")));
  EXPECT_NE(unique.as_array().store().packed_texts(), nullptr);
  EXPECT_TRUE(items_identical(unique, run_value(*s, "∪t")));
  for (auto [code, want] : cases) {
    EXPECT_EQ(kinded(run_value(*s, code)), want) << code;
    std::string other(code);
    for (size_t at; (at = other.find('p')) != std::string::npos;) other[at] = 't';
    EXPECT_EQ(kinded(run_value(*s, other.c_str())), want) << other;
  }
  // A number among them takes the general roads, with the same answers.
  EXPECT_EQ(kinded(run_value(*s, "∪t,5")), kinded(run_value(*s, "(∪t),5")));
  EXPECT_EQ(kinded(run_value(*s, "(5,t)⍳t")), kinded(run_value(*s, "1ₓ+t⍳t")));
  EXPECT_EQ(kinded(run_value(*s, "1↓⍋5,t")), kinded(run_value(*s, "1ₓ+⍋t")));
}

}  // namespace
}  // namespace kavrel
