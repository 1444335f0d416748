#include "array/packed_texts.hpp"

#include <algorithm>

#include "array/array.hpp"
#include "array/list_walks.hpp"
#include "array/release.hpp"

namespace kavrel {

namespace {

// Texts found again a part of their hashes at a time, in tables of this
// many texts or fewer: a table of the whole column waited on memory at each.
constexpr size_t PART_TEXTS = size_t(1) << 15;

// Calls f(index, text) for each text in the one numbering of all parts':
// 0 is the empty text, then the parts' texts in order.
template <class F>
void for_each_text(const PackedTexts& p, F&& f) {
  f(size_t(0), std::string_view());
  size_t g = 1;
  for (const PackedTexts::Part& part : p.parts) {
    uint64_t from = 0;
    for (size_t i = 0, m = part.ends.size(); i < m; ++i, ++g) {
      const uint64_t to = part.ends.end(i);
      f(g, std::string_view(part.bytes.data() + from, size_t(to - from)));
      from = to;
    }
  }
}

// A text among those of its part of the hashes, by its bytes' place in the part's copy.
struct KeyedText {
  uint32_t hash;
  uint32_t index;
  uint64_t at;
  size_t size;
};

// For each of the n texts, the first text of its bytes. The texts are
// copied, bytes and all, into parts by their hashes' high bits, and each
// part is looked through in a table of its own, each part's texts in their
// order, so that the first of equal texts is the one kept: a part's table
// and texts stay in the cache, where the texts in their order lay anywhere.
Buf<uint32_t> first_of_equal(const PackedTexts& p, size_t n) {
  size_t parts = 1;
  while (parts * PART_TEXTS < n) parts *= 2;
  auto part_of = [parts](uint32_t hash) { return size_t((uint64_t(hash) * parts) >> 32); };
  Buf<uint32_t> hashes(n);
  uint32_t* const h = hashes.grow(n);
  std::vector<size_t> at(parts + 1, 0), bytes_at(parts + 1, 0);
  for_each_text(p, [&](size_t i, std::string_view t) {
    h[i] = text_hash(t);
    const size_t k = part_of(h[i]);
    ++at[k + 1];
    bytes_at[k + 1] += t.size();
  });
  for (size_t k = 0; k < parts; ++k) {
    at[k + 1] += at[k];
    bytes_at[k + 1] += bytes_at[k];
  }
  Buf<KeyedText> keyed(n);
  KeyedText* const e = keyed.grow(n);
  Buf<char> copies(bytes_at[parts]);
  char* const b = copies.grow(bytes_at[parts]);
  {
    std::vector<size_t> next(at.begin(), at.end() - 1), next_byte(bytes_at.begin(), bytes_at.end() - 1);
    for_each_text(p, [&](size_t i, std::string_view t) {
      const size_t k = part_of(h[i]);
      e[next[k]++] = {h[i], uint32_t(i), next_byte[k], t.size()};
      copy_text_bytes(b + next_byte[k], t);
      next_byte[k] += t.size();
    });
  }
  hashes = {};
  Buf<uint32_t> first(n);
  uint32_t* const f = first.grow(n);
  std::vector<uint32_t> slots;  // 1 + the place of a text among its part's
  for (size_t k = 0; k < parts; ++k) {
    const KeyedText* mine = e + at[k];
    const size_t count = at[k + 1] - at[k];
    size_t size = 16;
    while (size < 2 * count) size *= 2;
    slots.assign(size, 0);
    const size_t mask = size - 1;
    for (size_t j = 0; j < count; ++j) {
      const KeyedText& t = mine[j];
      const std::string_view bytes(b + t.at, t.size);
      for (size_t s = t.hash & mask;; s = (s + 1) & mask) {
        const uint32_t w = slots[s];
        if (w == 0) {
          slots[s] = uint32_t(j + 1);
          f[t.index] = t.index;
          break;
        }
        const KeyedText& seen = mine[w - 1];
        if (seen.hash == t.hash && same_text(std::string_view(b + seen.at, seen.size), bytes)) {
          f[t.index] = seen.index;
          break;
        }
      }
    }
  }
  return first;
}

constexpr size_t AHEAD = 16;

// One vector for each distinct text that a row names, made in the order of
// the texts (about that of the rows, in which most go again) one after
// another in runs of memory, and each row holding one count of its text's.
std::vector<Item> make_items(const PackedTexts& p) {
  std::vector<size_t> firsts;  // each part's first text in the one numbering
  size_t n = 1, rows = 0;
  for (const PackedTexts::Part& part : p.parts) {
    firsts.push_back(n);
    n += part.ends.size();
    rows += part.rows.size();
  }
  const Buf<uint32_t> first_buf = first_of_equal(p, n);
  const uint32_t* const first = first_buf.data();
  // The rows that name each text, then each distinct one.
  Buf<uint32_t> uses_buf(n);
  uses_buf.fill_n(n, 0);
  uint32_t* const uses = uses_buf.data();
  for (size_t k = 0; k < p.parts.size(); ++k) {
    const uint32_t base = uint32_t(firsts[k] - 1);
    for (uint32_t r : p.parts[k].rows) ++uses[r ? base + r : 0];
  }
  for (size_t i = 0; i < n; ++i) {
    if (i + AHEAD < n) __builtin_prefetch(&uses[first[i + AHEAD]], 1);
    if (first[i] != i && uses[i] != 0) {
      uses[first[i]] += uses[i];
      uses[i] = 0;
    }
  }
  Buf<Array*> vectors(n);
  Array** const v = vectors.grow(n);
  BlockArena arena;
  for_each_text(p, [&](size_t i, std::string_view t) {
    if (i + AHEAD < n && first[i + AHEAD] != i + AHEAD) __builtin_prefetch(&v[first[i + AHEAD]]);
    if (first[i] != i) {
      v[i] = v[first[i]];
      return;
    }
    v[i] = nullptr;
    if (uses[i] == 0) return;
    Item made = char_vector_of_text(t, &arena);
    Array* a = &made.as_array();
    // The made item's count goes with it below.
    a->refs.fetch_add(uses[i], std::memory_order_relaxed);
    v[i] = a;
  });
  std::vector<Item> items;
  items.reserve(rows);
  for (size_t k = 0; k < p.parts.size(); ++k) {
    const uint32_t base = uint32_t(firsts[k] - 1);
    for (uint32_t r : p.parts[k].rows) items.push_back(Item::array(Ref<Array>::adopt(v[r ? base + r : 0])));
  }
  return items;
}

}  // namespace

std::span<const Item> PackedTexts::items() const {
  std::call_once(once_, [this] {
    items_ = make_items(*this);
    made_.store(true, std::memory_order_release);
  });
  return items_;
}

std::vector<Item> PackedTexts::take_items() {
  (void)items();
  made_.store(false, std::memory_order_relaxed);
  return std::move(items_);
}

PackedTexts::~PackedTexts() {
  if (items_.size() >= WIDE_RELEASE_ITEMS) release_items_widely(items_.data(), items_.size());
}

}  // namespace kavrel
