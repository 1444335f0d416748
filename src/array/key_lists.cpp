/*
 * Compares and combines key tables entry by entry, taking an empty index beside a nonzero size to
 * mean that every entry is absent.
 */
#include "array/key_lists.hpp"

namespace kavrel {

void drop_empty_key_tables(std::vector<Ref<AxisKeys>>& tables) {
  // A table of size zero is kept, and null references are passed over.
  for (Ref<AxisKeys>& t : tables)
    if (t && t->size() > 0 && t->index.empty()) t = Ref<AxisKeys>();
}

std::vector<Ref<AxisKeys>> key_tables_by_axis(std::span<const std::optional<size_t>> axes,
                                              std::span<const Ref<AxisKeys>> source) {
  std::vector<Ref<AxisKeys>> out;
  out.reserve(axes.size());
  for (const std::optional<size_t>& a : axes) {
    if (!a) {
      out.emplace_back();
      continue;
    }
    KV_CHECK(*a < source.size(), "a key table past the source's axes");
    out.push_back(source[*a]);
  }
  return out;
}

bool key_tables_equal(const AxisKeys& a, const AxisKeys& b) {
  if (&a == &b) return true;
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (!texts_equal(a.keys[i], b.keys[i])) return false;
  return true;
}

std::vector<Text> key_union(const AxisKeys& a, const AxisKeys& b) {
  std::vector<Text> out = a.keys;
  // Keys of b are tested against a only, so b must hold no repeats itself: [x, y] with [y, absent,
  // z] gives [x, y, z].
  for (const Text& key : b.keys)
    if (key && !a.index.find(key->text)) out.push_back(key);
  return out;
}

}  // namespace kavrel
