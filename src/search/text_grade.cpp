// The grade of texts: a radix grade of keys that pack the texts' next few
// units, then the same again within each run of equal keys whose texts go
// on, from the units after them; short runs by comparing what is left.
#include <algorithm>
#include <bit>
#include <optional>

#include "execution/control.hpp"
#include "search/texts.hpp"

namespace kavrel {

namespace {

// How a key packs units: each unit u as u + 1 in `bits` bits (0 past the
// text's end, so a text comes before its extensions), `slots` of them, the
// first the most significant.
struct KeyShape {
  unsigned bits, slots;
  uint64_t last_slot() const noexcept { return (uint64_t(1) << bits) - 1; }
};

// None when told to stop.
template <class L>
std::optional<KeyShape> key_shape(const L& texts, KernelBlocks& blocks) {
  uint64_t top = 0;
  if (!blocks.each(texts.size(), [&](size_t k) {
        const auto t = texts[k];
        for (uint64_t i = 0; i < t.n; i++) top = std::max<uint64_t>(top, uint64_t(t.p[i]));
      }))
    return std::nullopt;
  const unsigned bits = unsigned(std::bit_width(top + 1));
  return KeyShape{bits, 64 / bits};
}

template <class U>
inline uint64_t key_at(TextSpan<U> t, uint64_t from, KeyShape k) noexcept {
  uint64_t key = 0;
  for (unsigned j = 0; j < k.slots; j++) key = key << k.bits | (from + j < t.n ? uint64_t(t.p[from + j]) + 1 : 0);
  return key;
}

// a against b from unit `from` on: −1, 0 or 1.
template <class U>
int compare_from(TextSpan<U> a, TextSpan<U> b, uint64_t from) noexcept {
  const uint64_t n = std::min(a.n, b.n);
  for (uint64_t i = from; i < n; i++)
    if (a.p[i] != b.p[i]) return a.p[i] < b.p[i] ? -1 : 1;
  return a.n < b.n ? -1 : a.n > b.n ? 1 : 0;
}

// Runs of this many texts or fewer are sorted by comparing them.
constexpr size_t COMPARED_RUN = 48;

template <class L>
Permutation grade_texts(const L& texts, bool down) {
  const uint64_t n = texts.size();
  KernelBlocks blocks;
  const std::optional<KeyShape> shaped = key_shape(texts, blocks);
  if (!shaped) return {};
  const KeyShape shape = *shaped;
  // The keys of texts order[a, b) from unit `from`, graded; the run reordered
  // by them. False when told to stop.
  std::vector<uint64_t> keys;
  Buf<int64_t> order;
  auto grade_run = [&](size_t a, size_t b, uint64_t from, bool identity) -> bool {
    const size_t m = b - a;
    keys.resize(m);
    std::vector<int64_t> signed_keys(m);
    for (size_t j = 0; j < m; j++) {
      keys[j] = key_at(texts[size_t(identity ? j : uint64_t(order[a + j]))], from, shape);
      signed_keys[j] = int64_t(keys[j] ^ (uint64_t(1) << 63));
      if ((j & (POLL_BLOCK_ELEMENTS - 1)) == POLL_BLOCK_ELEMENTS - 1 && blocks.stop_after(POLL_BLOCK_ELEMENTS))
        return false;
    }
    Permutation p = grade_cells<int64_t>(m, 1, signed_keys.data(), down);
    if (p.size() != m) return false;
    std::vector<uint64_t> sorted_keys(m);
    for (size_t j = 0; j < m; j++) sorted_keys[j] = keys[size_t(p[j])];
    keys.swap(sorted_keys);
    if (identity) {
      order = std::move(p);
    } else {
      std::vector<int64_t> run(order.data() + a, order.data() + b);
      for (size_t j = 0; j < m; j++) order[a + j] = run[size_t(p[j])];
    }
    return true;
  };
  struct Run {
    size_t a, b;
    uint64_t from;
  };
  std::vector<Run> left;
  // The runs of equal keys of order[a, b) (keys as grade_run left them)
  // whose texts go on past the key, to be sorted from the units after it.
  auto push_runs = [&](size_t a, size_t b, uint64_t from) {
    for (size_t j = a; j < b;) {
      size_t e = j + 1;
      while (e < b && keys[e - a] == keys[j - a]) e++;
      if (e - j >= 2 && (keys[j - a] & shape.last_slot()) != 0) left.push_back({j, e, from + shape.slots});
      j = e;
    }
  };
  if (n == 0) return Permutation();
  if (!grade_run(0, size_t(n), 0, true)) return {};
  push_runs(0, size_t(n), 0);
  while (!left.empty()) {
    const Run r = left.back();
    left.pop_back();
    if (r.b - r.a <= COMPARED_RUN) {
      // The run holds ascending positions: a stable sort keeps equal texts so.
      std::stable_sort(order.data() + r.a, order.data() + r.b, [&](int64_t x, int64_t y) {
        const int c = compare_from(texts[size_t(x)], texts[size_t(y)], r.from);
        return down ? c > 0 : c < 0;
      });
      if (blocks.stop_after(r.b - r.a)) return {};
      continue;
    }
    if (!grade_run(r.a, r.b, r.from, false)) return {};
    push_runs(r.a, r.b, r.from);
  }
  return order;
}

}  // namespace

Permutation text_grade(const TextList& texts, bool down) {
  return with_texts(texts, [&](const auto& rows, const auto& distinct) -> Permutation {
    // Most rows with a text of their own: their texts graded straight.
    if (texts.form == TextList::Form::Items || 2 * distinct.size() > rows.size()) return grade_texts(rows, down);
    // A packed list's distinct texts in order, each row then by the rank of
    // its text: the rows' grade is a grade of small integers.
    const Permutation order = grade_texts(distinct, false);
    const size_t m = distinct.size(), n = rows.size();
    if (order.size() != m) return {};
    KernelBlocks blocks;
    Buf<int32_t> rank = unwritten_buf<int32_t>(m);
    int32_t r = 0;
    for (size_t k = 0; k < m; k++) {
      if (k > 0 && compare_from(distinct[size_t(order[k - 1])], distinct[size_t(order[k])], 0) != 0) r++;
      rank[size_t(order[k])] = r;
      if ((k & (POLL_BLOCK_ELEMENTS - 1)) == POLL_BLOCK_ELEMENTS - 1 && blocks.stop_after(POLL_BLOCK_ELEMENTS)) return {};
    }
    Buf<int32_t> keys = unwritten_buf<int32_t>(n);
    const uint32_t* at = texts.rows.data();
    if (!blocks.each(n, [&](size_t i) { keys[i] = rank[at[i]]; })) return {};
    return grade_cells<int32_t>(n, 1, keys.data(), down);
  });
}

}  // namespace kavrel
