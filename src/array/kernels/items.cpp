// The items road of mixed stores, and texts decoded into characters.
// Fast cases: none; this is the road the typed kernels decline to. Items are
// repeated shared (not copied) or cycled from a value; texts are decoded into
// character stores.
#include <algorithm>

#include "array/array.hpp"
#include "array/kernels/kernels.hpp"
#include "base/utf8.hpp"

namespace kavrel {

void items_extend_repeat(std::vector<Item>& out, Item item, uint64_t n) {
  if (n == 0 || item.is_none()) return;
  items_reserve_more(out, size_t(n));
  for (uint64_t i = 1; i < n; i++) out.push_back(item);
  out.push_back(std::move(item));
}

void items_cycle_take(std::vector<Item>& out, const Item& value, uint64_t n, uint64_t first) {
  if (!value.is(Tag::Array)) {
    items_extend_repeat(out, item_clone(value), n);
    return;
  }
  const Storage& s = value.as_array().store();
  size_t m = s.size();
  if (m == 0 || n == 0) return;
  items_reserve_more(out, size_t(n));
  for (uint64_t k = 0; k < n; k++) out.push_back(item_at(s, size_t((first + k) % m)));
}

std::vector<Item> items_repeat(Item item, uint64_t n) {
  std::vector<Item> out;
  items_extend_repeat(out, std::move(item), n);
  return out;
}

// A block of sixteen ASCII bytes is widened at once; nothing is written
// beyond the characters decoded.
char32_t* chars_from_bytes(std::string_view text, char32_t* to) {
  const size_t n = text.size();
  for (size_t i = 0; i < n;) {
    if (i + 16 <= n && ascii_block_widened(text.data() + i, to)) {
      to += 16;
      i += 16;
      continue;
    }
    for (const size_t end = std::min(n, i + 16); i < end;) {
      const DecodedChar d = utf8_decode_valid(text, i);
      *to++ = d.c;
      i += d.length;
    }
  }
  return to;
}

// Never more characters than bytes: the room is taken at once and the
// length cut back after.
void extend_chars_from_bytes(Buf<char32_t>& out, std::string_view text) {
  const size_t base = out.size();
  char32_t* const first = out.grow(text.size());
  out.truncate(base + size_t(chars_from_bytes(text, first) - first));
}

}  // namespace kavrel
