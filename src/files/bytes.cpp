/*
 * Turns values into raw bytes and back, and decodes UTF-8 into character arrays. Numbers pass
 * through a converter for their own type, and one element that is no whole number in 0..255 makes
 * the whole conversion give nothing. For a data argument the prototype chooses between number
 * bytes and text. Decoding walks the text twice with the same steps, first to validate and count,
 * then to fill a store of exactly that size. The cache of short texts keeps uncounted pointers in
 * a table indexed by hash.
 */
#include "files/bytes.hpp"

#include <cmath>
#include <cstring>
#include <utility>

#include "array/list_walks.hpp"
#include "base/utf8.hpp"
#include "number/convert.hpp"
#include "number/rational.hpp"

namespace kavrel {

namespace {

constexpr const char* NOT_BYTES = "bytes must be integral numbers in 0..255";
constexpr const char* ENCODING_UTF8 = "encoding must be UTF-8";

// The tolerance is relative, so near zero it shrinks with x: 1e-20 rounds to 0, but its distance
// from 0 is all of x, and it is refused.
std::optional<uint8_t> byte_of_f64(double x) noexcept {
  // Keeps the rounded value within 0..255, so that the cast below is defined: 255.4 rounds to 255,
  // while 255.5 would reach 256.
  if (!(x > -0.5 && x < 255.5)) return std::nullopt;  // NaN too
  const double r = std::nearbyint(x);
  if (std::fabs(x - r) > COMPARISON_TOLERANCE * std::fabs(x)) return std::nullopt;
  return uint8_t(r);
}

std::optional<uint8_t> byte_of_i64(int64_t x) noexcept {
  if (x < 0 || x > 255) return std::nullopt;
  return uint8_t(x);
}

std::optional<uint8_t> byte_of_item(const Item& it) {
  switch (it.tag()) {
    case Tag::Boolean: return uint8_t(it.as_bool());
    case Tag::Integer: return byte_of_i64(it.as_int());
    case Tag::Float: return byte_of_f64(it.as_f64());
    case Tag::Complex: {
      const Complex c = it.as_complex();
      if (c.im != 0) return std::nullopt;
      return byte_of_f64(c.re);
    }
    case Tag::Rational: {
      const Rational& q = it.as_rational();
      // Compared as a big integer, because mpz_get_ui drops the sign and the high bits: -1 would
      // come out as 1.
      if (!q.is_integer() || mpz_sgn(q.num()) < 0 || mpz_cmp_ui(q.num(), 255) > 0) return std::nullopt;
      return uint8_t(mpz_get_ui(q.num()));
    }
    default: return std::nullopt;
  }
}

template <class T, class F>
std::optional<Bytes> convert_each(std::span<const T> xs, F byte_of) {
  Bytes out(xs.size());
  uint8_t* at = out.grow(xs.size());
  for (size_t i = 0; i < xs.size(); ++i) {
    std::optional<uint8_t> b = byte_of(xs[i]);
    if (!b) return std::nullopt;
    at[i] = *b;
  }
  return out;
}

// True when none of the eight bytes at p has its top bit set. The caller makes sure that eight
// bytes are there; memcpy allows any alignment.
inline bool ascii_word(const uint8_t* p) noexcept {
  uint64_t w;
  std::memcpy(&w, p, 8);
  return (w & 0x8080808080808080ull) == 0;
}

}  // namespace

Bytes bytes_of_text(std::string_view text) {
  Bytes out(text.size());
  out.append(reinterpret_cast<const uint8_t*>(text.data()), reinterpret_cast<const uint8_t*>(text.data()) + text.size());
  return out;
}

std::optional<Bytes> bytes_from_value(const Item& value) {
  if (!value.is(Tag::Array)) {
    std::optional<uint8_t> b = byte_of_item(value);
    if (!b) return std::nullopt;
    Bytes out(1);
    out.push_back(*b);
    return out;
  }
  const TypedView v = value_typed_view(value);
  if (v.kind == StorageKind::Mixed) return convert_each(v.span<Item>(), byte_of_item);
  return visit_view(v, [&](auto xs, auto kc) -> std::optional<Bytes> {
    constexpr StorageKind K = decltype(kc)::value;
    if constexpr (K == StorageKind::U8 || K == StorageKind::Boolean) {
      Bytes out(xs.size());
      out.append(xs.data(), xs.data() + xs.size());
      return out;
    } else if constexpr (K == StorageKind::I64Sentinel || K == StorageKind::I16 || K == StorageKind::I32 ||
                         K == StorageKind::I64) {
      return convert_each(xs, [](auto x) { return byte_of_i64(int64_t(x)); });
    } else if constexpr (K == StorageKind::Float) {
      return convert_each(xs, byte_of_f64);
    } else if constexpr (K == StorageKind::Complex) {
      return convert_each(xs, [](Complex c) -> std::optional<uint8_t> {
        if (c.im != 0) return std::nullopt;
        return byte_of_f64(c.re);
      });
    } else {
      return std::nullopt;  // characters
    }
  });
}

KindResult<Item> bytes_to_value(Bytes bytes) {
  // Read before the move below empties the buffer.
  Dims d{bytes.size()};
  return array_try_new(std::move(d), Storage::integers(std::move(bytes)));
}

Result<Bytes> data_to_bytes(const Item& value, const CallContext& ctx) {
  Item fill = fill_item(value);
  // A prototype that is itself a rank-0 array is opened one level, so that what it encloses
  // decides between numbers and text.
  if (fill.is(Tag::Array) && value_rank(fill) == 0) fill = fill_item(fill);
  if (fill.is_number()) {
    std::optional<Bytes> b = bytes_from_value(value);
    if (!b) return call_error(ctx, ErrorCode::Domain, NOT_BYTES);
    return std::move(*b);
  }
  Text t = TRY(expect_text(value, ctx));
  return bytes_of_text(t->text);
}

Result<DataBytes> data_bytes(const Item& value, const CallContext& ctx) {
  if (value.is(Tag::Array)) {
    const TypedView v = value_typed_view(value);
    if (v.kind == StorageKind::U8 || v.kind == StorageKind::Boolean) {
      const std::span<const uint8_t> xs = v.span<uint8_t>();
      return DataBytes(std::string_view(reinterpret_cast<const char*>(xs.data()), xs.size()));
    }
  }
  return DataBytes(TRY(data_to_bytes(value, ctx)));
}

// On success exactly one of bytes_ and text_ is set; view() and own() read bytes_ whenever text_
// is empty. A number alone or a numeric matrix is not a vector and goes to expect_text.
Result<TextBytes> text_bytes(const Item& value, const CallContext& ctx) {
  TextBytes out;
  if (value.is(Tag::Array) && value.as_array().rank() == 1 && fill_item(value).is_number())
    out.bytes_ = TRY(data_bytes(value, ctx));
  else
    out.text_ = TRY(expect_text(value, ctx));
  return out;
}

Item ShortTexts::get(std::string_view text, BlockArena* arena) {
  if (text.size() > LONGEST) return char_vector_of_text(text, arena);
  const size_t h = hash(text);
  if (std::optional<Item> kept = find(text, h)) return std::move(*kept);
  Item made = char_vector_of_text(text, arena);
  keep(text, h, made);
  return made;
}

std::optional<Item> ShortTexts::find(std::string_view text) const {
  if (text.size() > LONGEST) return std::nullopt;
  return find(text, hash(text));
}

void ShortTexts::keep(std::string_view text, const Item& made) {
  if (text.size() > LONGEST) return;
  keep(text, hash(text), made);
}

// The mask picks a slot because the table's size stays a power of two, from 64 doubling up to
// 4096. Comparing the whole hash first spares a text comparison where it differs.
std::optional<Item> ShortTexts::find(std::string_view text, size_t h) const {
  const Slot& s = slots_[h & (slots_.size() - 1)];
  if (s.array && s.hash == h && std::string_view(s.text, s.size) == text)
    return Item::array(Ref<Array>::share(s.array));
  return std::nullopt;
}

// Expects a text of at most LONGEST bytes, checked by the callers, since it is copied into the
// slot's fixed array.
void ShortTexts::keep(std::string_view text, size_t h, const Item& made) {
  Slot& s = slots_[h & (slots_.size() - 1)];
  s.hash = h;
  s.array = const_cast<Array*>(&made.as_array());
  s.size = uint8_t(text.size());
  std::memcpy(s.text, text.data(), text.size());
  // Counts stores, not distinct texts: with 64 slots the 129th since the last growth doubles the
  // table. s dangles after grow().
  if (++kept_ > 2 * slots_.size() && slots_.size() < MOST_SLOTS) grow();
}

// Twice the slots, the texts kept carried over (where two meet, either).
void ShortTexts::grow() {
  std::vector<Slot> old = std::exchange(slots_, std::vector<Slot>(2 * slots_.size()));
  // The mask gains one bit, so what sat in slot 5 of 64 moves to 5 or 69; the stored hash saves
  // hashing the text again.
  for (const Slot& s : old)
    if (s.array) slots_[s.hash & (slots_.size() - 1)] = s;
  kept_ = 0;
}

std::string Utf8Fault::description() const {
  return std::string(incomplete ? "incomplete" : "invalid") + " UTF-8 sequence at byte " + std::to_string(at);
}

namespace {

// The first fault, or none and the characters counted on the way.
std::optional<Utf8Fault> utf8_fault_counting(std::string_view text, size_t& count) noexcept {
  const auto* p = reinterpret_cast<const uint8_t*>(text.data());
  const size_t n = text.size();
  size_t i = 0, sequences = 0;
  while (i < n) {
    // The bound keeps the eight-byte load inside the text. Eight ASCII bytes are eight characters,
    // so plain stretches skip the sequence decoder.
    if (i + 8 <= n && ascii_word(p + i)) {
      i += 8;
      sequences += 8;
      continue;
    }
    ++sequences;
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    const Utf8Sequence q = utf8_sequence_at(text, i);
    if (q.length == 0) return Utf8Fault{i, q.truncated};
    i += q.length;
  }
  count = sequences;
  return std::nullopt;
}

}  // namespace

std::optional<Utf8Fault> utf8_fault(std::string_view text) noexcept {
  size_t count = 0;
  return utf8_fault_counting(text, count);
}


TextFromUtf8 text_from_utf8(std::string_view text) {
  size_t count = 0;
  if (std::optional<Utf8Fault> f = utf8_fault_counting(text, count)) return {std::nullopt, f, std::nullopt};
  const auto* p = reinterpret_cast<const uint8_t*>(text.data());
  const size_t n = text.size();
  // Tested on the characters, not the bytes, and before the store is allocated.
  if (count > MAX_ITEMS) return {std::nullopt, std::nullopt, ErrorKind(ErrorCode::Limit)};
  Buf<char32_t> chars(count);
  char32_t* out = chars.grow(count);
  size_t i = 0;
  // Must advance as the counting pass did, or out would miss the end of the store: "aé" is three
  // bytes, counted as 2 and written as 2.
  while (i < n) {
    if (i + 8 <= n && ascii_word(p + i)) {
      for (size_t k = 0; k < 8; ++k) *out++ = p[i + k];
      i += 8;
      continue;
    }
    const DecodedChar d = utf8_decode_valid(text, i);
    *out++ = d.c;
    i += d.length;
  }
  Dims d{count};
  KindResult<Item> made = array_try_new(std::move(d), Storage::characters(std::move(chars)));
  if (!made) return {std::nullopt, std::nullopt, made.error()};
  return {std::move(*made), std::nullopt, std::nullopt};
}

Result<OptionRecord> file_options(std::string_view function, const std::optional<Item>& left,
                                  std::optional<std::string_view> bare, std::span<const std::string_view> known,
                                  const CallContext& ctx) {
  OptionRecord r = TRY(parse_keyed_options(function, left, bare, known, ctx));
  std::string encoding = TRY(option_text(r, "encoding", "UTF-8", ctx));
  // Only ASCII letters are raised, whatever the locale: "utf-8" passes, "utf8" does not. The
  // record itself keeps the caller's spelling.
  for (char& c : encoding)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  if (encoding != "UTF-8") return call_error(ctx, ErrorCode::Domain, ENCODING_UTF8);
  return r;
}

}  // namespace kavrel
