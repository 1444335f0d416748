// The strict UTF-8 reading every reader shares, held to the readers it
// replaced: each malformed sequence is refused where and as it was before,
// by the JSON parser, the file bytes check and the code point reader.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "array/array.hpp"
#include "array/kernels/kernels.hpp"
#include "base/utf8.hpp"
#include "files/bytes.hpp"
#include "json/json.hpp"

namespace kavrel {
namespace {

// Every sequence of one to four bytes from bytes at the edges of the ranges
// that matter: leads, continuations, the bounds of each lead's second byte,
// stray bytes, and a newline and a letter that end a sequence early.
std::vector<std::string> edge_sequences() {
  const unsigned char EDGES[] = {0x0A, 0x41, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1, 0xC2, 0xDF, 0xE0,
                                 0xE1, 0xEC, 0xED, 0xEE, 0xEF, 0xF0, 0xF1, 0xF3, 0xF4, 0xF5, 0xF7, 0xF8, 0xFF};
  std::vector<std::string> out{""};
  for (size_t from = 0, len = 1; len <= 4; ++len) {
    const size_t to = out.size();
    for (size_t k = from; k < to; ++k)
      for (unsigned char b : EDGES) out.push_back(out[k] + char(b));
    from = to;
  }
  out.erase(out.begin());
  return out;
}

// ---- The readers as they were ----

DecodedChar decode_at_before(std::string_view t, size_t i) {
  const auto b = uint8_t(t[i]);
  const size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
  if (n == 0 || i + n > t.size()) return {};
  char32_t c = n == 1 ? b : b & (0x7F >> n);
  for (size_t k = 1; k < n; ++k) {
    const auto cb = uint8_t(t[i + k]);
    if ((cb & 0xC0) != 0x80) return {};
    c = (c << 6) | (cb & 0x3F);
  }
  constexpr char32_t LEAST[] = {0, 0, 0x80, 0x800, 0x10000};
  if (c < LEAST[n] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return {};
  return {c, n, true};
}

size_t file_sequence_before(const uint8_t* p, size_t n, size_t i, bool& incomplete) {
  const uint8_t b = p[i];
  size_t len;
  uint8_t lo = 0x80, hi = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) len = 2;
  else if (b >= 0xE0 && b <= 0xEF) {
    len = 3;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    len = 4;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    incomplete = false;
    return 0;
  }
  for (size_t k = 1; k < len; ++k) {
    if (i + k >= n) {
      incomplete = true;
      return 0;
    }
    const uint8_t c = p[i + k];
    if (k == 1 ? (c < lo || c > hi) : (c & 0xC0) != 0x80) {
      incomplete = false;
      return 0;
    }
  }
  return len;
}

std::optional<Utf8Fault> file_fault_before(std::string_view text) {
  const auto* p = reinterpret_cast<const uint8_t*>(text.data());
  for (size_t i = 0; i < text.size();) {
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    bool incomplete = false;
    const size_t len = file_sequence_before(p, text.size(), i, incomplete);
    if (len == 0) return Utf8Fault{i, incomplete};
    i += len;
  }
  return std::nullopt;
}

// The JSON string reader's answer to `"` + body: the string, or the error
// text. A body here holds no quote or backslash, and a newline is always the
// byte that fails, so the line stays 1.
std::string json_string_before(std::string_view body, bool closed) {
  const std::string in = "\"" + std::string(body) + (closed ? "\"" : "");
  size_t pos = 1;
  auto fail = [&](const char* reason) {
    size_t upto = pos >= in.size() ? in.size() : pos + 1;
    if (pos < in.size() && in[pos] == '\n') upto = pos;
    return std::string(reason) + " at line 1 column " + std::to_string(upto);
  };
  std::string s;
  for (;;) {
    if (pos >= in.size()) return fail("EOF while parsing a string");
    const auto c = uint8_t(in[pos]);
    if (c == '"') return "\"" + s + "\"";
    if (c < 0x20) return fail("control character (\\u0000-\\u001F) found while parsing a string");
    if (c < 0x80) {
      s += char(c);
      ++pos;
      continue;
    }
    int extra;
    unsigned cp;
    if (c >= 0xC2 && c <= 0xDF) extra = 1, cp = c & 0x1F;
    else if (c >= 0xE0 && c <= 0xEF) extra = 2, cp = c & 0x0F;
    else if (c >= 0xF0 && c <= 0xF4) extra = 3, cp = c & 0x07;
    else return fail("invalid unicode code point");
    const size_t start = pos++;
    for (int i = 0; i < extra; ++i) {
      if (pos >= in.size()) return fail("EOF while parsing a string");
      const auto d = uint8_t(in[pos]);
      if ((d & 0xC0) != 0x80) return fail("invalid unicode code point");
      cp = (cp << 6) | (d & 0x3F);
      ++pos;
    }
    const bool overlong = (extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000);
    if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      --pos;
      return fail("invalid unicode code point");
    }
    s.append(in, start, pos - start);
  }
}

std::string json_string_now(std::string_view body, bool closed) {
  const std::string in = "\"" + std::string(body) + (closed ? "\"" : "");
  auto v = json::parse(in);
  return v ? json::write(*v) : v.error().text();
}

// ---- The differential tests ----

TEST(Utf8, StrictReadingAgreesWithTheCodePointReaderItReplaced) {
  for (const std::string& s : edge_sequences()) {
    const DecodedChar before = decode_at_before(s, 0), now = utf8_decode_at(s, 0);
    ASSERT_EQ(now.valid, before.valid) << testing::PrintToString(s);
    EXPECT_EQ(now.length, before.length) << testing::PrintToString(s);
    EXPECT_EQ(now.c, before.c) << testing::PrintToString(s);
    EXPECT_EQ(utf8_lossy(s), [&] {
      std::string out;
      for (size_t i = 0; i < s.size();) {
        const DecodedChar d = decode_at_before(s, i);
        if (d.valid) out.append(s, i, d.length);
        else append_utf8(out, 0xFFFD);
        i += d.length;
      }
      return out;
    }()) << testing::PrintToString(s);
  }
}

TEST(Utf8, LossySubpartsAsPythonReplaces) {
  struct Row {
    std::string_view bytes, text;
  };
  // One U+FFFD for each maximal invalid subpart.
  const Row rows[] = {
      {"plain", "plain"},
      {"a\xff" "b", "a\uFFFDb"},
      {"\xe2\x82", "\uFFFD"},
      {"\xe2\x82\xac", "€"},
      {"\xe0\x80\xaf", "\uFFFD\uFFFD\uFFFD"},
      {"\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD"},
      {"\xf0\x9f\x98", "\uFFFD"},
      {"\xf4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"\xc0\xaf", "\uFFFD\uFFFD"},
      {"\xf5x", "\uFFFDx"},
      {"\x80\x80", "\uFFFD\uFFFD"},
      {"\xc3", "\uFFFD"},
      {"\xf0\x9f\x98\x80z", "😀z"},
  };
  for (const Row& r : rows) EXPECT_EQ(utf8_lossy_subparts(r.bytes), r.text) << testing::PrintToString(r.bytes);
}

TEST(Utf8, FileBytesFaultsAndTextStayAsTheyWere) {
  for (const std::string& seq : edge_sequences())
    for (const std::string& s : {seq, "abcdefgh" + seq + "z"}) {
      const std::optional<Utf8Fault> before = file_fault_before(s), now = utf8_fault(s);
      ASSERT_EQ(now.has_value(), before.has_value()) << testing::PrintToString(s);
      if (before) {
        EXPECT_EQ(now->at, before->at) << testing::PrintToString(s);
        EXPECT_EQ(now->incomplete, before->incomplete) << testing::PrintToString(s);
        continue;
      }
      const TextFromUtf8 t = text_from_utf8(s);
      ASSERT_TRUE(t.text) << testing::PrintToString(s);
      const std::span<const char32_t> chars = t.text->as_array().store().elems<char32_t>().span();
      std::u32string want;
      for (size_t i = 0; i < s.size();) {
        const DecodedChar d = decode_at_before(s, i);
        want.push_back(d.c);
        i += d.length;
      }
      EXPECT_EQ(std::u32string(chars.begin(), chars.end()), want) << testing::PrintToString(s);
    }
}

TEST(Utf8, JsonStringErrorsStayWhereTheyWere) {
  for (const std::string& seq : edge_sequences())
    for (bool closed : {true, false})
      for (const std::string& body : {seq, "ab" + seq, seq + "\xC3\xA9"})
        ASSERT_EQ(json_string_now(body, closed), json_string_before(body, closed))
            << testing::PrintToString(body) << (closed ? " closed" : " open");
}

// Every code point encodes as it did, to as many bytes as counted, and the
// scalar values read back as themselves.
TEST(Utf8, EncodingRoundTripsEveryScalarValue) {
  for (char32_t c = 0; c < 0x110000; ++c) {
    std::string one;
    append_utf8(one, c);
    std::string before;
    if (c < 0x80) {
      before += char(c);
    } else if (c < 0x800) {
      before += char(0xC0 | (c >> 6));
      before += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      before += char(0xE0 | (c >> 12));
      before += char(0x80 | ((c >> 6) & 0x3F));
      before += char(0x80 | (c & 0x3F));
    } else {
      before += char(0xF0 | (c >> 18));
      before += char(0x80 | ((c >> 12) & 0x3F));
      before += char(0x80 | ((c >> 6) & 0x3F));
      before += char(0x80 | (c & 0x3F));
    }
    ASSERT_EQ(one, before) << uint32_t(c);
    const char32_t cs[] = {c};
    ASSERT_EQ(utf8_encoded_size(cs), one.size()) << uint32_t(c);
    const Utf8Sequence q = utf8_sequence_at(one, 0);
    const bool surrogate = c >= 0xD800 && c <= 0xDFFF;
    ASSERT_EQ(q.length, surrogate ? 0 : one.size()) << uint32_t(c);
    if (!surrogate) {
      ASSERT_EQ(q.c, c);
    }
  }
}

// Texts read and written sixteen ASCII characters at a time: one character
// of each length at every place in and around two blocks, and a character
// vector extended from a second text, agree with the reading and writing
// one character at a time.
TEST(Utf8, BlocksOfAsciiConvertAsSingleCharacters) {
  for (char32_t odd : {char32_t(0x7F), char32_t(0xE9), char32_t(0x20AC), char32_t(0x1F600)}) {
    for (size_t length = 0; length <= 40; ++length) {
      for (size_t at = 0; at <= length; ++at) {
        std::u32string cs;
        for (size_t i = 0; i < length; ++i) cs += i == at ? odd : char32_t('a' + i % 26);
        std::string bytes;
        for (char32_t c : cs) append_utf8(bytes, c);
        ASSERT_EQ(u32_to_utf8(cs), bytes) << uint32_t(odd) << " " << length << " " << at;
        ASSERT_EQ(utf8_length(cs), bytes.size());
        Buf<char32_t> read{U'x'};
        extend_chars_from_bytes(read, bytes);
        extend_chars_from_bytes(read, bytes);
        ASSERT_EQ(std::u32string(read.begin(), read.end()), U"x" + cs + cs) << uint32_t(odd) << " " << length;
      }
    }
  }
  // Longer than the counts of one block of the length's vector code.
  const std::u32string long_text(size_t(5) << 20, char32_t(0x20AC));
  EXPECT_EQ(utf8_length(long_text), size_t(15) << 20);
}

}  // namespace
}  // namespace kavrel
