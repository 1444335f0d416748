// Byte strings as the data functions read and write them: the bytes of a
// numeric value, the byte vector of a byte string, the data-argument rule
// (numbers are bytes, anything else is UTF-8 text), strict UTF-8 decoding
// straight into a character store, the options every file function reads,
// and the readers' cache of short texts.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "handler/options.hpp"

namespace kavrel {

using Bytes = Buf<uint8_t>;

inline std::string_view bytes_view(std::span<const uint8_t> b) noexcept {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}
inline std::string_view bytes_view(const Bytes& b) noexcept { return bytes_view(b.span()); }
Bytes bytes_of_text(std::string_view text);

// The bytes of a numeric value in ravel order: each element a whole number
// 0..255 (a float within the relative comparison tolerance of one, a complex number only with
// no imaginary part); none for anything else. A u8 store is copied whole.
std::optional<Bytes> bytes_from_value(const Item& value);

// The byte vector (u8 store) of the bytes; LIMIT beyond the array limits.
KindResult<Item> bytes_to_value(Bytes bytes);

// A data argument: bytes when its prototype is a number (DOMAIN "bytes must be
// integral numbers in 0..255"), else the UTF-8 of its text ("expected text").
Result<Bytes> data_to_bytes(const Item& value, const CallContext& ctx);

// data_to_bytes without the copy where the value's store already holds the
// bytes as they are (u8 and Boolean stores): those are borrowed, and live as
// long as the value.
class DataBytes {
 public:
  explicit DataBytes(Bytes made) : made_(std::move(made)) {}
  explicit DataBytes(std::string_view borrowed) : borrowed_(borrowed) {}
  std::string_view view() const noexcept { return borrowed_ ? *borrowed_ : bytes_view(made_); }
  std::span<const uint8_t> span() const noexcept {
    const std::string_view v = view();
    return {reinterpret_cast<const uint8_t*>(v.data()), v.size()};
  }
  size_t size() const noexcept { return view().size(); }
  bool borrowed() const noexcept { return borrowed_.has_value(); }

 private:
  Bytes made_;
  std::optional<std::string_view> borrowed_;
};
Result<DataBytes> data_bytes(const Item& value, const CallContext& ctx);

// What a reader of text reads: a vector whose prototype is a number is
// bytes (data_bytes: the bytes of a u8 store, as •nget gives a file with
// binary, borrowed for the value's life), not yet checked as UTF-8; anything
// else is the UTF-8 of a text (expect_text's error for what is none).
class TextBytes {
 public:
  std::string_view view() const noexcept { return text_ ? std::string_view((*text_)->text) : bytes_->view(); }
  bool from_bytes() const noexcept { return !text_; }
  // The bytes are made for this read and held by it alone (a byte vector's
  // borrowed store is its value's).
  bool own() const noexcept {
    return text_ ? (*text_)->refs.load(std::memory_order_acquire) == 1 : !bytes_->borrowed();
  }

 private:
  friend Result<TextBytes> text_bytes(const Item& value, const CallContext& ctx);
  std::optional<Text> text_;
  std::optional<DataBytes> bytes_;
};
Result<TextBytes> text_bytes(const Item& value, const CallContext& ctx);

// The character vectors of the short texts a reader meets (attribute values,
// numbers, words, a column's categories), valid UTF-8: the last vector made
// for a short text is handed out again, so that its copies share one store.
// A slot per hash, the newest text wins. Every vector handed out goes into
// the value being read, which outlives the cache, so a slot holds its vector
// without a count of its own: a text seen once costs no look at the one it
// replaces. The table starts small and grows with the texts kept, so that a
// small document pays for no more than it fills.
class ShortTexts {
 public:
  // A vector made for a text is placed in the arena when one is given.
  Item get(std::string_view text, BlockArena* arena = nullptr);
  // The vector kept for the text, if any; keep makes `made` the text's.
  std::optional<Item> find(std::string_view text) const;
  void keep(std::string_view text, const Item& made);

 private:
  static constexpr size_t LONGEST = 32, FIRST_SLOTS = 64, MOST_SLOTS = 4096;
  struct Slot {
    size_t hash = 0;
    Array* array = nullptr;
    uint8_t size = 0;
    char text[LONGEST];
  };
  static size_t hash(std::string_view text) noexcept { return std::hash<std::string_view>{}(text); }
  std::optional<Item> find(std::string_view text, size_t h) const;
  void keep(std::string_view text, size_t h, const Item& made);
  void grow();
  std::vector<Slot> slots_ = std::vector<Slot>(FIRST_SLOTS);
  size_t kept_ = 0;  // since the table last grew
};

// The first ill-formed sequence of a UTF-8 byte string: where it starts, and
// whether the string merely ends inside it.
struct Utf8Fault {
  uint64_t at = 0;
  bool incomplete = false;
  // "invalid UTF-8 sequence at byte N" or "incomplete UTF-8 sequence at byte N".
  std::string description() const;
};
std::optional<Utf8Fault> utf8_fault(std::string_view bytes) noexcept;

// The character vector of UTF-8 bytes (one validation, one decode into the
// store), or the first fault; the bytes stay with the caller. LIMIT from the
// array constructor goes into `limit` when the text is too long.
struct TextFromUtf8 {
  std::optional<Item> text;
  std::optional<Utf8Fault> fault;
  std::optional<ErrorKind> limit;
};
TextFromUtf8 text_from_utf8(std::string_view bytes);

// parse_keyed_options, then the check of `encoding`: absent or UTF-8 in any
// ASCII case, else DOMAIN "encoding must be UTF-8".
Result<OptionRecord> file_options(std::string_view function, const std::optional<Item>& left,
                                  std::optional<std::string_view> bare, std::span<const std::string_view> known,
                                  const CallContext& ctx);

}  // namespace kavrel
