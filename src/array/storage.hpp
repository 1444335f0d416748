// Element stores, their kinds and numeric classes, and typed views of them.
#pragma once

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <string_view>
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

// ---------------------------------------------------------------------------
// The trait table of the element kinds: one row per kind, in the dense order
// that kind_index gives. Columns: kind, element type, numeric class, integer
// width (none: not an integer kind), order in the width chain (Boolean below
// every integer width; none: outside the chain), name (the word of the
// kernel families: extend_f64_from_i32).
#define KV_TYPED_KINDS(X)                                                                  \
  X(U8, uint8_t, NumericClass::U8, IntegerWidth::U8, 1, "u8")                              \
  X(I16, int16_t, NumericClass::I16, IntegerWidth::I16, 2, "i16")                          \
  X(I32, int32_t, NumericClass::I32, IntegerWidth::I32, 3, "i32")                          \
  X(I64, int64_t, NumericClass::I64, IntegerWidth::I64, 4, "i64")                          \
  X(Boolean, uint8_t, NumericClass::Boolean, std::nullopt, 0, "bool")                     \
  X(I64Sentinel, int64_t, NumericClass::Sentinel, IntegerWidth::I64, 4, "i64s")            \
  X(Float, double, NumericClass::Float, std::nullopt, std::nullopt, "f64")                 \
  X(Complex, Complex, NumericClass::Complex, std::nullopt, std::nullopt, "c64")            \
  X(Character, char32_t, NumericClass::Character, std::nullopt, std::nullopt, "char")
#define KV_STORAGE_KINDS(X) \
  KV_TYPED_KINDS(X)         \
  X(Mixed, Item, NumericClass::None, std::nullopt, std::nullopt, "items")

struct KindInfo {
  StorageKind kind;
  NumericClass cls;
  std::optional<IntegerWidth> width;
  std::optional<uint8_t> chain;
  uint8_t size;  // bytes of one element
  std::string_view name;
  constexpr bool integer() const noexcept { return width.has_value(); }
};

#define KV_KIND_ROW(k, T, cls, width, chain, name) KindInfo{StorageKind::k, cls, width, chain, uint8_t(sizeof(T)), name},
inline constexpr KindInfo KIND_TABLE[] = {KV_STORAGE_KINDS(KV_KIND_ROW)};
#undef KV_KIND_ROW
inline constexpr size_t KIND_COUNT = std::size(KIND_TABLE);
// The typed kinds take the dense indices below this; the mixed kind is last.
inline constexpr size_t TYPED_KIND_COUNT = KIND_COUNT - 1;

// The codes run 0–4 and 6–10; the dense index closes the gap.
constexpr size_t kind_index(StorageKind k) noexcept {
  uint8_t c = uint8_t(k);
  return c < uint8_t(StorageKind::I64Sentinel) ? c : c - 1u;
}
constexpr const KindInfo& kind_info(StorageKind k) noexcept { return KIND_TABLE[kind_index(k)]; }
constexpr bool kind_is_integer(StorageKind k) noexcept { return kind_info(k).integer(); }

constexpr bool kind_table_covers_every_kind() {
  for (size_t i = 0; i < KIND_COUNT; i++)
    if (kind_index(KIND_TABLE[i].kind) != i) return false;
  return KIND_TABLE[KIND_COUNT - 1].kind == StorageKind::Mixed;
}
static_assert(kind_table_covers_every_kind(), "one row per kind, at its dense index");

// Element types by kind.
template <StorageKind K>
struct KindElement;
#define KV_KIND_ELEMENT(k, T, ...) \
  template <>                      \
  struct KindElement<StorageKind::k> { using type = T; };
KV_STORAGE_KINDS(KV_KIND_ELEMENT)
#undef KV_KIND_ELEMENT
template <StorageKind K>
using KindT = typename KindElement<K>::type;

// Calls f(std::integral_constant<StorageKind, K>) for a kind known at run time.
template <class F>
decltype(auto) with_kind(StorageKind k, F&& f) {
  switch (k) {
#define KV_KIND_CASE(name, ...) \
  case StorageKind::name: return f(std::integral_constant<StorageKind, StorageKind::name>{});
    KV_STORAGE_KINDS(KV_KIND_CASE)
#undef KV_KIND_CASE
  }
  internal_fault("storage kind outside the table");
}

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

