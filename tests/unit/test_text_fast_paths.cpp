// The text functions' fast paths against the roads they stand in for.
// •c and •normalize map a character vector a character at a time by table;
// the whole-text roads through ICU are the reference. A text in a mixed store
// of characters still takes the case-mapping road, and normalisation is asked
// of ICU here directly. Random texts mix scripts, marks, characters whose
// mapping changes length or depends on the neighbours, and lone surrogates.
// "UTF-8" •ucs decodes bytes in one pass; the reading of file bytes is the
// reference for what is malformed and for the characters.
#include <gtest/gtest.h>

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <random>
#include <string>
#include <vector>

#include "array/array.hpp"
#include "base/quick_roads.hpp"
#include "base/utf8.hpp"
#include "data/text.hpp"
#include "eval/session.hpp"
#include "files/bytes.hpp"
#include "number/convert.hpp"
#include "simd_targets.hpp"

namespace kavrel {
namespace {

// Characters from blocks where case and normalisation do something.
constexpr char32_t POOL[] = {
    U'a', U'Z', U'0', U' ', U'.', U'\'', U'é', U'ß', U'ÿ', U'µ', U'İ', U'ı', U'ŉ', U'ǅ', U'ǰ', U'Σ', U'σ', U'ς',
    U'ΐ', U'ΰ', U'Ά', U'Ж', U'й', U'և', U'ﬀ', U'ﬁ', U'ẞ', U'Ⓐ', U'ⅰ', U'Ꭓ', U'ꭰ', U'ა', U'Ა', U'中', U'가',
    U'각', U'\u1100', U'\u1161', U'\u11A8', U'\u0301', U'\u0345', U'\u0307', U'\u0323', U'\u0338', U'<', U'ｶ',
    U'\uFF9E', U'\U00010400', U'\U00010428', U'\U0001F600', U'\u2126', U'\u212B', U'\uFDFA', U'\u00A0', U'\u0F73',
    // The edges of the UTF-8 lengths.
    U'\u007F', U'\u0080', U'\u07FF', U'\u0800', U'\uFFFF', U'\U00010000', U'\U0010FFFF',
};

std::u32string random_text(std::mt19937_64& rng, bool surrogates) {
  std::u32string t;
  const size_t n = rng() % 40;
  for (size_t i = 0; i < n; ++i) {
    const uint64_t r = rng() % 100;
    if (r < 70) t += POOL[rng() % std::size(POOL)];
    else if (r < 85) t += char32_t(rng() % 0x80);
    else if (surrogates && r < 87) t += char32_t(0xD800 + rng() % 0x800);
    else {
      char32_t c;
      do c = char32_t(rng() % 0x110000);
      while (c >= 0xD800 && c <= 0xDFFF);
      t += c;
    }
  }
  return t;
}

Buf<char32_t> chars_buf(const std::u32string& t) {
  Buf<char32_t> b(t.size());
  for (char32_t c : t) b.push_back(c);
  return b;
}

Item char_vector(const std::u32string& t) { return array_item_new(Dims{t.size()}, Storage::characters(chars_buf(t))); }

Item mixed_chars(const std::u32string& t) {
  std::vector<Item> items;
  for (char32_t c : t) items.push_back(Item::character(c));
  return array_item_new(Dims{t.size()}, Storage::mixed(std::move(items)));
}

std::u32string chars_of(const Item& v) {
  if (v.is(Tag::Char)) return std::u32string(1, v.as_char());
  const Storage& s = v.as_array().store();
  std::u32string out;
  if (s.variant() == StoreVariant::Character) {
    for (char32_t c : s.elems<char32_t>()) out += c;
  } else {
    for (const Item& it : s.items()) out += it.as_char();
  }
  return out;
}

std::string shown(const std::u32string& t) {
  std::string out;
  for (char32_t c : t) {
    char b[16];
    std::snprintf(b, sizeof b, "%04X ", unsigned(c));
    out += b;
  }
  return out;
}

class TextTables : public ::testing::Test {
 protected:
  std::unique_ptr<Session> s = session_new();
  CallContext ctx{*s, SourceSpan{}};
};

TEST_F(TextTables, CaseMappingMatchesTheWholeTextRoad) {
  std::mt19937_64 rng(103);
  for (int64_t mode : {1, -1, -3}) {
    const Item m = Item::integer(mode);
    for (int i = 0; i < 3000; ++i) {
      const std::u32string t = random_text(rng, i % 10 == 0);
      const Item table = system_c(m, char_vector(t), ctx).value();
      const Item road = system_c(m, mixed_chars(t), ctx).value();
      ASSERT_EQ(chars_of(table), chars_of(road)) << mode << ": " << shown(t);
    }
  }
}

TEST_F(TextTables, LoneCharactersKeepThemselvesUnlessTheirMappingIsOne) {
  // A character matrix maps character by character; ß and ŉ lengthen, so they stay.
  const std::u32string t = U"aßŉΣİǅ\U00010400";
  const Item matrix = array_item_new(Dims{1, t.size()}, Storage::characters(chars_buf(t)));
  EXPECT_EQ(chars_of(system_c(Item::integer(1), matrix, ctx).value()), U"AßŉΣİǄ\U00010400");
  EXPECT_EQ(chars_of(system_c(Item::integer(-1), matrix, ctx).value()), U"aßŉσİǆ\U00010428");
  EXPECT_EQ(chars_of(system_c(std::nullopt, matrix, ctx).value()), U"aßŉσİǆ\U00010428");
}

std::u32string icu_normalized(const icu::Normalizer2& n, const std::u32string& t) {
  icu::UnicodeString in, out;
  for (char32_t c : t) in.append(UChar32(c));
  UErrorCode status = U_ZERO_ERROR;
  n.normalize(in, out, status);
  EXPECT_TRUE(U_SUCCESS(status));
  std::u32string r;
  for (int32_t k = 0; k < out.length(); k += U16_LENGTH(out.char32At(k))) r += char32_t(out.char32At(k));
  return r;
}

TEST_F(TextTables, NormalisationMatchesICUOnTheWholeText) {
  UErrorCode status = U_ZERO_ERROR;
  const std::pair<const char*, const icu::Normalizer2*> forms[] = {
      {"NFC", icu::Normalizer2::getNFCInstance(status)},
      {"NFD", icu::Normalizer2::getNFDInstance(status)},
      {"NFKC", icu::Normalizer2::getNFKCInstance(status)},
      {"NFKD", icu::Normalizer2::getNFKDInstance(status)},
  };
  ASSERT_TRUE(U_SUCCESS(status));
  std::mt19937_64 rng(113);
  for (const auto& [name, form] : forms) {
    const Item left = char_vector(utf8_to_u32(name));
    for (int i = 0; i < 3000; ++i) {
      const std::u32string t = random_text(rng, false);
      const std::u32string want = icu_normalized(*form, t);
      ASSERT_EQ(chars_of(system_normalize(left, char_vector(t), ctx).value()), want) << name << ": " << shown(t);
      // Texts inside an array take the same tables, one by one.
      const Item both = array_item_new(Dims{2}, Storage::mixed({char_vector(t), char_vector(t)}));
      const Item each = system_normalize(left, both, ctx).value();
      ASSERT_EQ(chars_of(each.as_array().store().items()[1]), want) << name << ": " << shown(t);
    }
  }
}

TEST_F(TextTables, Utf8EncodingMatchesTheCodec) {
  std::mt19937_64 rng(121);
  const Item utf8 = char_vector(U"UTF-8");
  for (int i = 0; i < 3000; ++i) {
    const std::u32string t = random_text(rng, true) + char32_t(rng() % 0x80);
    Buf<uint8_t> want(4 * t.size());
    const size_t n = size_t(write_utf8(t, want.grow(4 * t.size())) - want.data());
    const Item got = system_ucs(utf8, char_vector(t), ctx).value();
    ASSERT_EQ(got.as_array().count(), n) << shown(t);
    for (size_t k = 0; k < n; ++k) ASSERT_EQ(item_to_integer(item_at(got.as_array().store(), k)).value(), want[k]);
  }
}

// Sequences of one to three bytes at the edges of the ranges, each alone, amid
// other characters, and across the end of a block of ASCII.
TEST_F(TextTables, Utf8DecodingMatchesTheReadingOfFileBytes) {
  const unsigned char EDGES[] = {0x41, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1, 0xC2, 0xDF, 0xE0,
                                 0xE1, 0xED, 0xEE, 0xEF, 0xF0, 0xF3, 0xF4, 0xF5, 0xF8, 0xFF};
  std::vector<std::string> sequences{""};
  for (size_t from = 0, len = 1; len <= 3; ++len) {
    const size_t to = sequences.size();
    for (size_t k = from; k < to; ++k)
      for (unsigned char b : EDGES) sequences.push_back(sequences[k] + char(b));
    from = to;
  }
  const std::string block(16384 - 2, 'a');
  const Item utf8 = char_vector(U"UTF-8");
  size_t read = 0;
  for (const std::string& seq : sequences)
    for (const std::string& s : {seq, "ab" + seq + "\xC3\xA9\xE2\x82\xAC", block + seq + "\xF0\x9F\x98\x80z"}) {
      Buf<uint8_t> bytes(s.size());
      for (char c : s) bytes.push_back(uint8_t(c));
      const Result<Item> got = system_ucs(utf8, array_item_new(Dims{s.size()}, Storage::integers(std::move(bytes))), ctx);
      const TextFromUtf8 want = text_from_utf8(s);
      ASSERT_EQ(got.has_value(), want.text.has_value()) << testing::PrintToString(s);
      if (!got) {
        EXPECT_EQ(got.error().message, "invalid Unicode conversion");
        continue;
      }
      ++read;
      ASSERT_EQ(chars_of(*got), chars_of(*want.text)) << testing::PrintToString(s);
    }
  EXPECT_GT(read, 100u);  // well-formed texts among them, decoded in full
}

// The vectors take runs of one- and two-byte sequences: each short edge
// sequence, and some longer ones, at every offset from the start of such a
// run, decoded on every target and with the vectors off.
TEST_F(TextTables, Utf8DecodingInVectorsMatchesTheReadingOfFileBytes) {
  const unsigned char EDGES[] = {0x41, 0x7F, 0x80, 0xBF, 0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xED, 0xF0, 0xF4, 0xF5, 0xFF};
  std::vector<std::string> sequences{"", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xED\xA0\x80", "\xE0\x80\x80",
                                     "\xF4\x90\x80\x80", "\xC3\xA9\xE2\x82"};
  for (unsigned char a : EDGES) {
    sequences.push_back(std::string(1, char(a)));
    for (unsigned char b : EDGES) sequences.push_back(std::string{char(a), char(b)});
  }
  const Item utf8 = char_vector(U"UTF-8");
  auto check = [&](const std::string& s) {
    Buf<uint8_t> bytes(s.size());
    for (char c : s) bytes.push_back(uint8_t(c));
    const Result<Item> got = system_ucs(utf8, array_item_new(Dims{s.size()}, Storage::integers(std::move(bytes))), ctx);
    const TextFromUtf8 want = text_from_utf8(s);
    ASSERT_EQ(got.has_value(), want.text.has_value()) << testing::PrintToString(s);
    if (got) {
      ASSERT_EQ(chars_of(*got), chars_of(*want.text)) << testing::PrintToString(s);
    }
  };
  // Past a vector of the widest target, and a tail for the step by step reading.
  std::string after;
  for (int k = 0; k < 40; ++k) after += k % 3 ? "\xD0\xB6" : "z";
  std::mt19937_64 rng(131);
  for_each_target([&](const simd::Target&) {
    for (bool quick : {true, false}) {
      const QuickRoads roads(quick);
      for (size_t offset = 0; offset < 70; ++offset) {
        std::string before;
        for (size_t k = 0; k < offset / 2; ++k) before += "\xC3\xA9";
        if (offset % 2) before.insert(before.size() / 2, "a");
        for (const std::string& seq : sequences) check(before + seq + after);
      }
      // Across the blocks between looks for an interrupt, a two-byte sequence straddling the first end.
      auto random_run = [&](size_t bytes) {
        std::string t;
        while (t.size() < bytes) {
          const uint64_t r = rng() % 100;
          t += r < 60 ? "\xC3\xA9" : r < 98 ? "q" : r < 99 ? "\xE4\xB8\xAD" : "\xF0\x9F\x98\x80";
        }
        return t;
      };
      for (size_t at : {16382, 16383, 16384}) {
        std::string t = random_run(at - 4);
        t.resize(at, 'q');
        check(t + "\xD0\xB6" + random_run(2 * 16384));
      }
    }
  });
}

}  // namespace
}  // namespace kavrel
