/*
 * Gives values a full shape with keys, names and renderer, and cuts values into cells along their
 * leading axes. The builders first make an array from bare dimensions and then hand it to
 * value_with_shape, which cleans the names, checks the dimensions and either changes the array in
 * place or makes another. The cell functions read a CellView, whose frame_rank splits the axes
 * into the frame and the shape of each cell. value_enclose_cells collects the cells through
 * item_in_array_at and takes the prototype from value_fill_cell.
 */
#include "array/cells.hpp"

#include <unordered_map>

#include "array/assemble.hpp"
#include "array/growing.hpp"
#include "array/match.hpp"

namespace kavrel {

namespace {

// Every name that occurs more than once goes, all of its occurrences.
Shape drop_duplicate_names(Shape s) {
  if (!s.axis_info || s.axis_info->names.empty()) return shape_normalize(std::move(s));
  std::vector<Text>& names = s.axis_info.edit().names;
  // The map's keys are views into the texts held by names, so that list must stay untouched until
  // the last lookup below.
  std::unordered_map<std::string_view, size_t> count;
  for (const Text& n : names)
    if (n) count[n->text]++;
  bool any = false;
  std::vector<Text> kept(names.size());
  for (size_t i = 0; i < names.size(); i++) {
    // Names a, b, a leave only b, with the other two axes unnamed. If nothing survives, as with a,
    // a, the list is cleared instead of being kept full of nulls.
    if (names[i] && count[names[i]->text] == 1) {
      kept[i] = names[i];
      any = true;
    }
  }
  if (any) {
    names = std::move(kept);
  } else {
    names.clear();
  }
  return shape_normalize(std::move(s));
}

bool renderers_equal(const Ref<FunctionValue>& a, const Ref<FunctionValue>& b) {
  if (!a || !b) return !a && !b;
  return function_values_equal(*a, *b);
}

// Two absent infos are equal, an absent and a present one are not. Sizes are compared first
// because the key and name comparisons take a single length for both lists.
bool axis_infos_equal(const AxisInfo* a, const AxisInfo* b) {
  if (!a || !b) return !a && !b;
  return a->keys.size() == b->keys.size() && axis_keys_equal(a->keys, b->keys, a->keys.size()) &&
         a->names.size() == b->names.size() && axis_names_equal(a->names, b->names, a->names.size()) &&
         renderers_equal(a->renderer, b->renderer);
}

const Shape& shape_of(const Item& v) {
  // The function returns a reference, so values that are not arrays share one static empty shape
  // that outlives the call.
  static const Shape scalar;
  return v.is(Tag::Array) ? v.as_array().shape : scalar;
}

// An array of the shape from items kept as the kinds they are; the fill is
// the prototype when there are none.
KindResult<Item> array_from_items_kept(Shape shape, std::vector<Item> items, Item fill) {
  // Only the dimensions are cloned for building; the full shape is still needed for the second
  // step.
  Item a = TRY(array_from_items_promoting(Shape(dims_clone(shape.dims)), std::move(items), std::move(fill)));
  return value_with_shape(std::move(a), std::move(shape));
}

}  // namespace

KindResult<Item> value_with_shape(Item v, Shape s) {
  // Runs before the comparison below, so that repeated names alone do not make the axis
  // information differ.
  s = drop_duplicate_names(std::move(s));
  std::span<const uint64_t> dims = value_dims(v);
  if (!std::equal(dims.begin(), dims.end(), s.dims.begin(), s.dims.end())) return kind_error(ErrorCode::Length);
  // Equal information needs no change. This test also lets a scalar through when the shape has no
  // axis information, so it must come before the DOMAIN error.
  if (axis_infos_equal(v.is(Tag::Array) ? v.as_array().axis_info() : nullptr, s.axis_info.get())) return v;
  if (!v.is(Tag::Array)) return kind_error(ErrorCode::Domain);
  Array& a = v.as_array();
  // A count of 1 means no other holder can see the array, so its shape is replaced in place. With
  // more holders that would change their shape too, hence a new array. Callers that move their
  // value in make the first path possible.
  if (a.refs.load(std::memory_order_acquire) == 1) {
    a.shape = std::move(s);
    return v;
  }
  return array_item_with_shape(std::move(s), a.storage());
}

KindResult<Item> value_set_axis_keys(Item v, std::vector<Ref<AxisKeys>> keys) {
  Shape s = TRY(shape_set_axis_keys(array_shape_clone(shape_of(v)), std::move(keys)));
  return value_with_shape(std::move(v), std::move(s));
}

KindResult<Item> array_from_bools(const Shape& shape, Buf<uint8_t> bytes) {
  Item a = TRY(array_try_new(shape.dims, Storage::booleans(std::move(bytes))));
  return value_with_shape(std::move(a), array_shape_clone(shape));
}

KindResult<Item> array_from_f64s_shaped(const Shape& shape, Buf<double> values) {
  Item a = TRY(array_try_new(shape.dims, Storage::floats(std::move(values))));
  return value_with_shape(std::move(a), array_shape_clone(shape));
}

KindResult<Item> array_from_i64s_shaped(const Shape& shape, Buf<int64_t> values) {
  Item a = TRY(array_from_i64s(shape.dims, std::move(values)));
  return value_with_shape(std::move(a), array_shape_clone(shape));
}

KindResult<Item> boolean_result(std::optional<Shape> shape, Buf<uint8_t> bytes) {
  if (!shape) {
    if (bytes.size() != 1) return kind_error(ErrorCode::Length);
    return Item::boolean(bytes[0] != 0);
  }
  return array_from_bools(*shape, std::move(bytes));
}

KindResult<Item> array_from_element_range(const Item& source, uint64_t first, uint64_t end, const Shape& shape) {
  // One source into a fresh store: the store takes the source's own kind.
  uint64_t n = end > first ? end - first : 0;
  KV_CHECK(n == 0 || end <= value_count(source), "range outside the source");
  GrowingStorage b = growing_storage_fresh(size_t(n), false);
  storage_append_range(b, source, first, end);
  // An empty result has no elements to show its kind, so it takes the source's fill and stays
  // mixed if the source was.
  bool mixed = item_storage_class(source, false) == NumericClass::None;
  Item a = b.storage.size() == 0 ? TRY(array_empty(shape.dims, fill_item(source), mixed))
                                 : TRY(array_try_new(shape.dims, std::move(b.storage)));
  return value_with_shape(std::move(a), array_shape_clone(shape));
}

KindResult<Item> item_in_array_at(const CellView& view, uint64_t p) {
  const Item& v = *view.value;
  size_t r = view.frame_rank;
  if (r == 0) return v;
  KV_CHECK(v.is(Tag::Array) && v.as_array().rank() >= r, "cell view beyond the rank");
  const Array& a = v.as_array();
  // The frame covers all axes, so the cell is a single element, read directly from the store.
  if (a.rank() == r) {
    Item e = item_at(a.store(), p);
    if (e.is(Tag::Array)) return item_to_rank0_array(e);
    return e;
  }
  uint64_t c = view.cell_count;
  // Cells lie one after another in ravel order: with shape 2 3 4, frame rank 1 and 12 elements per
  // cell, position 1 covers elements 12 to 23 and has shape 3 4.
  return array_from_element_range(v, p * c, p * c + c, shape_axes_range(a.shape, r, a.rank()));
}

KindResult<Item> value_enclose_cells(const CellView& view, const std::function<bool()>& stop) {
  const Item& v = *view.value;
  size_t r = view.frame_rank;
  // With a full frame over a simple value each cell is the element itself, so enclosing changes
  // nothing. Frame rank 0 is kept out and goes through the loop.
  if (r >= 1 && r == value_rank(v) && value_is_simple(v)) return v;
  std::vector<Item> cells;
  cells.reserve(view.frame_count);
  for (uint64_t p = 0; p < view.frame_count; p++) {
    if (stop && stop()) return std::unexpected(ErrorKind(ErrorCode::Interrupt));
    cells.push_back(TRY(item_in_array_at(view, p)));
  }
  Shape frame = shape_axes_range(shape_of(v), 0, r);
  Item fill = TRY(value_fill_cell(view));
  return array_from_items_kept(std::move(frame), std::move(cells), std::move(fill));
}

KindResult<Item> value_fill_cell(const CellView& view) {
  const Item& v = *view.value;
  size_t r = view.frame_rank;
  size_t rank = value_rank(v);
  KV_CHECK(r <= rank, "frame rank above the rank");
  Item f = fill_item(v);
  if (r == rank) {
    if (f.is(Tag::Array)) return item_to_rank0_array(f);
    return f;
  }
  Shape cell = shape_axes_range(shape_of(v), r, rank);
  uint64_t n = TRY(element_count_checked(cell.dims));
  // Shape 5 3 with frame rank 1 gives three fills. If the cell has a zero axis the list is empty,
  // and the fill passed on serves as the prototype.
  std::vector<Item> items(n, f);
  return array_from_items_kept(std::move(cell), std::move(items), std::move(f));
}

}  // namespace kavrel
