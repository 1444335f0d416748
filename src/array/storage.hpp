// Element stores, their kinds and numeric classes, and typed views of them.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "array/item.hpp"
#include "base/core.hpp"

namespace kavrel {

enum class IntegerWidth : uint8_t { U8 = 0, I16 = 1, I32 = 2, I64 = 3 };

enum class StoreVariant : uint8_t { Boolean, Integer, Float, Complex, Character, Mixed };

enum class StorageKind : uint8_t {
  U8 = 0,
  I16 = 1,
  I32 = 2,
  I64 = 3,
  Boolean = 4,
  I64Sentinel = 6,
  Float = 7,
  Complex = 8,
  Character = 9,
  Mixed = 10,
};

enum class NumericClass : uint8_t {
  U8 = 0,
  I16 = 1,
  I32 = 2,
  I64 = 3,
  Boolean = 4,
  Sentinel = 6,
  NonFinite = 7,
  Float = 8,
  Complex = 9,
  Character = 10,
  None = 255,
};

// The four 64-bit values that stand for non-finite numbers in a sentinel store.
inline constexpr int64_t I64_MAX = INT64_MAX;  // +∞
inline constexpr int64_t I64_MIN = INT64_MIN;  // −∞
inline constexpr int64_t SENTINEL_NAN_HIGH = INT64_MAX - 1;
inline constexpr int64_t SENTINEL_NAN_LOW = INT64_MIN + 1;
inline bool is_sentinel_value(int64_t e) noexcept { return (e ^ (e >> 63)) > INT64_MAX - 2; }
// How a non-finite float is written into a sentinel store.
inline int64_t sentinel_of_f64(double x) noexcept {
  return x != x ? SENTINEL_NAN_HIGH : (x > 0 ? I64_MAX : I64_MIN);
}
double f64_of_sentinel(int64_t e) noexcept;  // only for sentinel values

// Element types by kind.
template <StorageKind K>
struct KindElement;
template <> struct KindElement<StorageKind::U8> { using type = uint8_t; };
template <> struct KindElement<StorageKind::I16> { using type = int16_t; };
template <> struct KindElement<StorageKind::I32> { using type = int32_t; };
template <> struct KindElement<StorageKind::I64> { using type = int64_t; };
template <> struct KindElement<StorageKind::Boolean> { using type = uint8_t; };
template <> struct KindElement<StorageKind::I64Sentinel> { using type = int64_t; };
template <> struct KindElement<StorageKind::Float> { using type = double; };
template <> struct KindElement<StorageKind::Complex> { using type = Complex; };
template <> struct KindElement<StorageKind::Character> { using type = char32_t; };
template <> struct KindElement<StorageKind::Mixed> { using type = Item; };
template <StorageKind K>
using KindT = typename KindElement<K>::type;

template <class T>
constexpr IntegerWidth width_of() {
  if constexpr (std::is_same_v<T, uint8_t>) return IntegerWidth::U8;
  else if constexpr (std::is_same_v<T, int16_t>) return IntegerWidth::I16;
  else if constexpr (std::is_same_v<T, int32_t>) return IntegerWidth::I32;
  else {
    static_assert(std::is_same_v<T, int64_t>);
    return IntegerWidth::I64;
  }
}

// The two once-computed caches of a mixed store.
struct MixedCaches {
  OnceCell<Item> prototype;
  OnceCell<ClosureLevel> closure_level;
};

class Storage : public RefCounted {
 public:
  static Storage booleans(Buf<uint8_t> v) { return Storage(StoreVariant::Boolean, IntegerWidth::U8, false, std::move(v)); }
  template <class T>
  static Storage integers(Buf<T> v, bool sentinels = false) {
    static_assert(std::is_integral_v<T>);
    if (sentinels) KV_CHECK((std::is_same_v<T, int64_t>), "sentinels on a narrow store");
    return Storage(StoreVariant::Integer, width_of<T>(), sentinels, std::move(v));
  }
  static Storage floats(Buf<double> v) { return Storage(StoreVariant::Float, IntegerWidth::U8, false, std::move(v)); }
  static Storage complexes(Buf<Complex> v) { return Storage(StoreVariant::Complex, IntegerWidth::U8, false, std::move(v)); }
  static Storage characters(Buf<char32_t> v) { return Storage(StoreVariant::Character, IntegerWidth::U8, false, std::move(v)); }
  static Storage mixed(std::vector<Item> items);

