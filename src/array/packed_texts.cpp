#include "array/packed_texts.hpp"

#include <algorithm>
#include <exception>
#include <thread>

#include "array/array.hpp"
#include "array/list_walks.hpp"
#include "array/release.hpp"
#include "base/platform.hpp"

namespace kavrel {

namespace {

// Texts found again a part of their hashes at a time, in tables of this
// many texts or fewer: a table of the whole column waited on memory at each.
constexpr size_t PART_TEXTS = size_t(1) << 15;
// Lists of fewer texts and rows are made on the caller's thread alone.
constexpr size_t HELPED_FROM = size_t(1) << 16;
constexpr size_t MOST_THREADS = 8;
// Slices of the texts per thread: a thread that waits on memory longer
// takes fewer of them.
constexpr size_t SLICES_PER_THREAD = 4;

// Runs f(k) for k below `count` on up to `threads` threads, this one among
// them, and rethrows the first exception of any once all have stopped.
template <class F>
void on_threads(size_t threads, size_t count, F&& f) {
  std::atomic<size_t> next{0};
  std::exception_ptr failed;
  std::atomic<bool> failing{false};
  auto run = [&] {
    for (size_t k; (k = next.fetch_add(1, std::memory_order_relaxed)) < count;) {
      try {
        f(k);
      } catch (...) {
        if (!failing.exchange(true)) failed = std::current_exception();
        next.store(count, std::memory_order_relaxed);
      }
    }
  };
  std::vector<std::thread> helpers;
  try {
    for (size_t h = 1; h < std::min(threads, count); ++h) helpers.emplace_back(run);
  } catch (...) {
    // Fewer helpers, or none: this thread takes what they leave.
  }
  run();
  for (std::thread& t : helpers) t.join();
  if (failed) std::rethrow_exception(failed);
}

// Every part's texts in one numbering: 0 is the empty text, then the
// parts' texts in order.
struct Numbering {
  const PackedTexts& p;
  std::vector<size_t> firsts;  // each part's first text
  size_t texts = 1, rows = 0;

  explicit Numbering(const PackedTexts& packed) : p(packed) {
    for (const PackedTexts::Part& part : p.parts) {
      firsts.push_back(texts);
      texts += part.ends.size();
      rows += part.rows.size();
    }
  }
  // Calls f(index, text) for the texts in [from, to), in order.
  template <class F>
  void each(size_t from, size_t to, F&& f) const {
    if (from == 0 && to > 0) f(size_t(0), std::string_view());
    size_t g = std::max<size_t>(from, 1);
    // The part of text g, counted from 1.
    size_t k = size_t(std::upper_bound(firsts.begin(), firsts.end(), g) - firsts.begin());
    for (; g < to && k > 0 && k <= firsts.size(); ++k) {
      const PackedTexts::Part& part = p.parts[k - 1];
      const size_t base = firsts[k - 1], m = part.ends.size();
      uint64_t at = part.ends.start(g - base);
      for (; g < to && g - base < m; ++g) {
        const uint64_t end = part.ends.end(g - base);
        f(g, std::string_view(part.bytes.data() + at, size_t(end - at)));
        at = end;
      }
    }
  }
};

// A text among those of its part of the hashes, by its bytes' place in
// the part's copy, and the rows that name it (once looked through, those
// that name its bytes).
struct KeyedText {
  uint32_t hash;
  uint32_t index;
  uint64_t at;
  uint32_t size;  // a text holds at most MAX_ITEMS characters
  uint32_t uses;
};
static_assert(4 * MAX_ITEMS < UINT32_MAX, "a text's bytes are counted in 32 bits");

// The items of a packed list. Equal texts are found a part of their
// hashes' high bits at a time: the texts are copied, bytes and all, into
// their parts, and each part is looked through in a table of its own, its
// texts in their order, so that the first of equal texts is the one kept
// (a part's table and texts stay in the cache, where the texts in their
// order lay anywhere). The vectors are then made in the order of the texts
// (about that of the rows, in which most go again) in runs of memory, one
// for each distinct text that a row names, and each row holds one count.
class Making {
 public:
  explicit Making(const PackedTexts& p)
      : all_(p),
        n_(all_.texts),
        threads_(std::max(all_.texts, all_.rows) < HELPED_FROM
                     ? 1
                     : std::clamp<size_t>(usable_cores(), 1, MOST_THREADS)),
        slices_(threads_ == 1 ? 1 : threads_ * SLICES_PER_THREAD) {
    while (parts_ * PART_TEXTS < n_) parts_ *= 2;
  }

