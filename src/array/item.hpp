// Items: one scalar or one reference to a shared array, function or operator.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/core.hpp"

namespace kavrel {

// Exact numbers (number/rational.hpp) are held by pointer, so that only the
// units that compute with them see GMP.
class BigInt;
class Rational;

// The rational payload's copy, release and equality, out of line beside the
// conversions of exact numbers (number/convert.cpp): copying any other item
// stays inline and GMP-free.
Rational* rational_payload_copy(const Rational& q);
void rational_payload_free(Rational* q) noexcept;
bool rational_payloads_equal(const Rational& a, const Rational& b) noexcept;

enum class Tag : uint8_t {
  Boolean = 0,
  Integer = 1,
  Float = 2,
  Rational = 3,
  Complex = 4,
  Char = 5,
  Array = 6,
  Function = 7,
  Operator = 8,
  None = 255,
};

struct Complex {
  double re;
  double im;
};

// A complex scalar's number, shared as an array is: copying the item counts it.
struct ComplexBox : RefCounted {
  Complex z;
  explicit ComplexBox(Complex c) noexcept : z(c) {}
};
void ref_destroy(ComplexBox* p) noexcept;

// The lexical depth of the deepest dfn frame a value captures; none for plain data.
using ClosureLevel = std::optional<uint16_t>;
inline ClosureLevel closure_max(ClosureLevel a, ClosureLevel b) {
  if (!a) return b;
  if (!b) return a;
  return *a > *b ? a : b;
}

class Item {
 public:
  // The optional item's "none".
  Item() noexcept : tag_(Tag::None) { u_.i = 0; }
  static Item boolean(bool b) noexcept { return Item(Tag::Boolean, uint8_t(b)); }
  static Item integer(int64_t v) noexcept { return Item(Tag::Integer, v); }
  static Item real(double x) noexcept { return Item(Tag::Float, x); }
  // A complex scalar is boxed: lists of items by the million then cost two
  // words each, and complex scalars are rare.
  static Item complex(double re, double im) { return Item(Tag::Complex, Complex{re, im}); }
  static Item complex(Complex c) { return Item(Tag::Complex, c); }
  static Item character(char32_t c) noexcept { return Item(Tag::Char, c); }
  // Boxes the rational as it is; item_from_rational applies the canonical form.
  static Item rational_box(Rational q);
  static Item array(Ref<Array> a) noexcept;
  static Item function(Ref<FunctionValue> f) noexcept;
  static Item op(Ref<OperatorValue> o) noexcept;

  Item(const Item& o) : tag_(o.tag_), u_(o.u_) {
    if (needs_care()) clone_payload();
  }
  Item(Item&& o) noexcept : tag_(o.tag_), u_(o.u_) { o.tag_ = Tag::None; }
  Item& operator=(const Item& o) {
    if (this != &o) {
      Item copy(o);
      swap(copy);
    }
    return *this;
  }
  Item& operator=(Item&& o) noexcept {
    Item moved(std::move(o));
    swap(moved);
    return *this;
  }
  ~Item() {
    if (needs_care()) release_payload();
  }
  void swap(Item& o) noexcept {
    std::swap(tag_, o.tag_);
    std::swap(u_, o.u_);
  }

  Tag tag() const noexcept { return tag_; }
  bool is_none() const noexcept { return tag_ == Tag::None; }
  bool is_number() const noexcept { return uint8_t(tag_) <= 4; }
  bool is_exact() const noexcept { return tag_ == Tag::Boolean || tag_ == Tag::Integer || tag_ == Tag::Rational; }
  bool is(Tag t) const noexcept { return tag_ == t; }

  bool as_bool() const { return check(Tag::Boolean), u_.b != 0; }
  int64_t as_int() const { return check(Tag::Integer), u_.i; }
  double as_f64() const { return check(Tag::Float), u_.f; }
  const Rational& as_rational() const { return check(Tag::Rational), *u_.q; }
  Complex as_complex() const { return check(Tag::Complex), u_.z->z; }
  char32_t as_char() const { return check(Tag::Char), u_.ch; }
  Array& as_array() const { return check(Tag::Array), *u_.a; }
  FunctionValue& as_function() const { return check(Tag::Function), *u_.fn; }
  OperatorValue& as_operator() const { return check(Tag::Operator), *u_.op; }
  // A new count on the shared record.
  Ref<FunctionValue> function_ref() const;
  Ref<OperatorValue> operator_ref() const;
  // The payload bytes, for one-element typed views of a scalar.
  const void* payload() const noexcept { return tag_ == Tag::Complex ? static_cast<const void*>(&u_.z->z) : &u_; }
  // Whether a copy must count or copy what the item points to, and its end
  // let that go: false for every number but a rational or a complex, for a
  // character and for none.
  bool needs_care() const noexcept {
    return tag_ == Tag::Rational || tag_ == Tag::Complex || (uint8_t(tag_) >= 6 && uint8_t(tag_) <= 8);
  }

 private:
  Item(Tag t, uint8_t b) noexcept : tag_(t) {
    u_.i = 0;
    u_.b = b;
  }
  Item(Tag t, int64_t v) noexcept : tag_(t) { u_.i = v; }
  Item(Tag t, double x) noexcept : tag_(t) { u_.f = x; }
  Item(Tag t, Complex c) : tag_(t) { u_.z = new ComplexBox(c); }
  Item(Tag t, char32_t c) noexcept : tag_(t) {
    u_.i = 0;
    u_.ch = c;
  }
  Item(Tag t, void* p) noexcept : tag_(t) { u_.p = p; }
  void check(Tag t) const {
    if (tag_ != t) internal_fault("item of an unexpected kind");
  }
  void clone_payload();
  void release_payload() noexcept;

  Tag tag_;
  union Payload {
    uint8_t b;
    int64_t i;
    double f;
    Rational* q;
    ComplexBox* z;
    char32_t ch;
    Array* a;
    FunctionValue* fn;
    OperatorValue* op;
    void* p;
  } u_;
};
static_assert(sizeof(Item) == 16);

// The numbers (tags 0 to 4); every Number is an Item.
class Number : public Item {
 public:
  explicit Number(Item it) : Item(std::move(it)) {
    if (!is_number()) internal_fault("a number was expected");
  }
  static Number integer(int64_t v) { return Number(Item::integer(v)); }
  static Number real(double x) { return Number(Item::real(x)); }
};

inline Item item_clone(const Item& it) { return it; }

class Storage;

// "boolean", "integer", ... as •storage shows them; an operator value is "mixed".
std::string_view kind_name(const Item& it);
// The element at a position of a store; a position outside is an internal fault.
Item item_at(const Storage& store, size_t pos);
// An array's element in ravel order, or a scalar itself at position 0.
Item value_ravel_item(const Item& value, size_t i);
// A number, or the number of a rank-0 array; none otherwise.
std::optional<Number> item_as_scalar_number(const Item& value);
ClosureLevel item_closure_level(const Item& it);

// What the value model needs of the evaluator's function and operator values.
ClosureLevel function_closure_level(const FunctionValue& f);
ClosureLevel operator_closure_level(const OperatorValue& o);

}  // namespace kavrel