  Storage(Storage&& o) noexcept;
  // Keeps the reference count; the elements and caches move.
  Storage& operator=(Storage&& o) noexcept {
    if (this != &o) become(std::move(o));
    return *this;
  }
  Storage(const Storage&) = delete;
  ~Storage();

  StoreVariant variant() const noexcept { return variant_; }
  IntegerWidth width() const noexcept { return width_; }
  bool is_mixed() const noexcept { return variant_ == StoreVariant::Mixed; }
  bool sentinels() const noexcept { return sentinels_.load(std::memory_order_relaxed) != 0; }
  // Setting is for a uniquely held store; clearing is allowed behind shared
  // references because no element changes its meaning.
  void set_sentinels(bool on) noexcept { sentinels_.store(on, std::memory_order_relaxed); }
  size_t size() const noexcept;
  size_t capacity() const noexcept;
  // The element type the store holds now, sentinels taken into account.
  StorageKind kind() const noexcept;

  // Typed elements; the element type must match the variant and width.
  template <class T>
  Buf<T>& elems() {
    check_elem<T>();
    return buf<T>();
  }
  template <class T>
  const Buf<T>& elems() const {
    check_elem<T>();
    return const_cast<Storage*>(this)->buf<T>();
  }
  const void* data() const noexcept;
  std::vector<Item>& items() {
    KV_CHECK(is_mixed(), "items of a typed store");
    return items_;
  }
  const std::vector<Item>& items() const {
    KV_CHECK(is_mixed(), "items of a typed store");
    return items_;
  }
  MixedCaches& caches() const {
    KV_CHECK(is_mixed(), "caches of a typed store");
    return *caches_;
  }
  // Makes both caches not computed (in-place changes of a unique store).
  void reset_caches();

  // A deep copy with capacity equal to the length; computed caches are kept.
  Storage clone() const;
  // Changes the variant in place, dropping the elements (used while growing).
  void become(Storage&& other) noexcept;

 private:
  union Elems {
    Buf<uint8_t> u8;
    Buf<int16_t> i16;
    Buf<int32_t> i32;
    Buf<int64_t> i64;
    Buf<double> f64;
    Buf<Complex> c64;
    Buf<char32_t> ch;
    Elems() {}
    ~Elems() {}
  };
  template <class T>
  Buf<T>& buf() noexcept {
    if constexpr (std::is_same_v<T, uint8_t>) return e_.u8;
    else if constexpr (std::is_same_v<T, int16_t>) return e_.i16;
    else if constexpr (std::is_same_v<T, int32_t>) return e_.i32;
    else if constexpr (std::is_same_v<T, int64_t>) return e_.i64;
    else if constexpr (std::is_same_v<T, double>) return e_.f64;
    else if constexpr (std::is_same_v<T, Complex>) return e_.c64;
    else return e_.ch;
  }
  template <class T>
  Storage(StoreVariant v, IntegerWidth w, bool s, Buf<T> b) : variant_(v), width_(w), sentinels_(s) {
    new (&buf<T>()) Buf<T>(std::move(b));
  }
  Storage() = default;
  template <class T>
  void check_elem() const {
    bool ok;
    if constexpr (std::is_same_v<T, uint8_t>)
      ok = variant_ == StoreVariant::Boolean || (variant_ == StoreVariant::Integer && width_ == IntegerWidth::U8);
    else if constexpr (std::is_same_v<T, int16_t> || std::is_same_v<T, int32_t> || std::is_same_v<T, int64_t>)
      ok = variant_ == StoreVariant::Integer && width_ == width_of<T>();
    else if constexpr (std::is_same_v<T, double>)
      ok = variant_ == StoreVariant::Float;
    else if constexpr (std::is_same_v<T, Complex>)
      ok = variant_ == StoreVariant::Complex;
    else {
      static_assert(std::is_same_v<T, char32_t>);
      ok = variant_ == StoreVariant::Character;
    }
    if (!ok) internal_fault("store read as the wrong element type");
  }
  void free_elements() noexcept;
  void take_elements(Storage& o) noexcept;

