/*
 * Searches cut both arguments into cells of one rank, hand them to the search kernels, and build a
 * result from the positions or the mask that comes back. search_cells_setup checks the shapes and
 * fixes the cell rank and the frame, so it must run before search_split. The set functions turn
 * the found cells into a boolean mask over one argument and let replicate pick the cells. Unique
 * has shorter roads for packed texts and typed vectors, while find compares elements in its own
 * kernel.
 */
#include "primitive/search.hpp"

#include "agreement/agreement.hpp"
#include "array/assemble.hpp"
#include "array/cells.hpp"
#include "array/gather.hpp"
#include "array/packed_texts.hpp"
#include "array/shaped_results.hpp"
#include "primitive/dispatch.hpp"
#include "primitive/entries.hpp"
#include "search/search.hpp"
#include "symbols/enums.hpp"

namespace kavrel {

namespace {

bool first_axis_keyed(const Item& v) {
  const AxisInfo* info = v.is(Tag::Array) ? v.as_array().axis_info() : nullptr;
  return info && !info->keys.empty() && info->keys[0];
}

// The cells of rank k of a value (k > 0), or the value itself whose items are the cells.
Result<SearchCells> cells_of(const Item& v, size_t k, const CallContext& ctx) {
  if (k == 0) return SearchCells::items_of(v);
  // The polling outcome is asked before the cells are looked at, so a stop during the cutting is
  // reported as the stop and not as invalid cells.
  KernelPolling polling(ctx.session.control, ctx.span);
  KindResult<SearchCells> cells = search_cells_of_rank(v, k);
  TRY(polling.outcome());
  if (!cells) return call_error(ctx, cells.error(), "invalid search cells");
  return std::move(*cells);
}

// The major cells of an argument: its items up to rank 1, else its cells.
Result<SearchCells> major_cells(const Item& y, const CallContext& ctx) {
  const size_t r = value_rank(y);
  // A 3 by 4 matrix gives cells of rank 1, its three rows; a vector or a unit gives 0, its items.
  return cells_of(y, r >= 2 ? r - 1 : 0, ctx);
}

// Whether the searched argument's cells are found, where the positions are not needed.
struct FoundMask {
  // One byte for each query cell, in the order of the frame.
  Buf<uint8_t> found;
  std::optional<Shape> frame;
};

Result<FoundMask> search_found(const Item& searched, const Item& query, const CallContext& ctx) {
  // The argument order matters: the first is looked in, the second is looked up, and the mask
  // follows the second. The frame may leave the layout only once search_split has used it.
  SearchLayout layout = TRY(search_cells_setup(searched, query, ctx));
  SearchSplit split = TRY(search_split(searched, query, layout, ctx));
  Buf<uint8_t> found = TRY(found_mask(split.searched, split.query, ctx));
  return FoundMask{std::move(found), std::move(layout.frame)};
}

// The mask of X's cells by whether Y holds them: 1 where found when keep_found, else where not.
Result<Item> set_mask(const Item& x, const Item& y, bool keep_found, const CallContext& ctx) {
  FoundMask f = TRY(search_found(y, x, ctx));
  // The frame's rank is X's rank less the rank of Y's major cells. X of shape 2 3 against a vector
  // Y has cells of rank 0 and a frame of rank 2, which is refused.
  if (f.frame && f.frame->rank() > 1) return call_error(ctx, ErrorCode::Rank, "set functions need cells of the same rank");
  // Without a frame X is itself one cell, so the mask is a vector of one element.
  Shape shape = f.frame ? std::move(*f.frame) : Shape(Dims{1});
  if (!keep_found)
    for (uint8_t& b : f.found) b = !b;
  return call_result(array_from_bools(shape, std::move(f.found)), ctx, "invalid set mask");
}

// The mask holds one 0 or 1 for each cell, so replicating by it drops a cell or keeps it once.
Result<Item> compress(const Item& mask, const Item& y, const CallContext& ctx) {
  return apply_primitive(prim::replicate, mask, y, std::nullopt, ctx);
}

Result<Item> unique_mask(const Item& y, const CallContext& ctx) {
  // The mask runs along the first axis alone; a unit counts as one cell and gives a vector of one
  // element.
  Shape shape = value_rank(y) >= 1 ? shape_axes_range(value_shape(y), 0, 1) : Shape(Dims{1});
  const SearchCells cells = TRY(major_cells(y, ctx));
  Buf<uint8_t> mask = TRY(unique_mask_kernel(cells, ctx));
  return call_result(array_from_bools(shape, std::move(mask)), ctx, "invalid unique mask");
}

}  // namespace

Result<SearchLayout> search_cells_setup(const Item& searched, const Item& query, const CallContext& ctx) {
  // A unit has no first axis to search along, and the rank less one taken below would wrap at 0.
  if (value_rank(searched) == 0)
    return call_error(ctx, ErrorCode::Rank, "the searched argument must not be a unit");
  const auto sd = value_dims(searched), qd = value_dims(query);
  // A searched shape of 5 3 and a query of 2 4 3 give k = 1 and q = 3: the last axes agree at 3,
  // and the frame is 2 4.
  const size_t k = sd.size() - 1, q = qd.size();
  if (q < k) return call_error(ctx, ErrorCode::Rank, "search cells need the rank of a major cell");
  for (size_t a = 0; a < k; a++)
    if (qd[q - k + a] != sd[1 + a]) return call_error(ctx, ErrorCode::Length, "search cell shapes do not agree");
  SearchLayout layout;
  layout.cell_rank = k;
  // When q equals k the query is a single cell and the frame stays absent, which tells later steps
  // to give a single result.
  if (q > k) layout.frame = shape_axes_range(value_shape(query), 0, q - k);
  return layout;
}

Result<SearchSplit> search_split(const Item& searched, const Item& query, const SearchLayout& layout,
                                 const CallContext& ctx) {
  SearchSplit s;
  s.searched = TRY(cells_of(searched, layout.cell_rank, ctx));
  s.query = TRY(cells_of(query, layout.cell_rank, ctx));
  // Reading the first dimension relies on search_cells_setup having refused a searched unit.
  s.n = value_dims(searched)[0];
  return s;
}

Result<Item> positions_result(const Item& source, std::optional<Shape> frame, Buf<int64_t> positions, uint64_t bound,
                              const CallContext& ctx, const char* message) {
  // The bound serves only the branch without keys; with keys the results are named from source
  // instead.
  KindResult<Item> r = first_axis_keyed(source)
                           ? array_index_keys_assemble(std::move(frame), std::move(positions), source, Item::integer(0))
                           : array_index_positions_assemble(std::move(frame), std::move(positions), bound);
  return call_result(std::move(r), ctx, message);
}

// ---------------------------------------------------------------------------
// Entries

Result<Item> entry::index_of(const MaybeLeft& x, const Item& y, MaybeAxis, const CallContext& ctx) {
  const char* const message = "invalid index-of result";
  SearchLayout layout = TRY(search_cells_setup(*x, y, ctx));
  // The typed road below is tried only with a frame and without keys, since it yields a bare store
  // of positions. When it gives none, the same split goes on to the general kernel.
  SearchSplit split = TRY(search_split(*x, y, layout, ctx));
  // Typed sides: the positions go straight into the result's store.
  if (layout.frame && !first_axis_keyed(*x))
    if (std::optional<Storage> store = TRY(typed_positions_store(split.searched, split.query, ctx)))
      return call_result(array_index_store_assemble(std::move(*layout.frame), std::move(*store)), ctx, message);
  Buf<int64_t> positions = TRY(search_kernel(split.searched, split.query, ctx));
  // The bound is n + 1, so that n itself, one past the last major cell, is still a valid position.
  return positions_result(*x, std::move(layout.frame), std::move(positions), split.n + 1, ctx, message);
}

Result<Item> entry::membership(const MaybeLeft& x, const Item& y, MaybeAxis, const CallContext& ctx) {
  // The arguments swap roles here: X's cells are looked up in Y. Unlike the set functions, this
  // takes a frame of any rank.
  FoundMask f = TRY(search_found(y, *x, ctx));
  return call_result(boolean_result(std::move(f.frame), std::move(f.found)), ctx, "invalid membership result");
}

Result<Item> entry::find(const MaybeLeft& x, const Item& y, MaybeAxis, const CallContext& ctx) {
  Buf<uint8_t> mask = TRY(find_kernel(*x, y, ctx));
  // When y is not an array the mask has a single byte, and the result is a plain boolean.
  if (!y.is(Tag::Array)) return Item::boolean(mask[0] != 0);
  return call_result(array_from_bools(value_shape(y), std::move(mask)), ctx, "invalid find result");
}

Result<Item> entry::unique_mask(const MaybeLeft&, const Item& y, MaybeAxis, const CallContext& ctx) {
  // The qualifier is needed, as the plain name means this entry itself here.
  return kavrel::unique_mask(y, ctx);
}

Result<Item> entry::classify(const MaybeLeft&, const Item& y, MaybeAxis, const CallContext& ctx) {
  // The result has a row for each distinct cell and a column for each major cell, with a 1 where
  // the cell belongs to the class.
  const SearchCells cells = TRY(major_cells(y, ctx));
  const Buf<int64_t> first = TRY(index_of_cells(cells, ctx));
  const size_t n = first.size();
  // Each cell's row, the classes in order of first occurrence: a cell's
  // representative comes at or before it, so its row is known.
  Buf<uint32_t> row(n);
  uint32_t* r = row.grow(n);
  uint64_t f = 0;
  // A cell that is its own first occurrence opens a row, and a later one copies the row of its
  // first. Cells a b a c have first 0 1 0 3, so the rows are 0 1 0 2 and f ends at 3.
  for (size_t j = 0; j < n; j++) r[j] = first[j] == int64_t(j) ? uint32_t(f++) : r[size_t(first[j])];
  Shape columns = value_rank(y) >= 1 ? shape_axes_range(value_shape(y), 0, 1) : Shape(Dims{1});
  Shape shape = shape_concat(Shape(Dims{f}), columns);
  // The size is known from the classes: refused before any row is made.
  if (KindResult<uint64_t> total = element_count_checked(shape.dims); !total)
    return call_error(ctx, total.error(), "invalid classification");
  Buf<uint8_t> bits(size_t(f) * n);
  bits.fill_n(size_t(f) * n, 0);
  uint8_t* b = bits.data();
  // Each column gets exactly one 1. With n = 4, cell 3 in row 2 sets byte 2 × 4 + 3 = 11.
  for (size_t j = 0; j < n; j++) b[size_t(r[j]) * n + j] = 1;
  return call_result(array_from_bools(shape, std::move(bits)), ctx, "invalid classification");
}

namespace {

// The rows of a packed list where keep is 1, as a list of their own, whose
// items are made when first read, as the list's would be.
Result<Item> packed_rows_kept(const PackedTexts& texts, const Buf<uint8_t>& keep, const CallContext& ctx) {
  PackedRowCopy copy(texts);
  // The index into keep runs on across the parts: after a first part of 3 rows, the second part
  // starts at keep[3].
  size_t at = 0;
  KernelPolling polling(ctx.session.control, ctx.span);
  KernelBlocks blocks;
  for (size_t k = 0; k < texts.parts.size(); k++) {
    for (const uint32_t row : texts.parts[k].rows)
      if (keep[at++]) copy.add(k, row);
    if (blocks.stop_after(texts.parts[k].rows.size())) break;
  }
  // A stop leaves the loop early with rows missing, so the outcome must be checked before the copy
  // is used.
  TRY(polling.outcome());
  // The size is taken before finish(), because the order in which a call's arguments are evaluated
  // is not fixed.
  const uint64_t n = copy.size();
  return call_result(array_try_new(Dims{n}, Storage::packed(copy.finish())), ctx, "invalid selection");
}

}  // namespace

Result<Item> entry::unique(const MaybeLeft&, const Item& y, MaybeAxis, const CallContext& ctx) {
  // A packed list whose items are not made: its unique texts as a packed list,
  // none of either's items made.
  if (y.is(Tag::Array) && value_rank(y) == 1 && !y.as_array().axis_info() && value_count(y) > 0)
    if (const PackedTexts* texts = y.as_array().store().packed_texts(); texts && !texts->items_made()) {
      const SearchCells cells = TRY(major_cells(y, ctx));
      const Buf<uint8_t> mask = TRY(unique_mask_kernel(cells, ctx));
      return packed_rows_kept(*texts, mask, ctx);
    }
  // A typed vector of few distinct values: the selection reads their positions alone.
  if (y.is(Tag::Array) && value_rank(y) == 1 && !y.as_array().axis_info() && !y.as_array().store().is_mixed()) {
    UniqueCells u = TRY(unique_cells_kernel(SearchCells::items_of(y), ctx));
    // The kernel gives either positions or a mask; without positions the mask selects in the usual
    // way.
    if (!u.positions) {
      const Item mask =
          TRY(call_result(array_from_bools(Shape(Dims{value_count(y)}), std::move(u.mask)), ctx, "invalid unique mask"));
      return compress(mask, y, ctx);
    }
    const Buf<int64_t>& at = *u.positions;
    GrowingStorage b = growing_storage_fresh(at.size(), false);
    // Signed and unsigned integers of one width may alias, so the positions are read in place
    // without a copy.
    storage_gather(b, y, std::span<const uint64_t>(reinterpret_cast<const uint64_t*>(at.data()), at.size()), 1);
    Shape shape = array_shape_clone(y.as_array().shape);
    // Only the length changes. The vector has no axis info here, so there are no keys to cut along
    // with it.
    shape.dims[0] = at.size();
    return call_result(array_with_prototype_of(std::move(b), std::move(shape), y), ctx, "invalid unique result");
  }
  // Everything else, such as matrices, keyed vectors and units, goes through a mask over the major
  // cells.
  const Item mask = TRY(kavrel::unique_mask(y, ctx));
  return compress(mask, y, ctx);
}

Result<Item> entry::intersection(const MaybeLeft& x, const Item& y, MaybeAxis, const CallContext& ctx) {
  // X's order and its repeats are kept: X of 1 2 2 3 with Y of 2 5 gives 2 2.
  const Item mask = TRY(set_mask(*x, y, true, ctx));
  return compress(mask, *x, ctx);
}

Result<Item> entry::without(const MaybeLeft& x, const Item& y, MaybeAxis, const CallContext& ctx) {
  // The mask is the inverse of the one for intersection: X of 1 2 2 3 with Y of 2 5 gives 1 3.
  const Item mask = TRY(set_mask(*x, y, false, ctx));
  return compress(mask, *x, ctx);
}

Result<Item> entry::union_(const MaybeLeft& x, const Item& y, MaybeAxis, const CallContext& ctx) {
  // X is the searched side here and the mask is over Y. Repeats inside Y stay: X of 1 2 with Y of
  // 3 3 2 gives 1 2 3 3.
  const Item mask = TRY(set_mask(y, *x, false, ctx));
  const Item rest = TRY(compress(mask, y, ctx));
  return primitive_catenate(*x, rest, std::nullopt, true, ctx);
}

}  // namespace kavrel
