// A list of texts held as their UTF-8 bytes in one block: what a reader of
// tables gives a column of texts, whose vectors are made when first read.
#pragma once

#include <algorithm>
#include <atomic>
#include <memory>
#include <cstring>
#include <mutex>
#include <span>
#include <string_view>
#include <vector>

#include "array/item.hpp"
#include "base/core.hpp"

namespace kavrel {

// Where each of a list of texts ends in their bytes: the low 32 bits, and
// the first text past each further 4 GiB, which few lists reach.
struct TextEnds {
  Buf<uint32_t> low;
  Buf<uint64_t> wraps;

  size_t size() const noexcept { return low.size(); }
  uint64_t end(size_t i) const noexcept {
    uint64_t high = 0;
    if (!wraps.empty()) [[unlikely]]
      high = uint64_t(std::upper_bound(wraps.begin(), wraps.end(), uint64_t(i)) - wraps.begin());
    return high << 32 | low[i];
  }
  uint64_t start(size_t i) const noexcept { return i ? end(i - 1) : 0; }
  void push(uint64_t end) {
    while ((end >> 32) > wraps.size()) wraps.push_back(low.size());
    low.push_back(uint32_t(end));
  }
};

// Texts by their bytes, one after another, in parts (a reader's chunks),
// and the rows that name them. A part's row is 1 + the index of its text
// among the part's, or 0 for the empty text. Repeats may stand as texts of
// their own; the vectors made count one for each distinct text.
struct PackedTexts {
  struct Part {
    Buf<uint32_t> rows;
    Buf<char> bytes;  // valid UTF-8
    TextEnds ends;
    std::string_view text(size_t i) const noexcept {
      const uint64_t from = ends.start(i);
      return {bytes.data() + from, size_t(ends.end(i) - from)};
    }
  };
  std::vector<Part> parts;

  PackedTexts() = default;
  PackedTexts(const PackedTexts&) = delete;
  ~PackedTexts();

  size_t size() const noexcept {
    size_t n = 0;
    for (const Part& p : parts) n += p.rows.size();
    return n;
  }
  // The rows as items, made by the first thread that asks, which the others wait for.
  std::span<const Item> items() const;
  bool items_made() const noexcept { return made_.load(std::memory_order_acquire); }
  // The items made, for a holder alone to take.
  std::vector<Item> take_items();

 private:
  mutable std::once_flag once_;
  mutable std::atomic<bool> made_{false};
  mutable std::vector<Item> items_;
};

// A packed list of rows of another: each text the rows name copied once,
// into one part of its own.
class PackedRowCopy {
 public:
  explicit PackedRowCopy(const PackedTexts& from) : from_(from), moved_(from.parts.size()) {}
  // Row `row` of part k, as the part names its text (0 the empty text).
  void add(size_t k, uint32_t row) {
    if (row == 0) return out_.rows.push_back(0);
    std::vector<uint32_t>& to = moved_[k];
    if (to.empty()) to.assign(from_.parts[k].ends.size(), 0);
    if (to[row - 1] == 0) to[row - 1] = add_text(from_.parts[k].text(row - 1));
    out_.rows.push_back(to[row - 1]);
  }
  // A text of the copy's own, and a row that names one (as add_text gave it).
  uint32_t add_text(std::string_view t) {
    out_.bytes.append(t.data(), t.data() + t.size());
    out_.ends.push(out_.bytes.size());
    return uint32_t(out_.ends.size());
  }
  void add_named(uint32_t text) { out_.rows.push_back(text); }
  void reserve(size_t rows) { out_.rows.reserve(rows); }
  size_t size() const noexcept { return out_.rows.size(); }
  std::unique_ptr<PackedTexts> finish() {
    auto made = std::make_unique<PackedTexts>();
    made->parts.push_back(std::move(out_));
    return made;
  }

 private:
  const PackedTexts& from_;
  PackedTexts::Part out_;
  std::vector<std::vector<uint32_t>> moved_;  // per part: 1 + a text's index in the copy, 0 while none
};

// ---------------------------------------------------------------------------
// The hash and equality that readers find repeated texts by: inline, for a
// short cell a call to memcpy or memcmp was a tenth of reading a column.

// The bytes of a text of at most 8 as one word, read without passing its
// end (a file's last cell can end where its mapping does); a different word
// for each text of one length.
inline uint64_t short_text_word(const char* p, size_t n) noexcept {
  if (n >= 4) {
    uint32_t a, b;
    std::memcpy(&a, p, 4);
    std::memcpy(&b, p + n - 4, 4);
    return a | uint64_t(b) << (8 * (n - 4));
  }
  if (n == 0) return 0;
  return uint64_t(uint8_t(p[0])) | uint64_t(uint8_t(p[n / 2])) << 8 | uint64_t(uint8_t(p[n - 1])) << 16;
}

inline uint64_t text_word_at(const char* p) noexcept {
  uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}

inline uint32_t text_hash(std::string_view t) noexcept {
  constexpr uint64_t M = 0x9E3779B97F4A7C15;
  const char* p = t.data();
  const size_t n = t.size();
  uint64_t h = M ^ n;
  if (n > 8) {
    size_t i = 0;
    for (; i + 8 < n; i += 8) {
      h = (h ^ text_word_at(p + i)) * M;
      h ^= h >> 29;
    }
    h = (h ^ text_word_at(p + n - 8)) * M;
  } else {
    h = (h ^ short_text_word(p, n)) * M;
  }
  h ^= h >> 32;
  return uint32_t(h * M >> 32);
}

// A text's bytes copied without a call for each: most cells are short.
inline void copy_text_bytes(char* to, std::string_view t) noexcept {
  const char* from = t.data();
  const size_t n = t.size();
  if (n >= 8 && n <= 16) {
    std::memcpy(to, from, 8);
    std::memcpy(to + n - 8, from + n - 8, 8);
  } else if (n >= 4 && n < 8) {
    std::memcpy(to, from, 4);
    std::memcpy(to + n - 4, from + n - 4, 4);
  } else if (n > 0) {
    std::memcpy(to, from, n);
  }
}

inline bool same_text(std::string_view a, std::string_view b) noexcept {
  const size_t n = a.size();
  if (n != b.size()) return false;
  if (n <= 8) return short_text_word(a.data(), n) == short_text_word(b.data(), n);
  if (n <= 16)
    return text_word_at(a.data()) == text_word_at(b.data()) &&
           text_word_at(a.data() + n - 8) == text_word_at(b.data() + n - 8);
  return std::memcmp(a.data(), b.data(), n) == 0;
}

}  // namespace kavrel
