// Arrays: dimensions, axis information (keys, names, renderer) and a shared store.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "array/error.hpp"
#include "array/function_value.hpp"
#include "array/item.hpp"
#include "array/key_index.hpp"
#include "array/storage.hpp"
#include "base/core.hpp"
#include "base/small_vec.hpp"

namespace kavrel {

inline constexpr size_t MAX_RANK = 128;
inline constexpr uint64_t MAX_ITEMS = 1'000'000'000;
// A loop whose length the data decides looks for an interrupt or a passed
// deadline once per block: of elements of typed stores, or of items and
// number functions, which cost more each. The look's own countdown makes a
// real one of every 64, about a millisecond apart.
inline constexpr uint64_t POLL_BLOCK_ELEMENTS = uint64_t(1) << 14;
inline constexpr uint64_t POLL_BLOCK_ITEMS = uint64_t(1) << 8;
// A copy of runs of bytes goes a larger block at a time, and counts a look
// for each POLL_BLOCK_ELEMENTS it copied: the call around each copy of a
// poll block's bytes cost a quarter of the copy.
inline constexpr uint64_t RUN_BLOCK_ELEMENTS = uint64_t(1) << 20;

// Rank 2 and below without an allocation of their own. Every array carries
// its room: documents and tables hold millions of small vectors, and room for
// two more axes was a seventh of what each one costs beside its elements.
using Dims = SmallVec<uint64_t, 2>;

// The key list of one axis: one optional key per position, present keys unique.
struct AxisKeys : RefCounted {
  std::vector<Text> keys;  // null where a position has no key
  KeyIndex index;           // present key -> position
  size_t size() const noexcept { return keys.size(); }
  std::optional<uint64_t> find(std::string_view key) const { return index.find(key); }
};

struct AxisInfo : RefCounted {
  std::vector<Ref<AxisKeys>> keys;  // empty, or one entry per axis (null: none)
  std::vector<Text> names;          // empty, or one entry per axis (null: none)
  Ref<FunctionValue> renderer;
  bool is_empty() const noexcept { return keys.empty() && names.empty() && !renderer; }
};
void ref_destroy(AxisInfo* p) noexcept;

// The axis information of a shape, which records with the same keys share
// (a document's elements by the million): read only, and copied first by
// `edit` when anyone else holds it.
class SharedAxisInfo {
 public:
  SharedAxisInfo() noexcept = default;
  SharedAxisInfo(std::nullptr_t) noexcept {}
  explicit SharedAxisInfo(Ref<AxisInfo> info) noexcept : info_(std::move(info)) {}
  explicit SharedAxisInfo(AxisInfo info) : info_(make_ref<AxisInfo>(std::move(info))) {}
  const AxisInfo* get() const noexcept { return info_.get(); }
  const AxisInfo* operator->() const noexcept { return info_.get(); }
  const AxisInfo& operator*() const noexcept { return *info_; }
  explicit operator bool() const noexcept { return bool(info_); }
  void reset() noexcept { info_ = nullptr; }
  // The information to change, held by this shape alone; made empty if none.
  AxisInfo& edit();

 private:
  Ref<AxisInfo> info_;
};

struct Shape {
  Dims dims;
  SharedAxisInfo axis_info;

  Shape() = default;
  explicit Shape(Dims d) : dims(std::move(d)) {}
  Shape(Shape&&) noexcept = default;
  Shape& operator=(Shape&&) noexcept = default;
  size_t rank() const noexcept { return dims.size(); }
};

struct Array : RefCounted {
  // When in_block: the state of the block this array shares with its store,
  // kept in the count's spare bytes so that the block needs no head. How many
  // of the two records still live, and where the block lies in its arena
  // run, in steps of 8 bytes (0: a block of its own).
  uint8_t block_live = 0;
  uint16_t block_run_at = 0;
  Shape shape;

  // An array of its own, holding a store that may be anyone's.
  Array(Shape&& s, Ref<Storage> st) noexcept : shape(std::move(s)), storage_(st.release()) {}
  // An array at the head of its block, whose store is the block's and starts
  // where a pointer to it would be: the record writes none of its last 8 bytes.
  struct InBlock {};
  Array(InBlock, Shape&& s) noexcept : shape(std::move(s)) {}
  Array(const Array&) = delete;
  // A whole array assigned over one in a block would take the other's state.
  Array& operator=(const Array&) = delete;
  ~Array() {
    if (!in_block && storage_) ref_drop(storage_);
  }
  static constexpr size_t STORE_IN_BLOCK_AT = 40;

