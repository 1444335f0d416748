// UTF-8 as the evaluator reads names, keys and files: one code point at a
// time, with every malformed sequence caught.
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
