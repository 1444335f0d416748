#include "execution/grapheme_width.hpp"

#include <utf8proc.h>

namespace kavrel {

size_t text_display_width_graphemes(std::string_view s) noexcept {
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
