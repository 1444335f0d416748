// The one UTF-8 codec. Two ways to read: strictly, where the text comes from
// outside and every malformed sequence must be caught; and quickly, where the
// text is known to be valid (values, names, glyph tables), which decodes by the
// lead byte alone and never reads past the end.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

namespace kavrel {

struct DecodedChar {
  char32_t c = 0xFFFD;
  size_t length = 1;  // bytes taken; 1 for a malformed byte
  bool valid = false;
};

// The strict reading of the sequence at byte i, by Unicode's table of
// well-formed byte sequences: the second byte's range depends on the lead
// byte, which rules out overlong forms, surrogates and values beyond
// U+10FFFF. When malformed, `stop` is the offset from i of the first byte
// that no well-formed sequence holds there (0 for a byte that opens none),
// or of the end of the text when the text ends first (`truncated`).
struct Utf8Sequence {
  char32_t c = 0;
  uint8_t length = 0;  // bytes of the well-formed sequence; 0 when malformed
  uint8_t stop = 0;
  bool truncated = false;
};

inline Utf8Sequence utf8_sequence_at(std::string_view t, size_t i) noexcept {
  const auto b = uint8_t(t[i]);
  if (b < 0x80) return {b, 1, 0, false};
  uint8_t n;
  uint8_t lo = 0x80, hi = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    n = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    n = 3;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    n = 4;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    return {};
  }
  char32_t c = b & (0x7F >> n);
  for (uint8_t k = 1; k < n; ++k) {
    if (i + k >= t.size()) return {0, 0, k, true};
    const auto cb = uint8_t(t[i + k]);
    if (k == 1 ? (cb < lo || cb > hi) : (cb & 0xC0) != 0x80) return {0, 0, k, false};
    c = (c << 6) | (cb & 0x3F);
  }
  return {c, n, 0, false};
}

// The code point at byte i of outside text: overlong forms, surrogates,
// values beyond U+10FFFF and truncated sequences are malformed.
inline DecodedChar utf8_decode_at(std::string_view t, size_t i) noexcept {
  const Utf8Sequence s = utf8_sequence_at(t, i);
  if (s.length == 0) return {};
  return {s.c, s.length, true};
}

// Bytes of the sequence a lead byte opens (1 for ASCII and stray bytes).
constexpr size_t utf8_sequence_length(unsigned char lead) noexcept {
  return lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
}

// The code point at byte i of a text known to be valid, and its length (cut
// at the end of the text). Malformed input gives some code point, never a fault.
inline DecodedChar utf8_decode_valid(std::string_view t, size_t i) noexcept {
  const auto b = uint8_t(t[i]);
  if (b < 0x80) return {b, 1, true};
  size_t n = utf8_sequence_length(b);
  if (n > t.size() - i) n = t.size() - i;
  char32_t c = b & (0x7F >> utf8_sequence_length(b));
  for (size_t k = 1; k < n; ++k) c = (c << 6) | (uint8_t(t[i + k]) & 0x3F);
  return {c, n, true};
}

// The first code point of a valid text; 0 for an empty one.
inline char32_t utf8_first(std::string_view t) noexcept { return t.empty() ? 0 : utf8_decode_valid(t, 0).c; }

// Calls f(code point) for each code point of a valid text.
template <class F>
inline void utf8_for_each(std::string_view t, F&& f) {
  for (size_t i = 0; i < t.size();) {
    const DecodedChar d = utf8_decode_valid(t, i);
    f(d.c);
    i += d.length;
  }
}

inline std::u32string utf8_to_u32(std::string_view t) {
  std::u32string out;
  out.reserve(t.size());
  utf8_for_each(t, [&](char32_t c) { out.push_back(c); });
  return out;
}

inline bool utf8_valid(std::string_view t) noexcept {
  for (size_t i = 0; i < t.size();) {
    DecodedChar d = utf8_decode_at(t, i);
    if (!d.valid) return false;
    i += d.length;
  }
  return true;
}

// Code points of a valid text.
inline size_t utf8_count(std::string_view t) noexcept {
  size_t n = 0;
  for (unsigned char b : t) n += (b & 0xC0) != 0x80;
  return n;
}

// The byte offset where the character before byte i starts (i > 0).
inline size_t utf8_previous(std::string_view t, size_t i) noexcept {
  do --i;
  while (i > 0 && (uint8_t(t[i]) & 0xC0) == 0x80);
  return i;
}

// Writes the UTF-8 encoding of a code point below 2^21 (surrogates as their
// three bytes) and returns the end.
inline uint8_t* put_utf8(char32_t c, uint8_t* out) noexcept {
  if (c < 0x80) {
    *out++ = uint8_t(c);
  } else if (c < 0x800) {
    *out++ = uint8_t(0xC0 | c >> 6);
    *out++ = uint8_t(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    *out++ = uint8_t(0xE0 | c >> 12);
    *out++ = uint8_t(0x80 | (c >> 6 & 0x3F));
    *out++ = uint8_t(0x80 | (c & 0x3F));
  } else {
    *out++ = uint8_t(0xF0 | c >> 18);
    *out++ = uint8_t(0x80 | (c >> 12 & 0x3F));
    *out++ = uint8_t(0x80 | (c >> 6 & 0x3F));
    *out++ = uint8_t(0x80 | (c & 0x3F));
  }
  return out;
}

// Appends the UTF-8 encoding of a Unicode scalar value.
inline void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += char(c);
    return;
  }
  uint8_t bytes[4];
  out.append(reinterpret_cast<const char*>(bytes), size_t(put_utf8(c, bytes) - bytes));
}

