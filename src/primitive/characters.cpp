/*
 * Character arithmetic works on code points: the operands' tags pick the case, and a character
 * with a number goes through one shared, range-checked shift. Separately, a position on an axis is
 * turned into an item, its key where there is one and its number otherwise.
 */
#include "primitive/characters.hpp"

#include "array/kernels/kernels.hpp"
#include "keyed/keyed.hpp"
#include "number/convert.hpp"
#include "number/rational.hpp"

namespace kavrel {

namespace {

constexpr const char* UNSUPPORTED = "unsupported character arithmetic";
constexpr const char* BAD_OFFSET = "character offset must be a finite real integer";
constexpr const char* NOT_SCALAR_VALUE = "character result is not a Unicode scalar value";

// Prototype mode runs the same checks, so a bad offset fails there too; only the result becomes a
// blank.
MsgResult<Item> shifted(char32_t base, const Item& offset, bool minus, bool prototype) {
  KindResult<int64_t> k = item_to_integer(offset);
  if (!k) return std::unexpected(BAD_OFFSET);
  int64_t c;
  const bool overflow = minus ? __builtin_sub_overflow(int64_t(base), *k, &c)
                              : __builtin_add_overflow(int64_t(base), *k, &c);
  // Overflow is tested first because c has then wrapped. U+D7FF plus 1 lands on a surrogate and
  // fails; 'A' (65) plus 3 gives 'D' (68).
  if (overflow || c < 0 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::unexpected(NOT_SCALAR_VALUE);
  return Item::character(prototype ? U' ' : char32_t(c));
}

}  // namespace

MsgResult<Item> primitive_character_arithmetic(uint8_t variant, const Item& x, const Item& y, bool prototype) {
  KV_CHECK(variant <= 1, "character arithmetic is + or −");
  const bool xc = x.is(Tag::Char), yc = y.is(Tag::Char);
  if (variant == 0) {
    if (xc && y.is_number()) return shifted(x.as_char(), y, false, prototype);
    if (yc && x.is_number()) return shifted(y.as_char(), x, false, prototype);
    return std::unexpected(UNSUPPORTED);
  }
  // Both sides widen before subtracting, so 'a' minus 'c' is -2, not a wrapped unsigned value.
  if (xc && yc) return Item::integer(prototype ? 0 : int64_t(x.as_char()) - int64_t(y.as_char()));
  // Only the left side may be the character here: a number minus a character is unsupported.
  if (xc && y.is_number()) return shifted(x.as_char(), y, true, prototype);
  return std::unexpected(UNSUPPORTED);
}

Item position_label(const Item& value, size_t axis, uint64_t position) {
  if (value.is(Tag::Array)) {
    const AxisInfo* info = value.as_array().axis_info();
    if (info && axis < info->keys.size() && info->keys[axis] && position < info->keys[axis]->size()) {
      // An axis may have keys at some positions only; an empty one falls through to the number.
      if (const Text& key = info->keys[axis]->keys[size_t(position)]) return text_to_char_vector(key->text);
    }
  }
  if (position <= uint64_t(INT64_MAX)) return Item::integer(int64_t(position));
  // Past INT64_MAX the cast would turn negative, so the position is boxed as a big number.
  return Item::rational_box(Rational(BigInt::from_u64(position)));
}

}  // namespace kavrel
