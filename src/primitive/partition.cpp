// N⊂Y and N⊆Y: blocks of Y along one axis, counted before any is cut, each cut
// as a range view over Y.
#include "array/assemble.hpp"
#include "array/cells.hpp"
#include "call/context.hpp"
#include "number/fixed.hpp"
#include "primitive/primitives.hpp"
#include "primitive/structural.hpp"

namespace kavrel {

namespace {

constexpr const char* UNIT_OR_VECTOR =
    "partition needs a unit or vector left argument and a right argument that is not a unit";

// `copies` equal blocks: a mark of m opens m − 1 empty ones at once, so that
// a mark of 1e9 costs no list of 1e9 blocks before the result is built.
struct Block {
  uint64_t start;
  uint64_t end;
  uint64_t copies = 1;
};
// The result's list of cells grows as it is built from here on, so that the
// deadline or memory stops a huge one before the whole of it is reserved.
constexpr uint64_t RESERVED_CELLS = uint64_t(1) << 16;

// The marks as unsigned integers: a negative or fractional mark fails with the
// unsigned conversion's kind.
KindResult<Buf<uint64_t>> marks_of(const Item& n) {
  const TypedView view = value_typed_view(n);
  KindResult<Buf<int64_t>> signed_marks = view_to_i64_vector(view);
  if (signed_marks && std::all_of(signed_marks->begin(), signed_marks->end(), [](int64_t m) { return m >= 0; })) {
    Buf<uint64_t> out(signed_marks->size());
    for (int64_t m : *signed_marks) out.push_back(uint64_t(m));
    return out;
  }
  return view_to_count_vector(view);
}

}  // namespace

PrimitiveResult primitive_partition(const Item& n_value, const Item& y_value, std::optional<size_t> axis_given,
                                    bool partition, const CallContext& ctx) {
  if (value_rank(n_value) >= 2) return call_error(ctx, ErrorCode::Rank, UNIT_OR_VECTOR);
  const bool array = y_value.is(Tag::Array) && value_rank(y_value) > 0;
  if (partition && !array) return call_error(ctx, ErrorCode::Rank, UNIT_OR_VECTOR);
  Item y = y_value;
  if (!array) {
    KindResult<Item> one = value_reshaped(y_value, Dims{1});
    if (!one) return call_error(ctx, one.error(), "invalid partition");
    y = std::move(*one);
  }
  const Array& a = y.as_array();
  const size_t axis = axis_given.value_or(0);
  KindResult<AxisSplit> split = dims_split_at_axis(a.dims(), axis);
  if (!split) return call_error(ctx, split.error(), "invalid partition axis");
  const uint64_t n = split->length;

  KindResult<Buf<uint64_t>> converted = marks_of(n_value);
  if (!converted) return call_error(ctx, converted.error(), "partition marks must be nonnegative integers");
  const Buf<uint64_t>& marks = *converted;
  const bool single = !n_value.is(Tag::Array) || value_rank(n_value) == 0 || (partition && marks.size() == 1);
  if (!single && (partition ? marks.size() != n : marks.size() > n + 1))
    return call_error(ctx, ErrorCode::Length, "partition marks do not agree with the axis length");
  const uint64_t positions = single ? n : marks.size();
  auto mark = [&](uint64_t p) { return single ? marks[0] : marks[size_t(p)]; };
  auto new_blocks = [&](uint64_t m, uint64_t prev) -> uint64_t { return partition ? (m > prev ? 1 : 0) : m; };

  uint64_t count = 0;
  // Both passes over the positions look for the interrupt once per block.
  auto look = [&](uint64_t p) -> Result<void> {
    if ((p & (POLL_BLOCK_ELEMENTS - 1)) == 0) TRY(call_poll(ctx));
    return {};
  };
  for (uint64_t p = 0, prev = 0; p < positions; p++) {
    TRY(look(p));
    const uint64_t m = mark(p);
    if (__builtin_add_overflow(count, new_blocks(m, prev), &count) || count > MAX_ITEMS)
      return call_error(ctx, ErrorCode::Limit, "too many partitions");
    prev = m;
  }

  KindResult<Shape> empty_shape = shape_with_axis_range(a.shape, axis, 0, 0);
  if (!empty_shape) return call_error(ctx, empty_shape.error(), "invalid partition prototype");
  KindResult<Item> prototype = array_from_items_promoting(std::move(*empty_shape), {}, fill_item(y));
  if (!prototype) return call_error(ctx, prototype.error(), "invalid partition prototype");

  std::vector<Block> blocks;
  std::optional<Block> open;
  for (uint64_t p = 0, prev = 0; p < positions; p++) {
    TRY(look(p));
    const uint64_t m = mark(p);
    const uint64_t k = new_blocks(m, prev);
    if (k > 0) {
      if (open) blocks.push_back(*open);
      if (k > 1) blocks.push_back({p, p, k - 1});
      open = Block{p, p};
    }
    // A ⊆ block stops growing at a zero mark.
    if (open && p < n && (!partition || m != 0)) open->end = p + 1;
    prev = m;
  }
  if (open) {
    if (!partition) open->end = n;
    blocks.push_back(*open);
  }

  const AxisInfo* info = a.axis_info();
  const bool plain_vector = a.rank() == 1 && (!info || (info->names.empty() && info->keys.empty()));
  const std::vector<uint64_t> strides = row_major_strides(a.dims());
  std::vector<Item> cut;
  cut.reserve(size_t(std::min(count, RESERVED_CELLS)));
  for (const Block& b : blocks) {
    if (plain_vector) {
      KindResult<Item> slice = array_from_element_range(y, b.start, b.end, Shape(Dims{b.end - b.start}));
      if (!slice) return call_error(ctx, slice.error(), "invalid partition");
      for (uint64_t c = 1; c < b.copies; c++) {
        cut.push_back(*slice);
        TRY(call_poll(ctx));
      }
      cut.push_back(std::move(*slice));
    } else {
      KindResult<Shape> shape = shape_with_axis_range(a.shape, axis, b.start, b.end);
      if (!shape) return call_error(ctx, shape.error(), "invalid partition keys");
      std::vector<IndexView> views;
      views.reserve(a.rank());
      for (size_t i = 0; i < a.rank(); i++) {
        const int64_t stride = int64_t(strides[i]);
        views.push_back(i == axis ? IndexView{IndexView::Linear{b.start * strides[i], b.end - b.start, stride}}
                                  : IndexView{IndexView::Linear{0, a.dims()[i], stride}});
      }
      Item cell = TRY(assemble_from_views(y, std::move(*shape), views, ctx));
      for (uint64_t c = 1; c < b.copies; c++) {
        cut.push_back(cell);
        TRY(call_poll(ctx));
      }
      cut.push_back(std::move(cell));
    }
    TRY(call_poll(ctx));
  }
  const uint64_t count_cut = cut.size();
  KindResult<Item> r = array_from_items_or_empty({count_cut}, std::move(cut), std::move(*prototype));
  if (!r) return call_error(ctx, r.error(), "invalid partition result");
  return std::move(*r);
}

}  // namespace kavrel
