/*
 * Holds the elements of an array in one of several forms that share the same bytes: a typed
 * buffer, a list of items, elements inside the store's own block, packed texts, a single text, or
 * elements made on first use. The marks say which form is live, while variant and width say what
 * the elements are, so the form is tested before the shared bytes are read. Changing form follows
 * a fixed order: take what the old form holds, free it, correct the marks, then construct the new
 * one in place. The later functions read stores through typed views, join element classes to
 * choose a store, and answer questions about whole values.
 */
#include "array/storage.hpp"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>

#include "array/array.hpp"
#include "array/deferred.hpp"
#include "array/list_walks.hpp"
#include "array/packed_texts.hpp"
#include "array/release.hpp"

namespace kavrel {

// Calls f(Buf<T>&) on the active buffer of a typed store of the long form.
template <class F>
decltype(auto) Storage::with_buf(F&& f) const {
  // Booleans and 8-bit integers share the byte buffer. The store must be neither in its block nor
  // deferred, since the same bytes would then hold something other than a buffer.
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
  internal_fault("typed buffer of a mixed store");
}

// Calls f(Buf<T>&) on the elements of a typed store to change, moved to a
// buffer of their own first when they are not.
template <class F>
static decltype(auto) with_own_buf(Storage& s, F&& f) {
  return with_kind(s.kind(), [&](auto kc) -> decltype(auto) {
    using T = KindT<decltype(kc)::value>;
    if constexpr (std::is_same_v<T, Item>) internal_fault("typed buffer of a mixed store");
    else return f(s.elems<T>());
  });
}

// The first 16 bytes hold the marks and the count or caches pointer, and the remaining 24 hold the
// long form's buffer or list.
static_assert(sizeof(Storage) == 40, "a store made in its block writes its first 24 bytes only");

Storage Storage::mixed(std::vector<Item> items) {
  // A default store is an empty mixed list, which is why the other makers destroy that list before
  // they reuse its bytes.
  Storage s;
  s.e_.items = std::move(items);
  return s;
}

Storage Storage::packed(std::unique_ptr<PackedTexts> texts) noexcept {
  Storage s;
  std::destroy_at(&s.e_.items);
  // The count is read before `release` empties the pointer. It stays in the store, so asking for
  // the size needs no look at the texts.
  s.e_.texts.n = texts->size();
  s.e_.texts.p = texts.release();
  s.marks_.store(PACKED, std::memory_order_relaxed);
  return s;
}

std::span<const Item> Storage::packed_items() const { return e_.texts.p->items(); }

// Kind, width and count are settled now from what the maker announces, so they can be answered
// without making an element. For I64Sentinel that means variant Integer, width I64 and both marks
// set.
Storage Storage::deferred(size_t n, std::unique_ptr<DeferredElements> maker) noexcept {
  const StorageKind kind = maker->kind();
  Storage s;
  std::destroy_at(&s.e_.items);
  with_kind(kind, [&](auto kc) {
    using T = KindT<decltype(kc)::value>;
    if constexpr (std::is_same_v<T, Item>) internal_fault("deferred items");
    else if constexpr (std::is_same_v<T, double>) s.variant_ = StoreVariant::Float;
    else if constexpr (std::is_same_v<T, Complex>) s.variant_ = StoreVariant::Complex;
    else if constexpr (std::is_same_v<T, char32_t>) s.variant_ = StoreVariant::Character;
    else if (kind == StorageKind::Boolean) s.variant_ = StoreVariant::Boolean;
    else s.variant_ = StoreVariant::Integer, s.width_ = width_of<T>();
  });
  s.head_.caches = nullptr;
  s.e_.deferred.n = n;
  s.e_.deferred.p = maker.release();
  s.marks_.store(uint8_t(DEFERRED | (kind == StorageKind::I64Sentinel ? SENTINELS : 0)), std::memory_order_relaxed);
  return s;
}

const Storage& Storage::made() const { return e_.deferred.p->made(); }

// Held alone: the elements made move into a buffer of the store's own.
void Storage::deferred_to_own() {
  // The maker's pointer lies in the bytes that `take_elements` writes over, so the elements are
  // taken and the maker deleted first. The mark goes as well, or the destructor would later take
  // the new buffer for a maker.
  DeferredElements* maker = e_.deferred.p;
  Storage own = maker->take();
  delete maker;
  marks_.store(marks_.load(std::memory_order_relaxed) & ~DEFERRED, std::memory_order_relaxed);
  take_elements(own);
}

DeferredElements::~DeferredElements() = default;

// The lock is held: the one thread that makes, or finds them made.
bool DeferredElements::make_locked(bool finish) const {
  // Success is final: later calls return here. A make that gives nothing leaves `source_` in
  // place, so another call can try again.
  if (store_) return true;
  std::optional<Storage> made = make(source_, finish);
  if (!made) return false;
  // Stores with and without the sentinel mark both hold int64_t, so either may stand in for the
  // other here.
  const auto family = [](StorageKind k) { return k == StorageKind::I64Sentinel ? StorageKind::I64 : k; };
  KV_CHECK(family(made->kind()) == family(kind_), "deferred elements made of another kind");
  store_.emplace(std::move(*made));
  // The source is let go once the elements exist, which frees whatever it alone was keeping.
  source_ = Item();
  // Published last: a thread that loads this pointer with acquire sees the store complete and
  // needs no lock.
  made_.store(&*store_, std::memory_order_release);
  return true;
}

// The usual call costs one atomic load. Threads that arrive before the elements exist wait on the
// lock, and `make_locked` then finds the work done for all but the first. Passing true asks for a
// full make, so an empty answer is a fault.
const Storage& DeferredElements::made() const {
  if (const Storage* s = made_.load(std::memory_order_acquire)) [[likely]]
    return *s;
  std::lock_guard<std::mutex> held(lock_);
  KV_CHECK(make_locked(true), "deferred elements not made");
  return *store_;
}

// Unlike `made`, this accepts an unfinished make and returns false.
bool DeferredElements::make_stoppable() const {
  if (is_made()) return true;
  std::lock_guard<std::mutex> held(lock_);
  return make_locked(false);
}

std::optional<Item> DeferredElements::source() const {
  // The lock is needed because `make_locked` clears `source_` while holding it; none is returned
  // once the elements are made.
  std::lock_guard<std::mutex> held(lock_);
  if (store_) return std::nullopt;
  return source_;
}

// Makes the elements if need be, then moves them out. `made_` goes on pointing at the emptied
// store, so the maker must be held by one owner and dropped afterwards.
Storage DeferredElements::take() {
  made();
  Storage out = std::move(*store_);
  return out;
}

// Looks without building: for packed texts or a single text, an empty span means that the items
// have not been made yet, not that the store is empty.
std::span<const Item> Storage::items_made() const noexcept {
  if (packed()) return e_.texts.p->items_made() ? e_.texts.p->items() : std::span<const Item>();
  if (one_text()) {
    Item* made = std::atomic_ref<Item*>(one_text_block().made).load(std::memory_order_acquire);
    return made ? std::span<const Item>(made, 1) : std::span<const Item>();
  }
  return items();
}

// Held alone: the items made move into a list that may change.
void Storage::items_of_their_own() {
  // The store must be in its block or packed. In the packed case the items are taken before the
  // texts are deleted, and the caches, which lie outside the reused bytes, stay valid.
  if (compact()) return items_out_of_block();
  std::vector<Item> own = e_.texts.p->take_items();
  delete e_.texts.p;
  marks_.store(marks_.load(std::memory_order_relaxed) & ~PACKED, std::memory_order_relaxed);
  new (&e_.items) std::vector<Item>(std::move(own));
}

// Two threads may ask at once (a shared value read by two sessions): one
// set of caches wins, the other is dropped unused.
MixedCaches& Storage::make_caches() const {
  auto fresh = std::make_unique<MixedCaches>();
  MixedCaches* seen = nullptr;
  if (caches_slot().compare_exchange_strong(seen, fresh.get(), std::memory_order_acq_rel)) return *fresh.release();
  // A failed exchange has written the winner's pointer into `seen`, and `fresh` frees the losing
  // set on return.
  return *seen;
}

// The short form writes its count and, when mixed, its caches: never a byte
// past the record's first 24, where the elements start.
Storage::Storage(InBlock, StorageKind kind, size_t n) noexcept : marks_(IN_BLOCK_FORM) {
  // Only the kind and count are set; the elements after them are for the caller to fill.
  with_kind(kind, [&](auto kc) {
    using T = KindT<decltype(kc)::value>;
    if constexpr (std::is_same_v<T, Item>) internal_fault("typed elements of the mixed kind");
    else if constexpr (std::is_same_v<T, double>) variant_ = StoreVariant::Float;
    else if constexpr (std::is_same_v<T, Complex>) variant_ = StoreVariant::Complex;
    else if constexpr (std::is_same_v<T, char32_t>) variant_ = StoreVariant::Character;
    else if (kind == StorageKind::Boolean) variant_ = StoreVariant::Boolean;
    else variant_ = StoreVariant::Integer, width_ = width_of<T>();
  });
  if (kind == StorageKind::I64Sentinel) marks_.store(IN_BLOCK_FORM | SENTINELS, std::memory_order_relaxed);
  head_.n = n;
}

Storage::Storage(InBlock, size_t items) noexcept : marks_(IN_BLOCK_FORM) {
  head_.n = items;
  // The head already holds the count, so the caches pointer takes the first 8 bytes of the element
  // area and the items begin at byte 24.
  e_.block_caches = nullptr;
}

// Its bytes are its elements: they start where a list's items would.
Storage::Storage(InBlock, OneText, std::string_view utf8) noexcept : marks_(IN_BLOCK_FORM | ONE_TEXT) {
  head_.n = 1;
  e_.block_caches = nullptr;
  OneTextBlock& b = one_text_block();
  b.made = nullptr;
  // The length is kept in 32 bits, so a text stored this way must be shorter than 4 GiB. A null
  // `made` says that its item has not been built.
  b.bytes = uint32_t(utf8.size());
  std::memcpy(b.utf8, utf8.data(), utf8.size());
}

size_t Storage::in_block_bytes(OneText, size_t utf8_bytes) noexcept {
  const size_t at = 16 + sizeof(MixedCaches*);
  const size_t bytes = (offsetof(OneTextBlock, utf8) + utf8_bytes + 7) & ~size_t(7);
  // The floor of 16 bytes keeps the block at 40 or more, room for the long form if the store later
  // leaves its block.
  return at + std::max(bytes, sizeof(Storage) - at);
}

std::span<const Item> Storage::one_text_items() const {
  std::atomic_ref<Item*> slot(one_text_block().made);
  Item* made = slot.load(std::memory_order_acquire);
  if (!made) {
    const OneTextBlock& b = one_text_block();
    // The character vector is built outside any lock. If another thread stores its own first, the
    // exchange loads that pointer into `made` and this one is freed, so readers share a single
    // item.
    auto fresh = std::make_unique<Item>(char_vector_of_text(std::string_view(b.utf8, b.bytes)));
    if (slot.compare_exchange_strong(made, fresh.get(), std::memory_order_acq_rel)) made = fresh.release();
  }
  return {made, 1};
}

[[gnu::hot]] size_t Storage::in_block_bytes(StorageKind kind, size_t n) noexcept {
  const size_t at = kind == StorageKind::Mixed ? 16 + sizeof(MixedCaches*) : 16;
  const size_t bytes = (n * kind_info(kind).size + 7) & ~size_t(7);
  // Sizes round up to 8 bytes and never fall below the record itself. Three floats need 24 bytes
  // after the 16 of the head, 40 in all; one float also gets 40, and ten get 96.
  // `items_out_of_block` depends on the floor when it builds a list in place.
  return at + std::max(bytes, sizeof(Storage) - at);
}

// Keeps the sentinel mark alone. The caches pointer takes the place of the count, so a caller that
// still needs the count must read it first.
void Storage::leave_block_form() noexcept {
  marks_.store(marks_.load(std::memory_order_relaxed) & SENTINELS, std::memory_order_relaxed);
  head_.caches = nullptr;
}

// The items leave the block for a list of their own, which may grow; the
// list's record is written over where the first of them lay.
void Storage::items_out_of_block() {
  // For a single text this may build the item first, and p then points to the heap rather than
  // into the block, hence the two ways of freeing below.
  Item* p = const_cast<Item*>(std::as_const(*this).items().data());
  const size_t n = head_.n;
  std::vector<Item> own(std::make_move_iterator(p), std::make_move_iterator(p + n));
  if (one_text()) delete p;
  else std::destroy_n(p, n);
  // Saved now, because the list constructed at the end covers this pointer.
  MixedCaches* c = e_.block_caches;
  leave_block_form();
  head_.caches = c;
  new (&e_.items) std::vector<Item>(std::move(own));
}

// Moves the elements (or items and caches) of o, whose variant and width this
// store has already taken, in the long form; elements in o's block are moved
// to memory of their own.
[[gnu::hot]] void Storage::take_elements(Storage& o) noexcept {
  if (variant_ == StoreVariant::Mixed) {
    // The exchange leaves null in o, so its destructor will not free the caches a second time.
    MixedCaches* c = o.caches_slot().exchange(nullptr, std::memory_order_acq_rel);
    if (o.packed()) {
      // o is left an empty list.
      e_.texts = o.e_.texts;
      // With the mark gone and an empty list in place, o's destructor no longer reaches the texts,
      // which belong to this store now.
      o.marks_.store(o.marks_.load(std::memory_order_relaxed) & ~PACKED, std::memory_order_relaxed);
      new (&o.e_.items) std::vector<Item>();
      marks_.store(marks_.load(std::memory_order_relaxed) | PACKED, std::memory_order_relaxed);
    } else if (o.compact()) {
      // o's items are left moved from, for its free to destroy.
      Item* p = const_cast<Item*>(std::as_const(o).items().data());
      // The count and form of o stay as they were, so its destructor still finds the right number
      // of items, or the one heap item of a single text.
      new (&e_.items) std::vector<Item>(std::make_move_iterator(p), std::make_move_iterator(p + o.head_.n));
    } else {
      new (&e_.items) std::vector<Item>(std::move(o.e_.items));
    }
    head_.caches = c;
    return;
  }
  head_.caches = nullptr;
  if (o.is_deferred()) {
    // o is left an empty buffer.
    e_.deferred = o.e_.deferred;
    o.marks_.store(o.marks_.load(std::memory_order_relaxed) & ~DEFERRED, std::memory_order_relaxed);
    // Once o is no longer deferred, its destructor expects a buffer of its kind at this spot, so
    // an empty one is put there.
    with_kind(o.kind(), [&](auto kc) {
      using T = KindT<decltype(kc)::value>;
      if constexpr (!std::is_same_v<T, Item>) new (&o.buf<T>()) Buf<T>();
    });
    marks_.store(marks_.load(std::memory_order_relaxed) | DEFERRED, std::memory_order_relaxed);
    return;
  }
  // Elements in a block cannot change hands, so they are copied out. A borrowed buffer is copied
  // through its const form, and an owned one is moved without touching its elements.
  with_kind(o.kind(), [&](auto kc) {
    using T = KindT<decltype(kc)::value>;
    if constexpr (std::is_same_v<T, Item>) internal_fault("typed buffer of a mixed store");
    else if (o.compact()) new (&buf<T>()) Buf<T>(copied(std::as_const(o).elems<T>()));
    else if (o.buf<T>().is_borrowed()) new (&buf<T>()) Buf<T>(std::as_const(o.buf<T>()));
    else new (&buf<T>()) Buf<T>(std::move(o.buf<T>()));
  });
}

// The new store starts a reference count of its own. Of the marks only the sentinel one carries
// over, since the others describe how o is laid out; `take_elements` adds packed or deferred again
// where it applies.
Storage::Storage(Storage&& o) noexcept
    : RefCounted(), variant_(o.variant_), width_(o.width_), marks_(o.sentinels() ? SENTINELS : 0) {
  take_elements(o);
}

[[gnu::hot]] void Storage::free_elements() noexcept {
  if (variant_ == StoreVariant::Mixed) {
    // Tested before `compact`, which also holds for a single text: its bytes are text, and
    // destroying them as items would corrupt memory. A pointer that is still null is fine to
    // delete.
    if (one_text()) {
      delete std::atomic_ref<Item*>(one_text_block().made).load(std::memory_order_acquire);
    } else if (compact()) {
      std::destroy_n(const_cast<Item*>(std::as_const(*this).items().data()), head_.n);
    } else if (packed()) {
      delete e_.texts.p;
    } else {
      Item* items = e_.items.data();
      const size_t n = e_.items.size();
      // Lists below 131072 items skip the attempt with helpers, and a refusal leaves every item in
      // place for the release on this thread. Both ways leave the items none, so destroying the
      // list afterwards has little to do.
      if (n < WIDE_RELEASE_ITEMS || !release_items_widely(items, n)) release_items_in_order(items, n);
      std::destroy_at(&e_.items);
    }
    delete caches_slot().exchange(nullptr, std::memory_order_acq_rel);
    return;
  }
  // A maker must be recognised before `with_buf` would read it as a buffer. Typed elements in a
  // block need no freeing of their own.
  if (is_deferred()) delete e_.deferred.p;
  else if (!compact()) with_buf([](const auto& b) { std::destroy_at(&b); });
}

[[gnu::hot]] Storage::~Storage() { free_elements(); }

// Replaces the contents while the object and its reference count stay. The old elements are freed
// first, so other must be a different store and must not be kept alive by them.
void Storage::become(Storage&& other) noexcept {
  free_elements();
  variant_ = other.variant_;
  width_ = other.width_;
  marks_.store(other.sentinels() ? SENTINELS : 0, std::memory_order_relaxed);
  take_elements(other);
}

size_t Storage::capacity() const noexcept {
  // A store in its block, packed or deferred has no spare room to report, so its count is its
  // capacity.
  if (compact()) return head_.n;
  if (packed()) return e_.texts.n;
  if (is_deferred()) return e_.deferred.n;
  if (variant_ == StoreVariant::Mixed) return e_.items.capacity();
  return with_buf([](const auto& b) { return b.capacity(); });
}

// The copy comes out in the long form whatever the form of this store. Caches already made are
// copied too, which saves working them out again; ones not yet made are not built for this.
Storage Storage::clone() const {
  if (variant_ == StoreVariant::Mixed) {
    const std::span<const Item> from = items();
    Storage s = mixed(std::vector<Item>(from.begin(), from.end()));
    if (const MixedCaches* c = caches_if_made()) {
      if (const Item* p = c->prototype.get()) s.caches().prototype.set(*p);
      if (const ClosureLevel* l = c->closure_level.get()) s.caches().closure_level.set(*l);
    }
    return s;
  }
  return with_kind(kind(), [&](auto kc) -> Storage {
    using T = KindT<decltype(kc)::value>;
    if constexpr (std::is_same_v<T, Item>) internal_fault("typed buffer of a mixed store");
    else return Storage(variant_, width_, sentinels(), copied(elems<T>()));
  });
}

// Expects a value already known to be a sentinel: an ordinary integer such as 5 would come back as
// NaN.
double f64_of_sentinel(int64_t e) noexcept {
  if (e == I64_MAX) return std::numeric_limits<double>::infinity();
  if (e == I64_MIN) return -std::numeric_limits<double>::infinity();
  return std::numeric_limits<double>::quiet_NaN();
}

// ---------------------------------------------------------------------------
// Views

bool i64s_hold_sentinel(const int64_t* p, size_t n) {
  // Blocks of 64, combined branch-free so the compiler vectorises the compares.
  size_t i = 0;
  // For n = 130 this loop covers 128 elements in two blocks and the loop below tests the last two.
  for (; i + 64 <= n; i += 64) {
    uint64_t any = 0;
    for (size_t j = 0; j < 64; j++) {
      int64_t e = p[i + j];
      // The xor folds a negative e onto -1 - e, so one compare watches both ends of the range.
      // INT64_MIN folds to INT64_MAX and is caught, while -1 folds to 0 and passes.
      any |= uint64_t((e ^ (e >> 63)) > INT64_MAX - 2);
    }
    if (any) return true;
  }
  for (; i < n; i++)
    if (is_sentinel_value(p[i])) return true;
  return false;
}

// The view points into the item itself, so it lasts no longer than v does. An item without a typed
// form is seen as a mixed run of one.
static TypedView scalar_view(const Item& v) {
  switch (v.tag()) {
    case Tag::Boolean: return {StorageKind::Boolean, v.payload(), 1};
    case Tag::Integer: return {StorageKind::I64, v.payload(), 1};
    case Tag::Float: return {StorageKind::Float, v.payload(), 1};
    case Tag::Complex: return {StorageKind::Complex, v.payload(), 1};
    case Tag::Char: return {StorageKind::Character, v.payload(), 1};
    default: return {StorageKind::Mixed, &v, 1};
  }
}

TypedView value_typed_view(const Item& value) {
  if (!value.is(Tag::Array)) return scalar_view(value);
  const Storage& s = value.as_array().store();
  // The mark says that sentinels may be present. A scan that finds none clears it, so later calls
  // skip the scan and the view reports plain I64; the elements themselves do not change.
  if (s.variant() == StoreVariant::Integer && s.width() == IntegerWidth::I64 && s.sentinels()) {
    const auto b = s.elems<int64_t>();
    if (!i64s_hold_sentinel(b.data(), b.size())) const_cast<Storage&>(s).set_sentinels(false);
  }
  return storage_kind(s);
}

// Takes the mark as it stands, without a scan, so the kind may be I64Sentinel when no sentinel is
// there.
TypedView value_typed_view_b(const Item& value) {
  if (!value.is(Tag::Array)) return scalar_view(value);
  return storage_kind(value.as_array().store());
}

// Null data means that the value is not of the wanted kind, though the count is still given: five
// integers asked for as floats give null and 5. Nothing is converted.
static SliceOf slice_of(const Item& value, Tag scalar_tag, StoreVariant variant) {
  if (value.is(scalar_tag)) return {value.payload(), 1};
  if (value.is(Tag::Array)) {
    const Storage& s = value.as_array().store();
    if (s.variant() == variant) return {s.data(), s.size()};
    return {nullptr, s.size()};
  }
  return {nullptr, 1};
}

SliceOf value_as_f64_slice(const Item& value) { return slice_of(value, Tag::Float, StoreVariant::Float); }
SliceOf value_as_bool_slice(const Item& value) { return slice_of(value, Tag::Boolean, StoreVariant::Boolean); }
SliceOf value_as_complex_slice(const Item& value) { return slice_of(value, Tag::Complex, StoreVariant::Complex); }

// ---------------------------------------------------------------------------
// Classes

NumericClass integer_class(int64_t x) noexcept {
  // The narrowest class wins, and U8 is tried before I16: 200 is U8, -1 is I16, 40000 is I32 and
  // 2147483648 is I64.
  if (x >= 0 && x <= 255) return NumericClass::U8;
  if (x >= INT16_MIN && x <= INT16_MAX) return NumericClass::I16;
  if (x >= INT32_MIN && x <= INT32_MAX) return NumericClass::I32;
  return NumericClass::I64;
}

NumericClass numeric_class(const Item& value) {
  switch (value.tag()) {
    case Tag::Boolean: return NumericClass::Boolean;
    case Tag::Integer: return integer_class(value.as_int());
    case Tag::Float: return NumericClass::Float;
    case Tag::Complex: return NumericClass::Complex;
    case Tag::Char: return NumericClass::Character;
    // An array answers by the kind of its store, after the sentinel scan, and its elements are not
    // classed one by one.
    case Tag::Array: return kind_info(value_typed_view(value).kind).cls;
    default: return NumericClass::None;
  }
}

NumericClass element_class(const Item& it) noexcept {
  switch (it.tag()) {
    case Tag::Boolean: return NumericClass::Boolean;
    case Tag::Integer: return integer_class(it.as_int());
    // Infinities and NaN get a class of their own because they can join integers as sentinels,
    // which a finite float cannot.
    case Tag::Float: return std::isfinite(it.as_f64()) ? NumericClass::Float : NumericClass::NonFinite;
    case Tag::Complex: return NumericClass::Complex;
    case Tag::Char: return NumericClass::Character;
    default: return NumericClass::None;
  }
}

NumericClass item_storage_class(const Item& value, bool integral) {
  if (value.is(Tag::Float)) return std::isfinite(value.as_f64()) ? NumericClass::Float : NumericClass::NonFinite;
  if (value.is(Tag::Array)) {
    const Storage& s = value.as_array().store();
    if (s.variant() == StoreVariant::Float) {
      const auto b = s.elems<double>();
      // The scan runs only when the caller asks for `integral`, and an empty float array stays
      // Float because it has nothing to show otherwise. One finite element settles the answer.
      if (!integral || b.empty()) return NumericClass::Float;
      for (double x : b)
        if (std::isfinite(x)) return NumericClass::Float;
      return NumericClass::NonFinite;
    }
  }
  return numeric_class(value);
}

// Folded over the elements, this gives the class of a store that can hold them all. For 3,
// infinity and 2.5 without `keep_kinds`, U8 and NonFinite give Sentinel, and Sentinel with Float
// gives Float.
NumericClass numeric_class_join(NumericClass a, NumericClass b, bool keep_kinds) noexcept {
  using C = NumericClass;
  // "No class" (a rational, an array, a function) never joins a typed store.
  if (a == C::None || b == C::None) return C::None;
  bool ia = is_integer_width_class(a), ib = is_integer_width_class(b);
  // Depends on the enum listing the widths from narrow to wide: U8 with I16 gives I16, which holds
  // every value of both.
  if (ia && ib) return uint8_t(a) >= uint8_t(b) ? a : b;
  if (a == b) return a;
  if (a == C::Character || b == C::Character) return C::None;
  if (a == C::Boolean || b == C::Boolean) {
    if (keep_kinds) return C::None;
    C other = a == C::Boolean ? b : a;
    // A boolean becomes an integer here, so beside an infinity it needs the store that can hold
    // both.
    return other == C::NonFinite ? C::Sentinel : other;
  }
  auto intlike = [](C c) { return is_integer_width_class(c) || c == C::Sentinel || c == C::NonFinite; };
  // Integers beside infinities or NaN remain exact in 64 bits. This is decided before `keep_kinds`
  // is looked at for floats, so it holds under either setting.
  if (intlike(a) && intlike(b)) return C::Sentinel;
  // One of them is float or complex.
  auto exact_int = [](C c) { return is_integer_width_class(c) || c == C::Sentinel; };
  // Joining would turn exact integers into floats, so a caller that keeps kinds gets a mixed store
  // instead.
  if (keep_kinds && (exact_int(a) || exact_int(b))) return C::None;
  auto rank = [](C c) { return c == C::Complex ? 3 : c == C::Float ? 2 : c == C::NonFinite ? 1 : 0; };
  int r = std::max(rank(a), rank(b));
  return r == 3 ? C::Complex : r == 2 ? C::Float : C::NonFinite;
}

// ---------------------------------------------------------------------------
// Store operations

[[gnu::hot]] Storage storage_with_capacity(NumericClass c, size_t n) {
  // The buffers come back with room for n elements but none in them. NonFinite alone stays a float
  // store; the sentinel store is marked from the start, and None gives a list of items.
  switch (c) {
    case NumericClass::U8: return Storage::integers(Buf<uint8_t>(n));
    case NumericClass::I16: return Storage::integers(Buf<int16_t>(n));
    case NumericClass::I32: return Storage::integers(Buf<int32_t>(n));
    case NumericClass::I64: return Storage::integers(Buf<int64_t>(n));
    case NumericClass::Sentinel: return Storage::integers(Buf<int64_t>(n), true);
    case NumericClass::Boolean: return Storage::booleans(Buf<uint8_t>(n));
    case NumericClass::NonFinite:
    case NumericClass::Float: return Storage::floats(Buf<double>(n));
    case NumericClass::Complex: return Storage::complexes(Buf<Complex>(n));
    case NumericClass::Character: return Storage::characters(Buf<char32_t>(n));
    case NumericClass::None: break;
  }
  std::vector<Item> items;
  items.reserve(n);
  return Storage::mixed(std::move(items));
}

// Appends elements first up to but not including end, or returns false with s unchanged when the
// kinds differ. Widths count as kinds, so 8-bit integers do not go into a 16-bit store here.
bool storage_append_same_kind(Storage& s, const TypedView& v, size_t first, size_t end) {
  KV_CHECK(first <= end && end <= v.count, "range outside the view");
  if (s.is_mixed()) return false;
  // The sentinel mark does not change how elements are stored, so it is set aside on both sides
  // before the compare.
  StorageKind vk = v.kind == StorageKind::I64Sentinel ? StorageKind::I64 : v.kind;
  StorageKind sk = s.kind() == StorageKind::I64Sentinel ? StorageKind::I64 : s.kind();
  if (vk != sk) return false;
  with_own_buf(s, [&](auto& b) {
    using T = std::remove_reference_t<decltype(*b.data())>;
    const T* p = static_cast<const T*>(v.data);
    b.append(p + first, p + end);
  });
  return true;
}

Item mark_i64_sentinels(Item value) {
  if (!value.is(Tag::Array)) return value;
  Array& a = value.as_array();
  // A shared array is returned as it came, since marking it would change a store that others hold.
  if (!a.held_once()) return value;
  Storage& s = a.store_to_change();
  if (s.variant() == StoreVariant::Integer && s.width() == IntegerWidth::I64) s.set_sentinels(true);
  return value;
}

Item nonfinite_floats_as_sentinels(Item value) {
  if (!value.is(Tag::Array)) return value;
  const Array& a = value.as_array();
  if (a.store().variant() != StoreVariant::Float || a.count() == 0) return value;
  const auto f = a.store().elems<double>();
  // The first pass only looks, so a single finite element returns the value untouched before
  // anything is allocated. An empty array has already been returned as floats.
  for (double x : f)
    if (std::isfinite(x)) return value;
  Buf<int64_t> codes(f.size());
  for (double x : f) codes.push_back(sentinel_of_f64(x));
  return array_item_with_shape(array_shape_clone(a.shape), Storage::integers(std::move(codes), true));
}

// ---------------------------------------------------------------------------
// Predicates

bool value_is_numeric(const Item& value) {
  if (!value.is(Tag::Array)) return value.is_number();
  const Storage& s = value.as_array().store();
  switch (s.variant()) {
    // An empty character array counts as numeric because it holds nothing that is not a number; an
    // empty mixed one passes the loop below for the same reason.
    case StoreVariant::Character: return s.size() == 0;
    case StoreVariant::Mixed:
      for (const Item& e : s.items())
        if (!e.is_number()) return false;
      return true;
    default: return true;
  }
}

// The codes are 1 for exact, 0 for inexact and 2 for an item that is no number. A nested array
// goes back through `value_exactness`, so the two functions recurse together.
static int item_exactness(const Item& it) {
  switch (it.tag()) {
    case Tag::Boolean:
    case Tag::Integer:
    case Tag::Rational: return 1;
    case Tag::Float:
    case Tag::Complex: return 0;
    case Tag::Array: return value_exactness(it);
    default: return 2;
  }
}

int value_exactness(const Item& value) {
  if (!value.is(Tag::Array)) return item_exactness(value);
  const Storage& s = value.as_array().store();
  switch (s.variant()) {
    case StoreVariant::Boolean:
    case StoreVariant::Integer: return 1;
    case StoreVariant::Float:
    case StoreVariant::Complex: return 0;
    case StoreVariant::Character: return 2;
    case StoreVariant::Mixed: break;
  }
  const std::span<const Item> items = s.items();
  // With no items to ask, the fill item decides.
  if (items.empty()) return item_exactness(storage_fill_item(s));
  int result = 2;
  for (const Item& e : items) {
    int x = item_exactness(e);
    // A 2 gives way to the next code, and after that only a 0 matters. The items 'a', 1, 2.5 take
    // the result from 2 to 1 and then return 0, while 1 followed by 'a' stays 1.
    if (result == 2) result = x;
    else if (x == 0) return 0;
  }
  return result;
}

bool value_is_simple(const Item& value) {
  if (!value.is(Tag::Array)) return true;
  const Storage& s = value.as_array().store();
  if (!s.is_mixed()) return true;
  // An empty mixed array can still stand for nested elements, which its fill item reveals.
  if (s.items().empty()) return !storage_fill_item(s).is(Tag::Array);
  for (const Item& e : s.items())
    if (e.is(Tag::Array)) return false;
  return true;
}

bool value_is_empty_array(const Item& value) { return value.is(Tag::Array) && value.as_array().count() == 0; }

bool value_is_integer_stored(const Item& value) {
  if (value.is(Tag::Integer)) return true;
  if (!value.is(Tag::Array)) return false;
  const Storage& s = value.as_array().store();
  // An empty integer array answers false, unlike a single integer, and booleans do not count as
  // integers.
  return s.variant() == StoreVariant::Integer && s.size() > 0;
}

}  // namespace kavrel
