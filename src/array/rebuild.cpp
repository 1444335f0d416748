/*
 * Builds arrays out of cells, and grows or cuts existing ones along their first axis. A mix finds
 * the common cell shape, checks the limits, appends each cell to one GrowingStorage with padding
 * where it is smaller, and lastly puts the axis information of frame and cells on the result.
 * Growth has quick paths, push_as_it_is and append_as_they_lie, which leave the store alone when
 * they refuse; vector_grow and cells_grow then fall back on grow_store, which may change the
 * store's kind, while the cell_grow functions report false. Dimensions and store change in
 * separate steps, so in between they disagree.
 */
#include "array/rebuild.hpp"

#include <algorithm>
#include <cstring>

#include "array/assemble.hpp"
#include "array/cells.hpp"
#include "array/growing.hpp"
#include "array/keys.hpp"

namespace kavrel {

namespace {

Shape shape_of_value(const Item& v) {
  return v.is(Tag::Array) ? array_shape_clone(v.as_array().shape) : Shape{};
}

const AxisInfo* info_of(const Item& v) { return v.is(Tag::Array) ? v.as_array().axis_info() : nullptr; }

// The key list a cell carries on its own axis j, or null.
const AxisKeys* cell_keys(const Item& cell, size_t j) {
  const AxisInfo* info = info_of(cell);
  return info && j < info->keys.size() ? info->keys[j].get() : nullptr;
}

const Text* cell_name(const Item& cell, size_t j) {
  const AxisInfo* info = info_of(cell);
  // The pointer leads into the cell's own axis information, so it is good only while the cell
  // keeps it.
  return info && j < info->names.size() && info->names[j] ? &info->names[j] : nullptr;
}

bool same_keys(const AxisKeys& a, const AxisKeys& b) {
  // Cells may share one key list, and then no text needs comparing.
  if (&a == &b) return true;
  if (a.size() != b.size()) return false;
  for (size_t k = 0; k < a.size(); k++)
    if (!texts_equal(a.keys[k], b.keys[k])) return false;
  return true;
}

// Appends a cell walked over the common shape: each row of the last axis is a
// run of the cell's elements followed by fill items, or fill items alone.
void append_padded(GrowingStorage& b, const Item& cell, const Dims& common) {
  size_t r = common.size();
  std::span<const uint64_t> own = value_dims(cell);
  // Lacking leading axes count as length 1, where only coordinate 0 lies inside.
  Dims padded(r, 1);
  // The cell's axes are aligned at the right. A cell of shape 2 under the common shape 2 3 becomes
  // 1 2: row 0 takes its 2 elements and 1 fill item, row 1 is 3 fill items.
  std::copy(own.begin(), own.end(), padded.begin() + (r - own.size()));
  uint64_t row = r ? common[r - 1] : 1, inside_row = r ? std::min(padded[r - 1], row) : 1;
  uint64_t rows = 1;
  for (size_t a = 0; a + 1 < r; a++) rows *= common[a];
  // Each cell is padded with its own fill, not with one shared by the whole mix.
  Item fill = fill_item(cell);
  Dims coord(r ? r - 1 : 0, 0);
  for (uint64_t q = 0; q < rows; q++) {
    bool inside = true;
    uint64_t start = 0;  // the row's first position in the cell
    for (size_t a = 0; a + 1 < r; a++) {
      inside &= coord[a] < padded[a];
      // Accumulates the row's index in the cell's own shape, not the common one. For a row outside
      // the cell the number means nothing and is not used.
      start = start * padded[a] + coord[a];
    }
    if (r) start *= padded[r - 1];
    if (inside) {
      storage_append_range(b, cell, start, start + inside_row);
      storage_push_copies(b, fill, row - inside_row);
    } else {
      storage_push_copies(b, fill, row);
    }
    // Steps the coordinates with the last one fastest, carrying leftwards on a wrap. At rank 0 or
    // 1 there are none, and the single row ends the walk.
    for (size_t a = coord.size(); a-- > 0;) {
      if (++coord[a] < common[a]) break;
      coord[a] = 0;
    }
  }
}

// The result's keys and names on the cell axes: the first cell's, where every
// cell agrees with it.
void cell_axis_info(std::span<const Item> cells, size_t r, std::vector<Ref<AxisKeys>>& keys, std::vector<Text>& names) {
  // Needs at least one cell; array_mix_cells has returned before this when there are none.
  const Item& first = cells[0];
  size_t r0 = value_rank(first);
  for (size_t c = 0; c < r; c++) {
    Ref<AxisKeys> key;
    Text name;
    // An axis the first cell lacks gets neither keys nor name. With r = 3 and a first cell of rank
    // 2, result axes 1 and 2 are its axes 0 and 1.
    if (c >= r - r0) {
      size_t j0 = c - (r - r0);
      const AxisKeys* k0 = cell_keys(first, j0);
      const Text* n0 = cell_name(first, j0);
      for (const Item& cell : cells) {
        size_t rc = value_rank(cell);
        const AxisKeys* k = c >= r - rc ? cell_keys(cell, c - (r - rc)) : nullptr;
        const Text* n = c >= r - rc ? cell_name(cell, c - (r - rc)) : nullptr;
        // Once cleared, the candidate stays null, so one cell that differs, or that lacks the axis
        // or its keys, is enough to drop them. Keys and name are judged apart.
        if (k0 && (!k || !same_keys(*k0, *k))) k0 = nullptr;
        if (n0 && (!n || !texts_equal(*n0, *n))) n0 = nullptr;
      }
      // The list is shared with the first cell, not copied, which is why array_grow looks at
      // unique() before it adds a key.
      if (k0) key = Ref<AxisKeys>::share(const_cast<AxisKeys*>(k0));
      if (n0) name = *n0;
    }
    keys.push_back(std::move(key));
    names.push_back(std::move(name));
  }
}

}  // namespace

KindResult<Item> array_mix_cells(Shape frame, std::span<const Item> cells, const Item& prototype, bool keep_kinds) {
  uint64_t frame_count = TRY(dims_product_checked(frame.dims));
  if (frame_count != cells.size()) return kind_error(ErrorCode::Length);
  // The frame's product is 0 here, so the result has no elements and needs only a shape and a
  // fill.
  if (cells.empty()) {
    Shape shape = shape_concat(frame, shape_of_value(prototype));
    return array_from_items_promoting(std::move(shape), {}, fill_item(prototype));
  }

  size_t r = 0;
  for (const Item& c : cells) r = std::max(r, value_rank(c));
  if (r > MAX_RANK) return kind_error(ErrorCode::Limit);
  Dims common(r, 1);
  // A cell lacking a leading axis counts as length 1 there.
  for (size_t a = 0; a < r; a++) {
    // Starting from 0 lets an axis stay empty when every cell is empty there. Cells of shapes 2 3
    // and 4 give max(2, 1) = 2 and max(3, 4) = 4, so the common shape is 2 4.
    uint64_t m = 0;
    for (const Item& c : cells) {
      std::span<const uint64_t> d = value_dims(c);
      size_t off = r - d.size();
      m = std::max(m, a < off ? uint64_t(1) : d[a - off]);
    }
    common[a] = m;
  }

  Dims dims = frame.dims;
  dims.insert(dims.end(), common.begin(), common.end());
  if (dims.size() > MAX_RANK) return kind_error(ErrorCode::Limit);
  // The limits are checked before any storage is made, so an oversized mix fails without building
  // it.
  uint64_t total = TRY(element_count_checked(dims));
  uint64_t cell_count = TRY(dims_product_checked(common));

  std::vector<const Item*> ptrs;
  ptrs.reserve(cells.size());
  for (const Item& c : cells) ptrs.push_back(&c);
  GrowingStorage b = growing_storage_for_values(ptrs, size_t(total), keep_kinds);
  // With an empty common shape nothing is appended, and the result is made by array_empty below.
  // It also means append_padded never meets an axis of common length 0.
  if (cell_count > 0) {
    for (const Item& c : cells) {
      std::span<const uint64_t> d = value_dims(c);
      if (std::equal(d.begin(), d.end(), common.begin(), common.end()))
        storage_append_range(b, c, 0, cell_count);
      else
        append_padded(b, c, common);
    }
  }

  size_t fr = frame.rank();
  std::vector<Ref<AxisKeys>> keys;
  std::vector<Text> names;
  const AxisInfo* finfo = frame.axis_info.get();
  for (size_t a = 0; a < fr; a++) {
    // Every frame axis gets an entry, even an empty one, so that the cell axes' entries start at
    // index fr.
    keys.push_back(finfo && a < finfo->keys.size() ? finfo->keys[a] : Ref<AxisKeys>());
    names.push_back(finfo && a < finfo->names.size() ? finfo->names[a] : Text());
  }
  cell_axis_info(cells, r, keys, names);
  // The dimensions are copied here because the item takes them by move below.
  Shape shape = TRY(shape_set_axis_keys(Shape(dims), std::move(keys)));
  shape = shape_set_axis_names(std::move(shape), std::move(names));

  Item result;
  if (growing_length(b) == 0)
    result = TRY(array_empty(std::move(dims), fill_item(cells[0]), b.storage.is_mixed()));
  else
    result = TRY(array_try_new(std::move(dims), std::move(b.storage)));
  return value_with_shape(std::move(result), std::move(shape));
}

KindResult<Item> array_mix_cells_joining_kinds(const Dims& frame, std::span<const Item> cells, const Item& prototype) {
  return array_mix_cells(Shape(frame), cells, prototype, false);
}

namespace {

// The addition's elements [first, end) joined to the end of the array's store,
// which this array alone holds, as a catenation would give them.
void grow_store(Array& a, const Item& addition, uint64_t first, uint64_t end) {
  Storage& s = a.store_to_change();
  if (MixedCaches* c = s.is_mixed() ? s.caches_if_made() : nullptr) {
    // Elements joining an empty store bring a new prototype, so the cached one is dropped; a store
    // that already had elements keeps it.
    if (s.size() == 0 && end > first) c->prototype.reset();
    if (addition.is(Tag::Array) && addition.as_array().store().is_mixed() && item_closure_level(addition))
      c->closure_level.reset();
  }
  // The store is moved into the builder and put back at the end; in between, the array must not be
  // read through s.
  GrowingStorage b = growing_storage_of(std::move(s), false);
  b.fresh = b.storage.size() == 0;
  // Even an addition of no elements has a say in the kind: one without a numeric class makes the
  // store mixed.
  if (first == end && item_storage_class(addition, false) == NumericClass::None)
    storage_make_mixed(b);
  else
    storage_append_range(b, addition, first, end);
  s = std::move(b.storage);
}

}  // namespace

void array_grow(Item& array, const Item& addition, std::optional<std::span<const Text>> keys) {
  Array& a = array_private(array);
  KV_CHECK(a.rank() >= 1 && value_rank(addition) >= 1, "growing by major cells needs rank 1 or more");
  // Taken before the dimension is raised, since the cells already there may need absent keys
  // below.
  uint64_t old_length = a.shape.dims[0];
  a.shape.dims[0] += value_dims(addition)[0];

  if (keys) {
    std::vector<Ref<AxisKeys>>& lists = a.shape.axis_info.edit().keys;
    if (lists.empty()) lists.resize(a.rank());
    if (!lists[0]) {
      // The first keys given to an unkeyed axis leave the older cells with null texts: 3 cells
      // grown by 2 keys give 5 texts, the first 3 null.
      std::vector<Text> all(static_cast<size_t>(old_length));
      all.insert(all.end(), keys->begin(), keys->end());
      lists[0] = axis_keys_new(std::move(all)).value();
    } else {
      // A list that others hold is copied first, or their keys would grow as well.
      if (!lists[0].unique()) lists[0] = axis_keys_new(lists[0]->keys).value();
      for (const Text& k : *keys) axis_keys_push(*lists[0], k);
    }
  }
  grow_store(a, addition, 0, value_count(addition));
}

namespace {

// A number or a character pushed as it is onto a store of a class that
// takes it without a change (where a catenation joins the two classes into
// the store's own); false, with nothing done, for any other. A float store
// takes only floats: one of no finite element joins an integer or a Boolean
// as the sentinel store.
[[gnu::always_inline]] inline bool push_as_it_is(Storage& s, const Item& y) {
  const StorageKind kind = s.kind();
  if (kind == StorageKind::Mixed) {
    // The prototype stays; a number or a character holds no closure, and
    // neither does the one item of an enclosure that has none.
    if (s.size() == 0 || y.is(Tag::Rational)) return false;
    if (y.is_number() || y.is(Tag::Char)) {
      s.items().push_back(y);
      return true;
    }
    // Only a plain enclosure goes further: its one item is stored, not the rank 0 array around it.
    // An array of higher rank, or one with axis information, is refused.
    if (!y.is(Tag::Array) || y.as_array().rank() != 0 || y.as_array().axis_info()) return false;
    Item it = value_ravel_item(y, 0);
    // These may carry closures, and this path leaves the cached closure level alone, so they are
    // refused.
    if (it.is(Tag::Function) || it.is(Tag::Operator) ||
        (it.is(Tag::Array) && it.as_array().store().is_mixed() && item_closure_level(it)))
      return false;
    s.items().push_back(std::move(it));
    return true;
  }
  const auto fits = [](int64_t v, int64_t lo, int64_t hi) { return v >= lo && v <= hi; };
  switch (y.tag()) {
    case Tag::Boolean:
    case Tag::Integer: {
      // A Boolean counts as 0 or 1 and so fits every integer store, while an integer is refused by
      // a Boolean store, even 0 or 1. The value 300 is refused by U8 and taken by I16.
      const int64_t v = y.is(Tag::Boolean) ? int64_t(y.as_bool()) : y.as_int();
      switch (kind) {
        case StorageKind::Boolean:
          if (!y.is(Tag::Boolean)) return false;
          s.elems<uint8_t>().push_back(uint8_t(v));
          return true;
        case StorageKind::U8:
          if (!fits(v, 0, UINT8_MAX)) return false;
          s.elems<uint8_t>().push_back(uint8_t(v));
          return true;
        case StorageKind::I16:
          if (!fits(v, INT16_MIN, INT16_MAX)) return false;
          s.elems<int16_t>().push_back(int16_t(v));
          return true;
        case StorageKind::I32:
          if (!fits(v, INT32_MIN, INT32_MAX)) return false;
          s.elems<int32_t>().push_back(int32_t(v));
          return true;
        case StorageKind::I64: s.elems<int64_t>().push_back(v); return true;
        default: return false;
      }
    }
    case Tag::Float:
      if (kind != StorageKind::Float) return false;
      s.elems<double>().push_back(y.as_f64());
      return true;
    case Tag::Complex:
      if (kind != StorageKind::Complex) return false;
      s.elems<Complex>().push_back(y.as_complex());
      return true;
    case Tag::Char:
      if (kind != StorageKind::Character) return false;
      s.elems<char32_t>().push_back(y.as_char());
      return true;
    default: return false;
  }
}

// Elements [first, end) of a store copied onto a typed store of their own
// kind as they lie, as the builder would join them, without it; false, with
// nothing done, for any other.
bool append_as_they_lie(Storage& s, const Storage& from, uint64_t first, uint64_t end) {
  const StorageKind kind = s.kind();
  // The kinds must be equal, as nothing is converted: even I16 elements are refused by an I32
  // store.
  if (kind == StorageKind::I64Sentinel || kind == StorageKind::Mixed || from.kind() != kind) return false;
  with_kind(kind, [&](auto dc) {
    constexpr StorageKind D = decltype(dc)::value;
    // The lambda is compiled for every kind, so the mixed case needs this guard although the test
    // above has already turned it away.
    if constexpr (D != StorageKind::Mixed) {
      using T = KindT<D>;
      const T* v = from.elems<T>().data() + first;
      const size_t k = size_t(end - first);
      T* to = s.elems<T>().grow(k);
      // A short row by a loop the compiler unrolls, not a call to copy a few bytes.
      if (k <= 8)
        for (size_t i = 0; i < k; ++i) to[i] = v[i];
      else
        std::memcpy(to, v, k * sizeof(T));
    }
  });
  return true;
}

}  // namespace

void vector_grow(Item& vector, const Item& addition, uint64_t first, uint64_t end) {
  Array& a = array_private(vector);
  KV_CHECK(a.rank() == 1 && !a.axis_info() && value_rank(addition) <= 1 && first < end &&
               end <= value_count(addition),
           "growing a vector by elements it cannot take");
  a.shape.dims[0] += end - first;
  // The range is not passed on, because what push_as_it_is accepts is a scalar or a rank 0 array,
  // whose only range is 0 to 1. A vector, even of one element, is refused there and goes to
  // grow_store with its range.
  if (!push_as_it_is(a.store_to_change(), addition)) grow_store(a, addition, first, end);
}

void cells_grow(Item& array, const Item& addition, uint64_t first, uint64_t end, uint64_t cells) {
  Array& a = array_private(array);
  KV_CHECK(a.rank() >= 2 && !a.axis_info() && first < end && end <= value_count(addition),
           "growing an array by elements it cannot take");
  // A row of 4 may come as 3 elements with cells = 0 and then 1 element with cells = 1; between
  // the two calls the store runs ahead of the dimensions.
  a.shape.dims[0] += cells;
  // A scalar has no store to copy from, so it goes straight to grow_store.
  if (!addition.is(Tag::Array) || !append_as_they_lie(a.store_to_change(), addition.as_array().store(), first, end))
    grow_store(a, addition, first, end);
}

bool cell_grow_as_it_lies(Item& array, const Array& cell) {
  // No private copy is made here; the check below demands that the array is already held once.
  Array& a = array.as_array();
  KV_CHECK(a.rank() >= 2 && !a.axis_info() && a.held_once() && cell.count() != 0,
           "growing an array by a cell it cannot take");
  if (!append_as_they_lie(a.store_to_change(), cell.store(), 0, cell.count())) return false;
  // Raised only after the copy succeeded, so that a refusal leaves the array as it was and the
  // caller can grow it another way.
  a.shape.dims[0] += 1;
  return true;
}

bool cell_grow_copies(Item& array, const Item& element, uint64_t n) {
  Array& a = array_private(array);
  KV_CHECK(a.rank() >= 2 && !a.axis_info() && n > 0, "growing an array by a cell it cannot take");
  Storage& s = a.store_to_change();
  if (!push_as_it_is(s, element)) return false;
  // The first push settled that the store takes this element, and pushing does not change the
  // store's kind, so the later results need no look.
  for (uint64_t k = 1; k < n; ++k) push_as_it_is(s, element);
  a.shape.dims[0] += 1;
  return true;
}

void vector_truncate(Item& vector, uint64_t n) {
  Array& a = array_private(vector);
  KV_CHECK(a.rank() >= 1 && n <= a.dims()[0], "cutting an array back to more than it holds");
  uint64_t cell = 1;
  for (size_t i = 1; i < a.rank(); ++i) cell *= a.dims()[i];
  a.shape.dims[0] = n;
  // Counted from the dimensions, not the store's length: shape 5 2 3 cut to n = 2 keeps 12
  // elements. Elements of an unfinished cell left by cells_grow go too, even when n is the present
  // length.
  const size_t keep = size_t(n * cell);
  Storage& s = a.store_to_change();
  if (s.is_mixed()) {
    s.items().resize(keep);
    return;
  }
  // Only the length is cut. A store whose kind was widened by growth keeps the wider kind.
  with_kind(s.kind(), [&](auto dc) {
    constexpr StorageKind D = decltype(dc)::value;
    if constexpr (D != StorageKind::Mixed) s.elems<KindT<D>>().truncate(keep);
  });
}

KindResult<Item> value_with_names_and_keys(Item value, std::vector<Text> names) {
  Shape shape = shape_of_value(value);
  if (!names.empty() && names.size() != shape.rank()) return kind_error(ErrorCode::Rank);
  // Compares each pair of present names; null names are passed over, so several axes may go
  // unnamed.
  for (size_t i = 0; i < names.size(); i++)
    for (size_t j = i + 1; names[i] && j < names.size(); j++)
      if (names[j] && texts_equal(names[i], names[j])) return kind_error(ErrorCode::Domain);
  shape = shape_set_axis_names(std::move(shape), std::move(names));
  return value_with_shape(std::move(value), std::move(shape));
}

KindResult<Item> value_axis_info_update(Item value, Ref<FunctionValue> renderer) {
  // A scalar has no shape to carry a renderer, so it becomes a rank 0 array first.
  if (!value.is(Tag::Array)) value = TRY(item_to_rank0_array(value));
  // The renderer is set on a clone, so the shape of the value passed in is not the one edited.
  Shape shape = shape_set_renderer(array_shape_clone(value.as_array().shape), std::move(renderer));
  return value_with_shape(std::move(value), std::move(shape));
}

}  // namespace kavrel