struct PackedTexts;
class DeferredElements;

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
  // A list of texts in one block, whose items are made when first read.
  static Storage packed(std::unique_ptr<PackedTexts> texts) noexcept;
  // n elements of a typed kind, made when first read (array/deferred.hpp).
  static Storage deferred(size_t n, std::unique_ptr<DeferredElements> maker) noexcept;
  // Made at the head of its array's block, its elements right after it: n
  // typed elements of a kind, unwritten, or room for n items that the maker
  // moves in. Such a store keeps no pointer, room or caches beside its
  // count, so that a short text or list costs its array's record, 16 or 24
  // bytes and its elements; the block gives at least enough room after them
  // for the whole record, which the store takes when it must grow or let go
  // of its elements: they move to memory of their own first.
  struct InBlock {};
  Storage(InBlock, StorageKind kind, size_t n) noexcept;
  Storage(InBlock, size_t items) noexcept;
  // The bytes from the start of a store made in its block to the block's end.
  static size_t in_block_bytes(StorageKind kind, size_t n) noexcept;
  // A list of one text held in its block as its UTF-8 bytes (valid), whose
  // item is made when first read: a document's element of one text costs
  // one block, not a list and a vector of 4-byte characters.
  struct OneText {};
  Storage(InBlock, OneText, std::string_view utf8) noexcept;
  static size_t in_block_bytes(OneText, size_t utf8_bytes) noexcept;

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
  bool sentinels() const noexcept { return (marks_.load(std::memory_order_relaxed) & SENTINELS) != 0; }
  // Setting is for a uniquely held store; clearing is allowed behind shared
  // references because no element changes its meaning.
  void set_sentinels(bool on) noexcept {
    const uint8_t kept = marks_.load(std::memory_order_relaxed) & (IN_BLOCK_FORM | PACKED | DEFERRED | ONE_TEXT);
    marks_.store(uint8_t(kept | (on ? SENTINELS : 0)), std::memory_order_relaxed);
  }

 private:
  // ONE_TEXT comes with IN_BLOCK_FORM: the short form whose block holds a text's bytes, not items.
  static constexpr uint8_t SENTINELS = 1, IN_BLOCK_FORM = 2, PACKED = 4, DEFERRED = 8, ONE_TEXT = 16;
  // Whether the store has the short form of one made in its block.
  bool compact() const noexcept { return (marks_.load(std::memory_order_relaxed) & IN_BLOCK_FORM) != 0; }
  bool one_text() const noexcept { return (marks_.load(std::memory_order_relaxed) & ONE_TEXT) != 0; }
  // What a list of one text holds after the short form's caches.
  struct OneTextBlock {
    Item* made;  // the text's item once read
    uint32_t bytes;
    char utf8[4];  // and on to the block's end
  };
  OneTextBlock& one_text_block() const noexcept {
    return *reinterpret_cast<OneTextBlock*>(const_cast<char*>(compact_elements()));
  }
  // The text's item, made by the first reader (two at once: one wins).
  std::span<const Item> one_text_items() const;
  bool packed() const noexcept { return (marks_.load(std::memory_order_relaxed) & PACKED) != 0; }
  bool is_deferred() const noexcept { return (marks_.load(std::memory_order_relaxed) & DEFERRED) != 0; }
  std::span<const Item> packed_items() const;
  // The elements of a deferred store, made if they were not.
  const Storage& made() const;
  const char* compact_elements() const noexcept {
    return reinterpret_cast<const char*>(&e_) + (is_mixed() ? sizeof(MixedCaches*) : 0);
  }
  // Calls f on whichever holds the elements of a store of the long form: the
  // active typed buffer, or the items.
  template <class F>
  decltype(auto) with_elements(F&& f) const noexcept {
    switch (variant_) {
      case StoreVariant::Boolean: return f(e_.u8);
      case StoreVariant::Integer:
        switch (width_) {
          case IntegerWidth::U8: return f(e_.u8);
          case IntegerWidth::I16: return f(e_.i16);
          case IntegerWidth::I32: return f(e_.i32);
          case IntegerWidth::I64: break;
        }
        return f(e_.i64);
      case StoreVariant::Float: return f(e_.f64);
      case StoreVariant::Complex: return f(e_.c64);
      case StoreVariant::Character: return f(e_.ch);
      case StoreVariant::Mixed: break;
    }
    return f(e_.items);
  }

 public:
  // Inline: every kernel and view reads these once per call, and every
  // typed buffer keeps its length and pointer in the same place.
  size_t size() const noexcept {
    if (const uint8_t m = marks_.load(std::memory_order_relaxed); m & (IN_BLOCK_FORM | PACKED | DEFERRED))
      return m & IN_BLOCK_FORM ? head_.n : m & PACKED ? e_.texts.n : e_.deferred.n;
    return with_elements([](const auto& b) -> size_t { return b.size(); });
  }
  size_t capacity() const noexcept;
  // The element type the store holds now, sentinels taken into account.
  StorageKind kind() const noexcept {
    switch (variant_) {
      case StoreVariant::Boolean: return StorageKind::Boolean;
      case StoreVariant::Integer:
        if (width_ == IntegerWidth::I64 && sentinels()) return StorageKind::I64Sentinel;
        return StorageKind(uint8_t(width_));
      case StoreVariant::Float: return StorageKind::Float;
      case StoreVariant::Complex: return StorageKind::Complex;
      case StoreVariant::Character: return StorageKind::Character;
      case StoreVariant::Mixed: break;
    }
    return StorageKind::Mixed;
  }

  // Typed elements to change or grow; the element type must match the
  // variant and width. Elements in the block or borrowed move to a buffer
  // of their own first.
  template <class T>
  Buf<T>& elems() {
    check_elem<T>();
    if (is_deferred()) [[unlikely]]
      deferred_to_own();
    if (compact()) [[unlikely]]
      typed_out_of_block<T>();
    Buf<T>& b = buf<T>();
    if (b.is_borrowed()) [[unlikely]]
      b = Buf<T>(std::as_const(b));
    return b;
  }
  // The typed elements to read.
  template <class T>
  struct View {
    const T* p;
    size_t n;
    size_t size() const noexcept { return n; }
    bool empty() const noexcept { return n == 0; }
    const T* data() const noexcept { return p; }
    const T* begin() const noexcept { return p; }
    const T* end() const noexcept { return p + n; }
    const T& operator[](size_t i) const noexcept { return p[i]; }
    std::span<const T> span() const noexcept { return {p, n}; }
  };
  template <class T>
  View<T> elems() const {
    check_elem<T>();
    if (compact()) return {reinterpret_cast<const T*>(compact_elements()), head_.n};
    if (is_deferred()) [[unlikely]]
      return made().elems<T>();
    const Buf<T>& b = const_cast<Storage*>(this)->buf<T>();
    return {b.data(), b.size()};
  }
  // Typed elements to write in place, wherever they are: for a store that
  // nobody else holds, whose length stays.
  template <class T>
  T* elements_to_write() {
    check_elem<T>();
    if (compact()) return reinterpret_cast<T*>(const_cast<char*>(compact_elements()));
    return elems<T>().data();
  }
  const void* data() const {
    if (compact()) return one_text() ? static_cast<const void*>(one_text_items().data()) : compact_elements();
    if (const uint8_t m = marks_.load(std::memory_order_relaxed); m & (PACKED | DEFERRED)) [[unlikely]]
      return m & PACKED ? static_cast<const void*>(packed_items().data()) : made().data();
    return with_elements([](const auto& b) -> const void* { return b.data(); });
  }
  std::vector<Item>& items() {
    KV_CHECK(is_mixed(), "items of a typed store");
    if (marks_.load(std::memory_order_relaxed) & (IN_BLOCK_FORM | PACKED)) [[unlikely]]
      items_of_their_own();
    return e_.items;
  }
  // A packed list's are made on the way.
  std::span<const Item> items() const {
    KV_CHECK(is_mixed(), "items of a typed store");
    if (compact()) {
      if (one_text()) [[unlikely]]
        return one_text_items();
      return {reinterpret_cast<const Item*>(compact_elements()), head_.n};
    }
    if (packed()) [[unlikely]]
      return packed_items();
    return e_.items;
  }
  // The items, none where a packed list has not made them: for a release.
  std::span<const Item> items_made() const noexcept;
  // The texts of a packed list, as they were read.
  const PackedTexts* packed_texts() const noexcept { return packed() ? e_.texts.p : nullptr; }
  // The maker of a deferred store's elements, made or not; null for any other store.
  const DeferredElements* deferred() const noexcept { return is_deferred() ? e_.deferred.p : nullptr; }
  // Whether the elements live in the store's block.
  bool elements_in_block() const noexcept { return compact(); }
  // Made when first asked for: most mixed stores (a record, a row of a
  // table) never are, and the caches are twice the size of a small store.
  MixedCaches& caches() const {
    KV_CHECK(is_mixed(), "caches of a typed store");
    MixedCaches* c = caches_slot().load(std::memory_order_acquire);
    return c ? *c : make_caches();
  }
  // The caches if some caller made them, else null; a typed store has none.
  const MixedCaches* caches_if_made() const noexcept {
    return is_mixed() ? caches_slot().load(std::memory_order_acquire) : nullptr;
  }
  MixedCaches* caches_if_made() noexcept { return is_mixed() ? caches_slot().load(std::memory_order_acquire) : nullptr; }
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
    std::vector<Item> items;
    // The short form of a mixed store: its caches, then its items.
    MixedCaches* block_caches;
    // A packed list of texts, and its rows.
    struct {
      PackedTexts* p;
      size_t n;
    } texts;
    // A typed store's maker of its elements, and their count.
    struct {
      DeferredElements* p;
      size_t n;
    } deferred;
    Elems() {}
    ~Elems() {}
  };
  // The long form's caches (a mixed store's), or the short form's count.
  union Head {
    MixedCaches* caches;
    size_t n;
  };
  std::atomic_ref<MixedCaches*> caches_slot() const noexcept {
    return std::atomic_ref<MixedCaches*>(compact() ? e_.block_caches : head_.caches);
  }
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
  Storage(StoreVariant v, IntegerWidth w, bool s, Buf<T> b) : variant_(v), width_(w), marks_(s ? SENTINELS : 0) {
    head_.caches = nullptr;
    new (&buf<T>()) Buf<T>(std::move(b));
  }
  // An empty mixed store.
  Storage() {
    head_.caches = nullptr;
    new (&e_.items) std::vector<Item>();
  }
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
  // A buffer of its own with the elements read, and room for them alone.
  template <class T>
  static Buf<T> copied(View<T> from) {
    Buf<T> own(from.size());
    own.append(from.begin(), from.end());
    return own;
  }
  // Kept out of the callers of elems: every grown store passes through it.
  template <class T>
  [[gnu::noinline, gnu::cold]] void typed_out_of_block() {
    // Copied out before the buffer's record is written over the first of them.
    Buf<T> own = copied(std::as_const(*this).elems<T>());
    leave_block_form();
    new (&buf<T>()) Buf<T>(std::move(own));
  }
  template <class F>
  decltype(auto) with_buf(F&& f) const;
  void leave_block_form() noexcept;
  void free_elements() noexcept;
  void items_out_of_block();
  void items_of_their_own();
  void deferred_to_own();
  void take_elements(Storage& o) noexcept;
  MixedCaches& make_caches() const;

  StoreVariant variant_ = StoreVariant::Mixed;
  IntegerWidth width_ = IntegerWidth::U8;
  std::atomic<uint8_t> marks_{0};  // SENTINELS, IN_BLOCK_FORM, PACKED, DEFERRED
  mutable Head head_;
  mutable Elems e_;  // the active member follows variant_, width_ and the form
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
  return with_kind(v.kind, [&](auto kc) -> decltype(auto) { return f(v.span<KindT<decltype(kc)::value>>(), kc); });
}

