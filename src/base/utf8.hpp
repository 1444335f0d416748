// The one UTF-8 codec. Two ways to read: strictly, where the text comes from
// outside and every malformed sequence must be caught; and quickly, where the
// text is known to be valid (values, names, glyph tables), which decodes by the
// lead byte alone and never reads past the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kavrel {

struct DecodedChar {
  char32_t c = 0xFFFD;
  size_t length = 1;  // bytes taken; 1 for a malformed byte
  bool valid = false;
};

// The code point at byte i: overlong forms, surrogates, values beyond
// U+10FFFF and truncated sequences are malformed.
inline DecodedChar utf8_decode_at(std::string_view t, size_t i) noexcept {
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

// Appends the UTF-8 encoding of a Unicode scalar value.
inline void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    out += char(0xC0 | (c >> 6));
    out += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += char(0xE0 | (c >> 12));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  } else {
    out += char(0xF0 | (c >> 18));
    out += char(0x80 | ((c >> 12) & 0x3F));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  }
}

inline std::string u32_to_utf8(std::u32string_view cs) {
  std::string out;
  out.reserve(cs.size());
  for (char32_t c : cs) append_utf8(out, c);
  return out;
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
