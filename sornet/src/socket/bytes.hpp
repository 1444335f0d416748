#pragma once
// Byte strings that share their storage: frame bodies, identities and buffers are slices of
// reference-counted chunks, so a decoded frame copies no byte and a fan-out copies counts only.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "base/core.hpp"

namespace sornet {

struct Chunk : kavrel::RefCounted {
  kavrel::Buf<char> bytes;
};

inline void ref_destroy(Chunk* p) noexcept { delete p; }

// An immutable slice of a chunk; the empty slice holds no chunk.
class Bytes {
 public:
  Bytes() = default;
  Bytes(kavrel::Ref<Chunk> chunk, const char* data, std::size_t size)
      : chunk_(std::move(chunk)), data_(data), size_(size) {}

  static Bytes copy(std::string_view s) {
    if (s.empty()) return {};
    auto c = kavrel::make_ref<Chunk>();
    c->bytes.append(s.data(), s.data() + s.size());
    const char* p = c->bytes.data();
    return {std::move(c), p, s.size()};
  }

  const char* data() const noexcept { return data_; }
  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  std::string_view view() const noexcept { return {data_, size_}; }
  std::string str() const { return std::string(view()); }
  // Shares the chunk.
  Bytes slice(std::size_t offset, std::size_t length) const { return {chunk_, data_ + offset, length}; }

  friend bool operator==(const Bytes& a, const Bytes& b) noexcept { return a.view() == b.view(); }
  friend bool operator==(const Bytes& a, std::string_view b) noexcept { return a.view() == b; }

 private:
  kavrel::Ref<Chunk> chunk_;
  const char* data_ = nullptr;
  std::size_t size_ = 0;
};

// Received bytes not yet decoded. Decoded frames share its chunk; while they live, growing moves
// the undecoded rest (less than one frame) to a fresh chunk instead of reallocating under them.
class ReadBuffer {
 public:
  std::string_view view() const noexcept {
    return chunk_ ? std::string_view(chunk_->bytes.data() + start_, chunk_->bytes.size() - start_) : std::string_view();
  }
  std::size_t size() const noexcept { return chunk_ ? chunk_->bytes.size() - start_ : 0; }
  // The bytes the chunk holds room for, taken or not.
  std::size_t capacity() const noexcept { return chunk_ ? chunk_->bytes.capacity() : 0; }

  // The first n bytes, shared, taken off the front.
  Bytes take(std::size_t n) {
    Bytes b = n ? Bytes(chunk_, chunk_->bytes.data() + start_, n) : Bytes();
    start_ += n;
    return b;
  }
  void drop(std::size_t n) noexcept { start_ += n; }

  // Nothing held: the chunk goes, however large it grew.
  void release_if_empty() {
    if (chunk_ && size() == 0) {
      chunk_ = {};
      start_ = 0;
    }
  }

  // At least `more` bytes of spare room at the end (and at least 64), for a read to fill. Growing
  // doubles what is held, but to no more than `at_most` bytes in all when that is larger.
  std::span<char> room(std::size_t more, std::size_t at_most = SIZE_MAX) {
    if (more < 64) more = 64;
    std::size_t held = size();
    std::size_t grown = std::max(held + more, std::min(held + std::max(more, held), at_most));
    if (!chunk_ || !chunk_.unique()) {
      auto fresh = kavrel::make_ref<Chunk>();
      fresh->bytes.reserve(grown);
      if (held) fresh->bytes.append(chunk_->bytes.data() + start_, chunk_->bytes.data() + start_ + held);
      chunk_ = std::move(fresh);
      start_ = 0;
    } else if (chunk_->bytes.capacity() - chunk_->bytes.size() < more) {
      if (start_) {
        std::memmove(chunk_->bytes.data(), chunk_->bytes.data() + start_, held);
        chunk_->bytes.truncate(held);
        start_ = 0;
      }
      if (chunk_->bytes.capacity() - held < more) chunk_->bytes.reserve(grown);
    }
    auto& b = chunk_->bytes;
    return {b.data() + b.size(), b.capacity() - b.size()};
  }
  // The first n bytes of the room now hold received data.
  void commit(std::size_t n) { chunk_->bytes.grow(n); }

  void append(std::string_view s) {
    auto r = room(s.size());
    std::memcpy(r.data(), s.data(), s.size());
    commit(s.size());
  }

 private:
  kavrel::Ref<Chunk> chunk_;
  std::size_t start_ = 0;
};

}  // namespace sornet