  std::vector<Item> items() {
    std::vector<Item> items = room_for_items();
    first_of_equal();
    Array** const v = made_.data();
    try {
      on_threads(threads_, slices_, [&](size_t s) { make_vectors(slice_from(s), slice_from(s + 1)); });
    } catch (...) {
      // Each vector made so far has one count, the making's; the others none.
      for (size_t i = 0; i < n_; ++i)
        if (v[i]) Item::array(Ref<Array>::adopt(v[i]));
      throw;
    }
    on_threads(threads_, slices_, [&](size_t s) {
      for (size_t i = slice_from(s), end = slice_from(s + 1); i < end; ++i) {
        if (first_[i] != i) v[i] = v[first_[i]];
        else if (uses_[i] > 1) v[i]->refs.fetch_add(uses_[i] - 1, std::memory_order_relaxed);
      }
    });
    on_threads(threads_, all_.p.parts.size(), [&](size_t k) {
      const PackedTexts::Part& part = all_.p.parts[k];
      const uint32_t base = uint32_t(all_.firsts[k] - 1);
      Item* to = items.data() + row_firsts_[k];
      for (uint32_t r : part.rows) *to++ = Item::array(Ref<Array>::adopt(v[r ? base + r : 0]));
    });
    return items;
  }

 private:
  size_t slice_from(size_t s) const noexcept { return s >= slices_ ? n_ : n_ / slices_ * s; }
  size_t part_of(uint32_t hash) const noexcept { return size_t((uint64_t(hash) * parts_) >> 32); }

  // The rows' items, none yet, whose pages the helpers fault in: the
  // kernel's share of a column's items is most of their cost. Counts the
  // rows of each text on the way.
  std::vector<Item> room_for_items() {
    std::vector<Item> items;
    items.reserve(all_.rows);
    row_firsts_.resize(all_.p.parts.size());
    for (size_t k = 0, at = 0; k < row_firsts_.size(); at += all_.p.parts[k++].rows.size()) row_firsts_[k] = at;
    uses_ = Buf<uint32_t>(n_);
    uses_.fill_n(n_, 0);
    std::vector<uint32_t> empties(all_.p.parts.size(), 0);
    char* const room = reinterpret_cast<char*>(items.data());
    on_threads(threads_, all_.p.parts.size(), [&](size_t k) {
      const PackedTexts::Part& part = all_.p.parts[k];
      constexpr size_t PAGE = 4096;
      for (size_t at = row_firsts_[k] * sizeof(Item), end = at + part.rows.size() * sizeof(Item); at < end;
           at += PAGE)
        reinterpret_cast<volatile char*>(room)[at] = 0;
      // A part's rows name its own texts, or the empty one.
      const uint32_t base = uint32_t(all_.firsts[k] - 1);
      for (uint32_t r : part.rows) {
        if (r) ++uses_[base + r];
        else ++empties[k];
      }
    });
    for (uint32_t e : empties) uses_[0] += e;
    items.resize(all_.rows);
    return items;
  }