// Views.
inline TypedView storage_kind(const Storage& s) { return TypedView{s.kind(), s.data(), s.size()}; }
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
inline bool is_integer_width_class(NumericClass c) noexcept { return c <= NumericClass::I64; }
// The classes below float: the integer widths, Boolean and the sentinel store.
inline bool is_below_float_class(NumericClass c) noexcept { return c < NumericClass::NonFinite; }

// Store operations.
Storage storage_with_capacity(NumericClass c, size_t n);
// Room for k more items, growing geometrically as a typed buffer grows: a
// store that takes a few items at a time is not copied whole each time.
inline void items_reserve_more(std::vector<Item>& items, size_t k) {
  if (items.size() + k > items.capacity()) items.reserve(std::max(items.size() + k, items.capacity() * 3 / 2 + 8));
}
bool storage_append_same_kind(Storage& s, const TypedView& v, size_t first, size_t end);
Item mark_i64_sentinels(Item value);
// A float array whose every element is ±∞ or NaN as the 64-bit store of
// their codes with its sentinel mark, in the same shape; any other value
// as it is.
Item nonfinite_floats_as_sentinels(Item value);

// Predicates.
bool value_is_numeric(const Item& value);
// 1 exact, 0 approximate, 2 no number.
int value_exactness(const Item& value);
bool value_is_simple(const Item& value);
bool value_is_empty_array(const Item& value);
bool value_is_integer_stored(const Item& value);

}  // namespace kavrel