// The bytes of the UTF-8 encoding of code points, and the encoding written
// straight into room for them (returning its end).
inline size_t utf8_encoded_size(std::span<const char32_t> cs) noexcept {
  size_t n = 0;
  for (char32_t c : cs) n += c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
  return n;
}
inline uint8_t* write_utf8(std::span<const char32_t> cs, uint8_t* out) noexcept {
  for (char32_t c : cs) out = put_utf8(c, out);
  return out;
}

// The bytes of the UTF-8 encoding of the characters.
inline size_t utf8_length(std::u32string_view cs) noexcept {
  const char32_t* p = cs.data();
  const size_t n = cs.size();
  size_t bytes = n;
  // Counted in 32-bit lanes, which the compiler's vector loop keeps four or
  // eight to a register; at most 3 a character, a run of 2^20 cannot overflow.
  for (size_t i = 0; i < n;) {
    const size_t end = std::min(n, i + (size_t(1) << 20));
    uint32_t extra = 0;
    for (; i < end; ++i) extra += uint32_t(p[i] >= 0x80) + uint32_t(p[i] >= 0x800) + uint32_t(p[i] >= 0x10000);
    bytes += extra;
  }
  return bytes;
}

// Sixteen characters as sixteen bytes when all are ASCII; false (nothing
// written) otherwise.
// Through copies that no store aliases, as below.
inline bool ascii_block_narrowed(const char32_t* p, char* to) noexcept {
  char32_t chars[16];
  std::memcpy(chars, p, sizeof chars);
  char32_t any = 0;
  for (size_t k = 0; k < 16; ++k) any |= chars[k];
  if (any >= 0x80) return false;
  char bytes[16];
  for (size_t k = 0; k < 16; ++k) bytes[k] = char(chars[k]);
  std::memcpy(to, bytes, sizeof bytes);
  return true;
}

// Sixteen bytes as sixteen characters when all are ASCII; false (nothing
// written) otherwise.
// Through copies that no store aliases, so that both loops are vector steps.
inline bool ascii_block_widened(const char* p, char32_t* to) noexcept {
  uint8_t bytes[16];
  std::memcpy(bytes, p, 16);
  unsigned char any = 0;
  for (size_t k = 0; k < 16; ++k) any |= bytes[k];
  if (any >= 0x80) return false;
  char32_t chars[16];
  for (size_t k = 0; k < 16; ++k) chars[k] = bytes[k];
  std::memcpy(to, chars, sizeof chars);
  return true;
}

// The encoding written into room for it, returning its end. Text is mostly
// ASCII, so a block of sixteen ASCII characters is narrowed at once.
inline char* write_utf8_blocks(std::u32string_view cs, char* to) noexcept {
  const size_t n = cs.size();
  for (size_t i = 0; i < n;) {
    if (i + 16 <= n && ascii_block_narrowed(cs.data() + i, to)) {
      to += 16;
      i += 16;
      continue;
    }
    for (const size_t end = std::min(n, i + 16); i < end; ++i)
      to = reinterpret_cast<char*>(put_utf8(cs[i], reinterpret_cast<uint8_t*>(to)));
  }
  return to;
}

// Sized first, then written in place: a long text is encoded without a check
// for room per character.
inline std::string u32_to_utf8(std::u32string_view cs) {
  std::string out;
  // The length is returned as counted: libstdc++ 12 may hand the operation
  // the capacity rather than the size asked for.
  out.resize_and_overwrite(utf8_length(cs),
                           [cs](char* const start, size_t) { return size_t(write_utf8_blocks(cs, start) - start); });
  return out;
}

// The same into `out`, whose room is kept: a short text is written into
// room for four bytes a character, with no pass to size it.
inline void u32_to_utf8_into(std::u32string_view cs, std::string& out) {
  out.resize_and_overwrite(4 * cs.size(),
                           [cs](char* const start, size_t) { return size_t(write_utf8_blocks(cs, start) - start); });
}

// Outside bytes as text: each malformed byte becomes U+FFFD.
inline std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    const DecodedChar d = utf8_decode_at(bytes, i);
    if (d.valid) out.append(bytes.substr(i, d.length));
    else append_utf8(out, 0xFFFD);
    i += d.length;
  }
  return out;
}

// Outside bytes as text the way Python's errors="replace" reads them: each
// maximal invalid subpart (a lead byte and the continuation bytes that still
// fit it) becomes one U+FFFD.
inline std::string utf8_lossy_subparts(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    const Utf8Sequence s = utf8_sequence_at(bytes, i);
    if (s.length != 0) {
      out.append(bytes.substr(i, s.length));
      i += s.length;
    } else {
      append_utf8(out, 0xFFFD);
      i += s.stop == 0 ? 1 : s.stop;
    }
  }
  return out;
}

// Compares with the ASCII letters folded to lower case; other bytes exactly.
inline bool ascii_iequal(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace kavrel