  const Dims& dims() const noexcept { return shape.dims; }
  size_t rank() const noexcept { return shape.dims.size(); }
  const AxisInfo* axis_info() const noexcept { return shape.axis_info.get(); }
  const Storage& store() const noexcept {
    return in_block ? *reinterpret_cast<const Storage*>(reinterpret_cast<const char*>(this) + STORE_IN_BLOCK_AT)
                    : *storage_;
  }
  // The store to change in place: only where this array is its one holder.
  Storage& store_to_change() noexcept { return const_cast<Storage&>(store()); }
  // The store, counted once more, for another array to share.
  Ref<Storage> storage() const noexcept {
    const Storage* s = &store();
    ref_acquire(s);
    return Ref<Storage>::adopt(const_cast<Storage*>(s));
  }
  bool store_held_once() const noexcept { return store().refs.load(std::memory_order_acquire) == 1; }
  // The record and its store each held once: by whoever holds this array alone.
  bool held_once() const noexcept { return refs.load(std::memory_order_acquire) == 1 && store_held_once(); }
  size_t count() const noexcept { return store().size(); }

 private:
  Storage* storage_;  // the store of an array of its own; none in a block
};
static_assert(sizeof(Array) == 48 && sizeof(Shape) == Array::STORE_IN_BLOCK_AT - 8,
              "the block's state fits in the count's spare bytes; a block's store follows the shape");

// Frees a record whose count went, or its part of a shared block.
void array_record_free(Array* p) noexcept;
void storage_record_free(Storage* p) noexcept;

struct CellView {
  const Item* value;
  size_t frame_rank;
  uint64_t frame_count;
  uint64_t cell_count;
};

// Construction and counting. A new store and its array are made in one
// allocation, which goes with the last of the two.
Item array_item_new(Dims dims, Storage storage);
// Makes the array held once, then its store, copying what others hold. A
// block's store has no pointer to replace: an array whose store is shared is
// made anew, with its copy.
Array& array_private(Item& value);
Item array_item_with_shape(Shape shape, Ref<Storage> storage);
// A new store is made in one allocation with its array.
Item array_item_with_shape(Shape shape, Storage storage);
// Elements of at most this many bytes are made in their array's block too,
// so that a short text or list is one allocation: a name, a cell, a record,
// and a kernel's result of up to 128 numbers (a block's malloc costs the
// same at 1 KiB as at 256 bytes, a second allocation and its free do not).
inline constexpr size_t BLOCK_ELEMENT_BYTES = 1024;
inline constexpr bool elements_fit_block(size_t n, size_t size) noexcept {
  return n != 0 && n * size <= BLOCK_ELEMENT_BYTES;
}
// Blocks placed one after another in runs of memory, for a reader that makes
// small records by the million: no allocator call or overhead per block. A
// run goes with the last of its blocks, so a record kept holds its run (64
// KiB). Used by one thread; its blocks may go anywhere.
class BlockArena {
 public:
  BlockArena() = default;
  ~BlockArena();
  BlockArena(const BlockArena&) = delete;
  BlockArena& operator=(const BlockArena&) = delete;
  // Room for a block of `bytes`, and where it starts in its run.
  void* take(size_t bytes, uint32_t& run_at);

