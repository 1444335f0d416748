// •ucs: characters to code points or UTF code units, and back. Typed stores
// are read and written directly; only a mixed store is read item by item.
#include "array/elements.hpp"
#include "array/list_walks.hpp"
#include "base/quick_roads.hpp"
#include "base/utf8.hpp"
#include "data/text.hpp"
#include "files/bytes.hpp"
#include "number/convert.hpp"
#include "simd/utf8_blocks.hpp"

namespace kavrel {

namespace {

constexpr const char* INVALID = "invalid Unicode conversion";
constexpr const char* TOO_MANY = "Unicode result exceeds element limit";
constexpr const char* INVALID_RESULT = "invalid Unicode result";

enum class Encoding : uint8_t { None, Utf8, Utf16, Utf32 };

bool scalar_value(uint32_t u) noexcept { return u <= 0x10FFFF && (u < 0xD800 || u > 0xDFFF); }

// The left argument: an encoding name, or (name, 0).
Result<Encoding> encoding_of(const std::optional<Item>& left, const CallContext& ctx) {
  if (!left) return Encoding::None;
  const size_t count = value_count(*left);
  const Item first = left->is(Tag::Array) && count > 0 ? value_ravel_item(*left, 0) : *left;
  Item name = *left;
  if (first.is(Tag::Array)) {
    if (value_rank(*left) > 1 || count < 1 || count > 2) return call_error(ctx, ErrorCode::Domain, INVALID);
    if (count == 2) {
      const Item width = value_ravel_item(*left, 1);
      if (!width.is_number()) return call_error(ctx, ErrorCode::Domain, "expected numeric elements");
      KindResult<int64_t> w = item_to_integer(width);
      if (w && *w == 83) return call_error(ctx, ErrorCode::Unsupported, "•ucs signed bytes are out of scope");
      if (!w || *w != 0) return call_error(ctx, ErrorCode::Domain, INVALID);
    }
    name = first;
  }
  std::optional<Text> text = name.is(Tag::Array) && value_rank(name) == 1 ? value_as_text(name) : std::nullopt;
  if (text && (*text)->text == "UTF-8") return Encoding::Utf8;
  if (text && (*text)->text == "UTF-16") return Encoding::Utf16;
  if (text && (*text)->text == "UTF-32") return Encoding::Utf32;
  return call_error(ctx, ErrorCode::Domain, INVALID);
}

// The result's dimensions: the argument's without an encoding, else the count of units.
Result<Dims> result_dims(const Item& right, Encoding encoding, size_t units, const CallContext& ctx) {
  if (encoding == Encoding::None) {
    const auto d = value_dims(right);
    return Dims(d.begin(), d.end());
  }
  if (units > MAX_ITEMS) return call_error(ctx, ErrorCode::Limit, TOO_MANY);
  return Dims{units};
}

Result<Item> finish(const Item& right, Encoding encoding, Dims dims, Storage store, const CallContext& ctx) {
  Item out = TRY(call_result(array_try_new(std::move(dims), std::move(store)), ctx, INVALID_RESULT));
  return encoding == Encoding::None ? with_labels_of(std::move(out), right) : out;
}

Result<Item> encode(const Item& right, std::span<const char32_t> cps, Encoding encoding, const CallContext& ctx) {
  if (encoding == Encoding::None && !right.is(Tag::Array)) return Item::integer(int64_t(cps[0]));
  if (encoding == Encoding::Utf8) {
    const size_t n = utf8_encoded_size(cps);
    Dims dims = TRY(result_dims(right, encoding, n, ctx));
    // Room for one byte more: a character below U+0080 is written with a second byte that the next overwrites.
    Buf<uint8_t> bytes(n + 1);
    uint8_t* out = bytes.grow(n + 1);
    for (const char32_t c : cps) {
      if (c < 0x800) {
        const bool two = c >= 0x80;
        out[0] = uint8_t(two ? 0xC0 | c >> 6 : c);
        out[1] = uint8_t(0x80 | (c & 0x3F));
        out += 1 + two;
        continue;
      }
      out = put_utf8(c, out);
    }
    bytes.truncate(n);
    return finish(right, encoding, std::move(dims), Storage::integers(std::move(bytes)), ctx);
  }
  size_t n = cps.size();
  if (encoding == Encoding::Utf16)
    for (char32_t c : cps) n += c > 0xFFFF;
  Dims dims = TRY(result_dims(right, encoding, n, ctx));
  Buf<int32_t> units(n);
  int32_t* out = units.grow(n);
  for (char32_t c : cps) {
    if (encoding == Encoding::Utf16 && c > 0xFFFF) {
      *out++ = int32_t(0xD800 + ((c - 0x10000) >> 10));
      *out++ = int32_t(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      *out++ = int32_t(c);
    }
  }
  return finish(right, encoding, std::move(dims), narrowest_storage_from_i32s(std::move(units)), ctx);
}

// One element as an unsigned 32-bit unit: a whole number 0 .. 2^32 − 1.
template <class T>
std::optional<uint32_t> unit_of(const T& x) {
  if constexpr (std::is_same_v<T, uint8_t>) {
    return x;
  } else if constexpr (std::is_integral_v<T> && !std::is_same_v<T, char32_t>) {
    if (x < 0 || int64_t(x) > int64_t(UINT32_MAX)) return std::nullopt;
    return uint32_t(x);
  } else if constexpr (std::is_same_v<T, double>) {
    const std::optional<double> w = float_whole_value(x);
    if (!w || *w < 0 || *w > double(UINT32_MAX)) return std::nullopt;
    return uint32_t(*w);
  } else if constexpr (std::is_same_v<T, Item>) {
    switch (x.tag()) {
      case Tag::Boolean: return uint32_t(x.as_bool());
      case Tag::Integer: return unit_of(x.as_int());
      case Tag::Float: return unit_of(x.as_f64());
      default: return std::nullopt;
    }
  } else {
    return std::nullopt;  // complex numbers and characters
  }
}

Result<Buf<uint32_t>> units_of(const Item& right, const CallContext& ctx) {
  return visit_view(value_typed_view(right), [&](auto elements, auto) -> Result<Buf<uint32_t>> {
    Buf<uint32_t> units(elements.size());
    uint32_t* out = units.grow(elements.size());
    for (size_t i = 0; i < elements.size(); ++i) {
      if (i % POLL_BLOCK_ELEMENTS == 0) TRY(call_poll(ctx));
      const std::optional<uint32_t> u = unit_of(elements[i]);
      if (!u) return call_error(ctx, ErrorCode::Domain, INVALID);
      out[i] = *u;
    }
    return units;
  });
}

// Strict UTF-8 to characters in one pass: the count of the bytes that open a
// character sizes the result, and any malformed sequence fails the whole.
// Runs of one- and two-byte sequences are decoded a vector at a time; the
// step by step reading takes a vector's worth from where the vectors stop.
Result<Item> decoded_utf8(std::string_view bytes, const CallContext& ctx) {
  const size_t count = utf8_count(bytes);
  if (count > MAX_ITEMS) {
    // The text's own fault comes first, as the reading of outside text has it.
    if (!utf8_valid(bytes)) return call_error(ctx, ErrorCode::Domain, INVALID);
    return call_error(ctx, ErrorCode::Limit, INVALID_RESULT);
  }
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  const size_t n = bytes.size();
  const simd::Utf8Block block = quick_roads_on() ? simd::utf8_block() : nullptr;
  // The vectors write past the characters they keep.
  Buf<char32_t> chars(count + simd::UTF8_BLOCK_SLACK);
  char32_t* const first = chars.grow(count);
  char32_t* out = first;
  // Where the vectors refuse at once, longer sequences are common: the
  // reading step by step goes twice as far before they are tried again.
  size_t refused = 0;
  for (size_t i = 0; i < n;) {
    TRY(call_poll(ctx));
    const size_t stop = std::min(n, size_t(i + POLL_BLOCK_ELEMENTS));
    while (i < stop) {
      size_t until = stop;
      if (block) {
        const simd::Utf8Run run = block(p + i, stop - i, n - i, out);
        i += run.bytes, out += run.chars;
        refused = run.bytes ? 0 : std::min(refused + 1, size_t(8));
        until = std::min(stop, i + (size_t(64) << refused));
      } else {
        // A block of ASCII is widened as it stands.
        uint8_t high = 0;
        for (size_t k = i; k < stop; ++k) high |= p[k];
        if (high < 0x80) {
          for (size_t k = i; k < stop; ++k) *out++ = p[k];
          i = stop;
          continue;
        }
      }
      while (i < until) {
        const uint8_t b = p[i];
        if (b < 0x80) {
          *out++ = b, ++i;
          continue;
        }
        // Two bytes, the commonest longer form, without the general reading.
        if (b >= 0xC2 && b <= 0xDF && i + 1 < n && (p[i + 1] & 0xC0) == 0x80) {
          *out++ = char32_t(b & 0x1F) << 6 | (p[i + 1] & 0x3F);
          i += 2;
          continue;
        }
        // Three bytes whose lead allows any continuations: most of the rest of the first plane.
        if (((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) && i + 2 < n && (p[i + 1] & 0xC0) == 0x80 &&
            (p[i + 2] & 0xC0) == 0x80) {
          *out++ = char32_t(b & 0x0F) << 12 | char32_t(p[i + 1] & 0x3F) << 6 | (p[i + 2] & 0x3F);
          i += 3;
          continue;
        }
        const Utf8Sequence q = utf8_sequence_at(bytes, i);
        if (q.length == 0) return call_error(ctx, ErrorCode::Domain, INVALID);
        *out++ = q.c;
        i += q.length;
      }
    }
  }
  KV_CHECK(size_t(out - first) == count, "a UTF-8 text decoded to its count of characters");
  Dims dims{count};
  return call_result(array_try_new(std::move(dims), Storage::characters(std::move(chars))), ctx, INVALID_RESULT);
}

Result<Item> decode(const Item& right, Encoding encoding, const CallContext& ctx) {
  // Bytes already in a byte store need no copy.
  if (encoding == Encoding::Utf8 && right.is(Tag::Array) && value_typed_view(right).kind == StorageKind::U8)
    return decoded_utf8(bytes_view(right.as_array().store().elems<uint8_t>().span()), ctx);
  const Buf<uint32_t> units = TRY(units_of(right, ctx));
  if (encoding == Encoding::Utf8) {
    std::string bytes(units.size(), '\0');
    for (size_t i = 0; i < units.size(); ++i) {
      if (units[i] > 0xFF) return call_error(ctx, ErrorCode::Domain, INVALID);
      bytes[i] = char(units[i]);
    }
    return decoded_utf8(bytes, ctx);
  }
  Buf<char32_t> chars(units.size());
  for (size_t i = 0; i < units.size(); ++i) {
    uint32_t u = units[i];
    if (encoding == Encoding::Utf16) {
      if (u > 0xFFFF || (u >= 0xDC00 && u <= 0xDFFF)) return call_error(ctx, ErrorCode::Domain, INVALID);
      if (u >= 0xD800 && u <= 0xDBFF) {
        if (i + 1 == units.size() || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF)
          return call_error(ctx, ErrorCode::Domain, INVALID);
        u = 0x10000 + ((u - 0xD800) << 10) + (units[++i] - 0xDC00);
      }
    } else if (!scalar_value(u)) {
      return call_error(ctx, ErrorCode::Domain, INVALID);
    }
    chars.push_back(char32_t(u));
  }
  if (encoding == Encoding::None && !right.is(Tag::Array)) return Item::character(chars[0]);
  Dims dims = TRY(result_dims(right, encoding, chars.size(), ctx));
  return finish(right, encoding, std::move(dims), Storage::characters(std::move(chars)), ctx);
}

// The code point of each item of a mixed store; all must be characters.
Result<Buf<char32_t>> code_points_of_items(std::span<const Item> items, const CallContext& ctx) {
  Buf<char32_t> out(items.size());
  for (const Item& it : items) {
    if (!it.is(Tag::Char)) return call_error(ctx, ErrorCode::Domain, INVALID);
    out.push_back(it.as_char());
  }
  return out;
}

}  // namespace

Result<Item> system_ucs(const std::optional<Item>& left, const Item& right, const CallContext& ctx) {
  const Encoding encoding = TRY(encoding_of(left, ctx));
  if (encoding != Encoding::None && value_rank(right) > 1)
    return call_error(ctx, ErrorCode::Rank, "encoded •ucs needs a vector");
  const Item prototype = fill_item(right);
  if (prototype.is_number()) return decode(right, encoding, ctx);
  if (!prototype.is(Tag::Char)) return call_error(ctx, ErrorCode::Domain, INVALID);
  if (right.is(Tag::Char)) {
    const char32_t c = right.as_char();
    return encode(right, {&c, 1}, encoding, ctx);
  }
  const Storage& store = right.as_array().store();
  if (store.variant() == StoreVariant::Character) return encode(right, store.elems<char32_t>().span(), encoding, ctx);
  if (!store.is_mixed()) return call_error(ctx, ErrorCode::Domain, INVALID);
  const Buf<char32_t> cps = TRY(code_points_of_items(store.items(), ctx));
  return encode(right, cps.span(), encoding, ctx);
}

}  // namespace kavrel
