/*
 * Compares two values by walking their elements in step and letting the first difference decide.
 * compare_values and compare_elements call each other, descending one nesting level each time.
 * Nothing is shared between calls, and Unordered travels up like any other unequal result.
 */
#include "primitive/order.hpp"

#include "array/array.hpp"

namespace kavrel {

namespace {

// Numbers, characters, arrays; anything else cannot be ordered.
enum class Class : uint8_t { Number = 0, Char = 1, Array = 2, None = 3 };

Class class_of(const Item& it) {
  if (it.is_number()) return Class::Number;
  if (it.is(Tag::Char)) return Class::Char;
  if (it.is(Tag::Array)) return Class::Array;
  return Class::None;
}

Ordering compare_elements(const Item& a, const Item& b) {
  const Class ca = class_of(a), cb = class_of(b);
  if (ca == Class::None || cb == Class::None) return Ordering::Unordered;
  if (ca != cb) return ca < cb ? Ordering::Less : Ordering::Greater;
  switch (ca) {
    case Class::Number: return number_total_compare(a, b);
    case Class::Char:
      return a.as_char() < b.as_char() ? Ordering::Less : a.as_char() > b.as_char() ? Ordering::Greater : Ordering::Equal;
    case Class::Array: return compare_values(a, b);
    case Class::None: break;
  }
  return Ordering::Unordered;
}

template <class T>
Ordering order_of(T a, T b) {
  return a < b ? Ordering::Less : b < a ? Ordering::Greater : Ordering::Equal;
}

}  // namespace

Ordering compare_values(const Item& a, const Item& b) {
  // A scalar is an array of rank 0 holding itself.
  const size_t ra = value_rank(a), rb = value_rank(b);
  // Differing ranks settle the result before any element is read, so a function inside either
  // array goes unnoticed here.
  if (ra != rb) return ra < rb ? Ordering::Less : Ordering::Greater;
  const size_t na = value_count(a), nb = value_count(b);
  const size_t n = std::min(na, nb);
  for (size_t i = 0; i < n; i++) {
    const Ordering o = a.is(Tag::Array) || b.is(Tag::Array)
                           ? compare_elements(value_ravel_item(a, i), value_ravel_item(b, i))
                           : compare_elements(a, b);
    // Unordered leaves here too, while elements past the first difference are never examined.
    if (o != Ordering::Equal) return o;
  }
  if (na != nb) return order_of(na, nb);
  const auto da = value_dims(a), db = value_dims(b);
  // Ranks and counts are equal by now, so db[k] is in range; with identical elements, 2×3 comes
  // before 3×2.
  for (size_t k = 0; k < da.size(); k++)
    if (da[k] != db[k]) return order_of(da[k], db[k]);
  return Ordering::Equal;
}

}  // namespace kavrel