  // first_[i]: the first text of text i's bytes, whose uses count i's rows too.
  void first_of_equal() {
    Buf<uint32_t> hashes(n_);
    uint32_t* const h = hashes.grow(n_);
    // The vectors' room, cleared on the way: an allocation failure frees those made.
    made_ = Buf<Array*>(n_);
    made_.grow(n_);
    std::vector<size_t> counts(slices_ * parts_, 0), bytes(slices_ * parts_, 0);
    on_threads(threads_, slices_, [&](size_t s) {
      size_t* count = counts.data() + s * parts_;
      size_t* byte = bytes.data() + s * parts_;
      all_.each(slice_from(s), slice_from(s + 1), [&](size_t i, std::string_view t) {
        h[i] = text_hash(t);
        made_[i] = nullptr;
        ++count[part_of(h[i])];
        byte[part_of(h[i])] += t.size();
      });
    });
    // Where each slice's texts of each part go: parts in order, and within
    // a part the slices in order.
    part_at_.assign(parts_ + 1, 0);
    size_t text_at = 0, byte_at = 0;
    for (size_t k = 0; k < parts_; ++k) {
      part_at_[k] = text_at;
      for (size_t s = 0; s < slices_; ++s) {
        std::swap(counts[s * parts_ + k], text_at);
        text_at += counts[s * parts_ + k];
        std::swap(bytes[s * parts_ + k], byte_at);
        byte_at += bytes[s * parts_ + k];
      }
    }
    part_at_[parts_] = text_at;
    keyed_ = Buf<KeyedText>(n_);
    keyed_.grow(n_);
    copies_ = Buf<char>(byte_at);
    copies_.grow(byte_at);
    on_threads(threads_, slices_, [&](size_t s) {
      size_t* next = counts.data() + s * parts_;
      size_t* next_byte = bytes.data() + s * parts_;
      all_.each(slice_from(s), slice_from(s + 1), [&](size_t i, std::string_view t) {
        const size_t k = part_of(h[i]);
        keyed_[next[k]++] = {h[i], uint32_t(i), next_byte[k], uint32_t(t.size()), uses_[i]};
        copy_text_bytes(copies_.data() + next_byte[k], t);
        next_byte[k] += t.size();
      });
    });
    hashes = {};
    first_ = Buf<uint32_t>(n_);
    first_.grow(n_);
    on_threads(threads_, parts_, [&](size_t k) { look_through(k); });
    keyed_ = {};
    copies_ = {};
  }

  void look_through(size_t k) {
    KeyedText* mine = keyed_.data() + part_at_[k];
    const size_t count = part_at_[k + 1] - part_at_[k];
    size_t size = 16;
    while (size < 2 * count) size *= 2;
    std::vector<uint32_t> slots(size, 0);  // 1 + the place of a text among its part's
    const size_t mask = size - 1;
    const char* b = copies_.data();
    for (size_t j = 0; j < count; ++j) {
      const KeyedText& t = mine[j];
      const std::string_view bytes(b + t.at, t.size);
      for (size_t s = t.hash & mask;; s = (s + 1) & mask) {
        const uint32_t w = slots[s];
        if (w == 0) {
          slots[s] = uint32_t(j + 1);
          first_[t.index] = t.index;
          break;
        }
        KeyedText& seen = mine[w - 1];
        if (seen.hash == t.hash && same_text(std::string_view(b + seen.at, seen.size), bytes)) {
          first_[t.index] = seen.index;
          seen.uses += t.uses;
          break;
        }
      }
    }
    // The first of equal texts counts the rows of all; the others are not read again.
    for (uint32_t w : slots)
      if (w != 0) uses_[mine[w - 1].index] = mine[w - 1].uses;
  }

  void make_vectors(size_t from, size_t to) {
    Array** const v = made_.data();
    BlockArena arena;
    all_.each(from, to, [&](size_t i, std::string_view t) {
      if (first_[i] != i || uses_[i] == 0) return;
      Item made = char_vector_of_text(t, &arena);
      Array* a = &made.as_array();
      a->refs.fetch_add(1, std::memory_order_relaxed);  // the making's, once `made` goes
      v[i] = a;
    });
  }

  const Numbering all_;
  const size_t n_;
  const size_t threads_, slices_;
  size_t parts_ = 1;
  std::vector<size_t> row_firsts_, part_at_;
  Buf<uint32_t> uses_, first_;
  Buf<KeyedText> keyed_;
  Buf<char> copies_;
  Buf<Array*> made_;
};

}  // namespace

std::span<const Item> PackedTexts::items() const {
  std::call_once(once_, [this] {
    items_ = Making(*this).items();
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
  if (items_.size() < WIDE_RELEASE_ITEMS || !release_items_widely(items_.data(), items_.size()))
    release_items_in_order(items_.data(), items_.size());
}

}  // namespace kavrel
