// The hash index of an axis key list: open addressing with linear probing,
// keyed by views into the list's own shared texts.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace kavrel {

class KeyIndex {
 public:
  size_t size() const noexcept { return count_; }
  bool empty() const noexcept { return count_ == 0; }

  std::optional<uint64_t> find(std::string_view key) const noexcept {
    if (slots_.empty()) return std::nullopt;
    uint64_t h = hash(key);
    size_t mask = slots_.size() - 1;
    for (size_t i = h & mask;; i = (i + 1) & mask) {
      const Slot& s = slots_[i];
      if (s.pos == EMPTY) return std::nullopt;
      if (s.hash == h && s.key == key) return s.pos;
    }
  }

  // Enters key at pos; false, leaving the index unchanged, when key is there.
  // The text behind key must outlive the index (it lives in the key list).
  bool insert(std::string_view key, uint64_t pos) {
    if ((count_ + 1) * 2 > slots_.size()) rehash(std::max<size_t>(16, slots_.size() * 2));
    uint64_t h = hash(key);
    size_t mask = slots_.size() - 1;
    for (size_t i = h & mask;; i = (i + 1) & mask) {
      Slot& s = slots_[i];
      if (s.pos == EMPTY) {
        s = Slot{key, h, pos};
        count_++;
        return true;
      }
      if (s.hash == h && s.key == key) return false;
    }
  }

  // Room for n keys without rehashing.
  void reserve(size_t n) {
    if (n == 0) return;
    size_t want = 16;
    while (want < n * 2) want *= 2;
    if (want > slots_.size()) rehash(want);
  }

 private:
  static constexpr uint64_t EMPTY = UINT64_MAX;
  struct Slot {
    std::string_view key;
    uint64_t hash = 0;
    uint64_t pos = EMPTY;
  };
  static uint64_t hash(std::string_view key) noexcept {
    // Spread the bits: the low ones pick the slot.
    uint64_t h = std::hash<std::string_view>{}(key);
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    return h;
  }
  void rehash(size_t capacity) {
    std::vector<Slot> old(capacity);
    old.swap(slots_);
    size_t mask = capacity - 1;
    for (const Slot& s : old) {
      if (s.pos == EMPTY) continue;
      size_t i = s.hash & mask;
      while (slots_[i].pos != EMPTY) i = (i + 1) & mask;
      slots_[i] = s;
    }
  }

  std::vector<Slot> slots_;  // a power of two in length, at most half full
  size_t count_ = 0;
};

}  // namespace kavrel