  StoreVariant variant_ = StoreVariant::Mixed;
  IntegerWidth width_ = IntegerWidth::U8;
  std::atomic<uint8_t> sentinels_{0};
  Elems e_;  // the active member follows variant_ and width_
  std::vector<Item> items_;
  std::unique_ptr<MixedCaches> caches_;
};

// A borrowed view of a store's elements or of a scalar item's payload.
struct TypedView {
  StorageKind kind;
  const void* data;
  size_t count;
  template <class T>
  const T* as() const noexcept { return static_cast<const T*>(data); }
  template <class T>
  std::span<const T> span() const noexcept { return {as<T>(), count}; }
};

// Calls f(std::span<const T>, std::integral_constant<StorageKind, K>) for the view's kind.
template <class F>
decltype(auto) visit_view(const TypedView& v, F&& f) {
  using K = StorageKind;
  switch (v.kind) {
    case K::U8: return f(v.span<uint8_t>(), std::integral_constant<K, K::U8>{});
    case K::I16: return f(v.span<int16_t>(), std::integral_constant<K, K::I16>{});
    case K::I32: return f(v.span<int32_t>(), std::integral_constant<K, K::I32>{});
    case K::I64: return f(v.span<int64_t>(), std::integral_constant<K, K::I64>{});
    case K::Boolean: return f(v.span<uint8_t>(), std::integral_constant<K, K::Boolean>{});
    case K::I64Sentinel: return f(v.span<int64_t>(), std::integral_constant<K, K::I64Sentinel>{});
    case K::Float: return f(v.span<double>(), std::integral_constant<K, K::Float>{});
    case K::Complex: return f(v.span<Complex>(), std::integral_constant<K, K::Complex>{});
    case K::Character: return f(v.span<char32_t>(), std::integral_constant<K, K::Character>{});
    case K::Mixed: break;
  }
  return f(v.span<Item>(), std::integral_constant<K, K::Mixed>{});
}

// Views.
TypedView storage_kind(const Storage& s);
TypedView value_typed_view(const Item& value);    // clears a stale sentinel flag first
TypedView value_typed_view_b(const Item& value);  // without that check
struct SliceOf {
  const void* data;  // null when the value is not of that kind
  size_t count;
};
SliceOf value_as_f64_slice(const Item& value);
SliceOf value_as_bool_slice(const Item& value);
SliceOf value_as_complex_slice(const Item& value);
// Whether any element of a 64-bit store is one of the four sentinel values.
bool i64s_hold_sentinel(const int64_t* p, size_t n);

// Classes.
NumericClass integer_class(int64_t x) noexcept;
NumericClass numeric_class(const Item& value);
// The class an item takes as one element of a store: a non-finite float is 7;
// rationals, arrays, functions and operators have none.
NumericClass element_class(const Item& it) noexcept;
NumericClass item_storage_class(const Item& value, bool integral);
// None with anything is none.
NumericClass numeric_class_join(NumericClass a, NumericClass b, bool keep_kinds) noexcept;
inline bool is_integer_width_class(NumericClass c) noexcept { return uint8_t(c) <= 3; }

// Store operations.
Storage storage_with_capacity(NumericClass c, size_t n);
bool storage_append_same_kind(Storage& s, const TypedView& v, size_t first, size_t end);
Item mark_i64_sentinels(Item value);
inline Storage storage_clone(const Storage& s) { return s.clone(); }
int64_t integer_store_get(const Storage& s, size_t pos);

// Predicates.
bool value_is_numeric(const Item& value);
// 1 exact, 0 approximate, 2 no number.
int value_exactness(const Item& value);
bool value_is_simple(const Item& value);
bool value_is_empty_array(const Item& value);
bool value_is_singleton(const Item& value);
bool value_is_integer_stored(const Item& value);

}  // namespace kavrel
