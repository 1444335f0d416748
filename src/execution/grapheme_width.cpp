#include "execution/grapheme_width.hpp"

#include <utf8proc.h>

#include <array>
#include <cstdint>
#include <optional>

#include "base/utf8.hpp"

namespace kavrel {

namespace {

// The code points of the Basic Multilingual Plane that are one column wide
// and stand in a cluster of their own next to any other of them.
const std::array<uint64_t, 1024>& single_column_points() noexcept {
  static const std::array<uint64_t, 1024> table = [] {
    std::array<uint64_t, 1024> t{};
    for (utf8proc_int32_t c = 0; c < 0x10000; ++c) {
      if (c >= 0xD800 && c < 0xE000) continue;
      if (utf8proc_get_property(c)->boundclass == UTF8PROC_BOUNDCLASS_OTHER && utf8proc_charwidth(c) == 1)
        t[size_t(c) >> 6] |= uint64_t(1) << (c & 63);
    }
    return t;
  }();
  return table;
}

// A text of such code points alone is as wide as it has code points: the
// lines of the display mostly are, and measuring them one cluster at a time
// costs a table look per code point. None for any other text.
std::optional<size_t> single_column_width(std::string_view s) noexcept {
  const std::array<uint64_t, 1024>& table = single_column_points();
  size_t count = 0;
  for (size_t i = 0; i < s.size(); ++count) {
    const Utf8Sequence q = utf8_sequence_at(s, i);
    const char32_t c = q.c;
    if (q.length == 0 || c >= 0x10000) return std::nullopt;
    i += q.length;
    if (!(table[c >> 6] >> (c & 63) & 1)) return std::nullopt;
  }
  return count;
}

}  // namespace

size_t text_display_width_graphemes(std::string_view s) noexcept {
  if (std::optional<size_t> w = single_column_width(s)) return *w;
  size_t width = 0;
  size_t cluster = 0;  // width of the cluster being read: its first visible code point's
  bool in_cluster = false;
  utf8proc_int32_t state = 0;
  utf8proc_int32_t prev = -1;
  size_t i = 0;
  while (i < s.size()) {
    utf8proc_int32_t c = 0;
    utf8proc_ssize_t n =
        utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i), utf8proc_ssize_t(s.size() - i), &c);
    if (n <= 0) {
      // A stray byte stands alone, one column wide.
      width += cluster + 1;
      cluster = 0;
      in_cluster = false;
      prev = -1;
      state = 0;
      i++;
      continue;
    }
    i += size_t(n);
    if (prev < 0 || utf8proc_grapheme_break_stateful(prev, c, &state)) {
      width += cluster;
      cluster = 0;
      in_cluster = true;
    }
    if (in_cluster && cluster == 0) cluster = size_t(utf8proc_charwidth(c));
    prev = c;
  }
  return width + cluster;
}


}  // namespace kavrel