 private:
  static constexpr size_t RUN_BYTES = size_t(64) << 10;
  char* run_ = nullptr;
  size_t used_ = 0;
  uint64_t made_ = 0;  // blocks placed in run_
};

// A new array of n elements of a typed kind, unwritten: the caller writes
// them at `elements` before the array is read. With an arena, a block that
// fits is placed in it.
Item array_item_to_fill(Shape shape, StorageKind kind, size_t n, void*& elements, BlockArena* arena = nullptr);
template <class T>
Item array_item_to_fill(Shape shape, StorageKind kind, size_t n, T*& elements, BlockArena* arena = nullptr) {
  KV_CHECK(kind_info(kind).size == sizeof(T), "elements of the wrong size");
  void* at = nullptr;
  Item made = array_item_to_fill(std::move(shape), kind, n, at, arena);
  elements = static_cast<T*>(at);
  return made;
}
// A new array of these items, moved in (the span's are left moved from;
// a long vector becomes the store as it is). With an arena, a block that
// fits is placed in it.
Item array_item_of_items(Shape shape, std::span<Item> items);
Item array_item_of_items(Shape shape, std::span<Item> items, BlockArena* arena);
Item array_item_of_items(Shape shape, std::vector<Item>&& items);
// A list of one text of at most ONE_TEXT_BYTES, held in its block as these
// UTF-8 bytes (valid) until its item is first read.
inline constexpr size_t ONE_TEXT_BYTES = BLOCK_ELEMENT_BYTES;
Item array_item_of_one_text(std::string_view utf8, BlockArena* arena = nullptr);
KindResult<Item> array_try_new(Dims dims, Storage storage);
KindResult<uint64_t> element_count_checked(const Dims& dims);
KindResult<uint64_t> dims_product_checked(const Dims& dims);
KindResult<CellView> value_frame_count(const Item& value, size_t cell_rank);
struct AxisSplit {
  uint64_t before;
  uint64_t length;
  uint64_t after;
};
KindResult<AxisSplit> dims_split_at_axis(const Dims& dims, size_t axis);
// The dimensions of any value: an array's, or none for a scalar.
std::span<const uint64_t> value_dims(const Item& value);
size_t value_rank(const Item& value);
size_t value_count(const Item& value);
// Every element in ravel order (a scalar gives itself).
std::vector<Item> value_ravel_items(const Item& value);

// Shapes.
Shape array_shape_clone(const Shape& s);
inline Dims dims_clone(const Dims& d) { return d; }
Shape shape_set_axis_names(Shape s, std::vector<Text> names);
KindResult<Shape> shape_set_axis_keys(Shape s, std::vector<Ref<AxisKeys>> keys);
Shape shape_set_renderer(Shape s, Ref<FunctionValue> renderer);
Shape shape_normalize(Shape s);
Shape shape_axes_range(const Shape& s, size_t a, size_t b);
Shape shape_axes_range_reversed(const Shape& s, size_t a, size_t b);
Shape shape_axes_list(const Shape& s, std::span<const size_t> axes);
Shape shape_axes_except(const Shape& s, size_t first, size_t end, size_t k);
Shape shape_concat(const Shape& left, const Shape& right);
Shape shape_splice(const Shape& s, size_t a, size_t b, const Shape& middle);
bool axis_keys_equal(const std::vector<Ref<AxisKeys>>& a, const std::vector<Ref<AxisKeys>>& b, size_t count);
bool axis_names_equal(const std::vector<Text>& a, const std::vector<Text>& b, size_t count);
// A key list from optional texts; none when two present keys are equal.
std::optional<Ref<AxisKeys>> axis_keys_from_texts(std::vector<Text> keys);

// Building arrays from items and typed data.
Storage storage_from_items(std::vector<Item> items);
KindResult<Item> array_from_items(Dims dims, std::vector<Item> items);
KindResult<Item> item_to_rank0_array(const Item& it);
KindResult<Item> array_from_items_or_empty(Dims dims, std::vector<Item> items, Item fill);
KindResult<Item> value_from_items(const Dims& dims, std::vector<Item> items, Item fill);
KindResult<Item> array_empty(Dims dims, const Item& fill, bool force_mixed);
KindResult<Item> value_reshaped(const Item& value, Dims dims);
KindResult<Item> array_from_i64s(Dims dims, Buf<int64_t> values);
std::optional<Item> array_from_f64s(Dims dims, Buf<double> values);
Storage integer_storage_from_u8s(Buf<uint8_t> v, IntegerWidth w);
Storage integer_storage_from_i16s(Buf<int16_t> v, IntegerWidth w);
Storage integer_storage_from_i32s(Buf<int32_t> v, IntegerWidth w);
Storage integer_storage_from_i64s(Buf<int64_t> v, IntegerWidth w);
Storage narrowest_storage_from_u8s(Buf<uint8_t> v);
Storage narrowest_storage_from_i16s(Buf<int16_t> v);
Storage narrowest_storage_from_i32s(Buf<int32_t> v);
Storage narrowest_storage_from_i64s(Buf<int64_t> v);
// The narrowest width of a set of values by their minimum and maximum.
IntegerWidth width_for_range(int64_t lo, int64_t hi) noexcept;

// Prototypes and fill items.
Item item_prototype(const Item& it);
Item storage_fill_item(const Storage& s);
Item fill_item(const Item& value);
Item fill_item_innermost(const Item& value);

}  // namespace kavrel
