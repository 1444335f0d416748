// N#Y along one axis, and its inverse (expand). Every size is known from the
// counts before anything is allocated. A mask on a vector and counts that pair
// one to one with the elements go straight to the typed kernels, in blocks
// between interrupt checks; anything else gathers through a table view.
#include <numeric>

#include "array/assemble.hpp"
#include "number/fixed.hpp"
#include "array/gather.hpp"
#include "call/context.hpp"
#include "primitive/primitives.hpp"
#include "primitive/structural.hpp"

namespace kavrel {

namespace {

// Elements written between two interrupt checks, as every kernel loop does.
constexpr uint64_t BLOCK = POLL_BLOCK_ELEMENTS;

uint64_t magnitude(int64_t c) { return c < 0 ? uint64_t(0) - uint64_t(c) : uint64_t(c); }

uint64_t saturating_add(uint64_t a, uint64_t b) {
  uint64_t s;
  return __builtin_add_overflow(a, b, &s) ? UINT64_MAX : s;
}

// What the counting pass learns of the counts before any table exists.
struct Plan {
  uint64_t slots = 0;
  uint64_t length = 0;    // of the new axis
  uint64_t consumed = 0;  // cells an expand uses, saturating
  bool negative = false;
  bool repeats = false;   // some cell would serve more than one position
  bool fills = false;     // some position would be a fill
};

struct Counts {
  const int64_t* data;
  size_t size;
  int64_t operator[](uint64_t slot) const { return size == 1 ? data[0] : data[slot]; }
};

// Walks the positions of the new axis in order: visit(valid, cell), looking
// once a block of positions.
template <class Visit>
Result<void> walk_table(const Counts& c, uint64_t n, uint64_t slots, bool inverse, const CallContext& ctx,
                        Visit visit) {
  uint64_t s = 0, since = 0;
  for (uint64_t i = 0; i < slots; i++) {
    const int64_t k = c[i];
    const uint64_t cell = n == 1 ? 0 : s;
    if (inverse) {
      visit(k > 0, cell);
      s = saturating_add(s, magnitude(k));
      since++;
    } else {
      for (uint64_t r = magnitude(k); r > 0; r--) {
        visit(k > 0, cell);
        if (++since == BLOCK) {
          since = 0;
          TRY(call_poll(ctx));
        }
      }
      s++;
      since++;
    }
    if (since >= BLOCK) {
      since = 0;
      TRY(call_poll(ctx));
    }
  }
  return {};
}

// Y's one cell along the axis, |k| times for each count k in turn: copies for
// a positive count, fills for a negative one. Y's elements are the cell (no
// axis before this one), so a run of cells is a cycle over them and no table
// of positions is made; in blocks between looks.
Result<void> repeat_one_cell(GrowingStorage& b, const Item& y, std::span<const int64_t> counts, uint64_t cell,
                             const CallContext& ctx) {
  const IndexView fills{IndexView::Bounded{0, 0, 1, 0}};
  auto append = [&](bool copies, uint64_t elements) -> Result<void> {
    for (uint64_t done = 0; done < elements;) {
      const uint64_t piece = std::min(elements - done, BLOCK);
      if (copies) {
        storage_append_cyclic(b, y, piece, done % cell);
      } else {
        IndexView none = fills;
        std::get<IndexView::Bounded>(none.v).length = piece;
        storage_gather_mapped(b, y, 0, std::span<const IndexView>(&none, 1));
      }
      done += piece;
      TRY(call_poll(ctx));
    }
    return {};
  };
  // Counts of one sign in a row make one run; a change of sign ends it.
  bool copies = true;
  uint64_t run = 0;  // cells
  for (const int64_t k : counts) {
    if (k == 0) continue;
    if ((k > 0) != copies && run > 0) {
      TRY(append(copies, run * cell));
      run = 0;
    }
    copies = k > 0;
    run += magnitude(k);
    if (run * cell >= BLOCK) {
      TRY(append(copies, run * cell));
      run = 0;
    }
  }
  return append(copies, run * cell);
}

// Repeats each element of y (or every element by the one count) in blocks of
// at most BLOCK elements, polling for an interrupt between blocks.
Result<void> replicate_in_blocks(GrowingStorage& b, const Item& y, uint64_t n, std::span<const uint64_t> counts,
                                 const CallContext& ctx) {
  const bool single = counts.size() == 1;
  uint64_t i = 0;
  while (i < n) {
    const uint64_t c = single ? counts[0] : counts[i];
    if (c > BLOCK) {
      for (uint64_t left = c; left > 0;) {
        const uint64_t piece = std::min(left, BLOCK);
        storage_append_replicated(b, y, i, i + 1, std::span<const uint64_t>(&piece, 1), piece);
        left -= piece;
        TRY(call_poll(ctx));
      }
      i++;
      continue;
    }
    uint64_t j = i, out = 0;
    if (single) {
      j = c == 0 ? n : i + std::min(n - i, BLOCK / c);
      out = (j - i) * c;
    } else {
      while (j < n && out + counts[j] <= BLOCK) out += counts[j++];
    }
    if (out > 0)
      storage_append_replicated(b, y, i, j, single ? counts : counts.subspan(size_t(i), size_t(j - i)), out);
    i = j;
    TRY(call_poll(ctx));
  }
  return {};
}

Result<Item> finished(GrowingStorage b, Shape shape, const Item& y, const CallContext& ctx) {
  KindResult<Item> r = array_with_prototype_of(std::move(b), std::move(shape), y);
  if (!r) return call_error(ctx, r.error(), "invalid replication");
  return std::move(*r);
}

}  // namespace

PrimitiveResult primitive_replicate(const Item& counts_value, const Item& y, std::optional<size_t> axis_given,
                                    bool inverse, const CallContext& ctx) {
  if (value_rank(counts_value) >= 2)
    return call_error(ctx, ErrorCode::Rank, "replication counts must be a unit or vector");
  const bool array = y.is(Tag::Array) && value_rank(y) > 0;
  const Dims dims = array ? y.as_array().dims() : Dims{1};
  const size_t axis = axis_given.value_or(0);
  KindResult<AxisSplit> split = dims_split_at_axis(dims, axis);
  if (!split) return call_error(ctx, ErrorCode::Domain, "invalid replication axis");
  const uint64_t n = split->length;
  const AxisInfo* info = array ? y.as_array().axis_info() : nullptr;
  const bool keyed = info && axis < info->keys.size() && info->keys[axis];
  // The result's shape: Y's (its renderer too while the rank stays), the axis to be set.
  Shape shape = array ? array_shape_clone(y.as_array().shape) : carry_axis_extra(Dims{1}, y);

  const SliceOf mask = value_as_bool_slice(counts_value);
  if (mask.data && value_rank(counts_value) == 1 && array && dims.size() == 1 && mask.count == n && !inverse &&
      !keyed) {
    const std::span<const uint8_t> bits(static_cast<const uint8_t*>(mask.data), mask.count);
    const uint64_t ones = std::accumulate(bits.begin(), bits.end(), uint64_t(0));
    GrowingStorage b = growing_storage_fresh(size_t(ones), false);
    if (ones > 0) storage_append_compressed_mask(b, y, bits, ones);
    shape.dims[0] = ones;
    return finished(std::move(b), std::move(shape), y, ctx);
  }

  KindResult<Buf<int64_t>> converted = view_to_i64_vector(value_typed_view(counts_value));
  if (!converted) return call_error(ctx, converted.error(), "replication count must be a representable integer");
  const Buf<int64_t>& counts = *converted;
  const Counts c{counts.data(), counts.size()};
  const size_t m = counts.size();

  Plan plan;
  if (!inverse) {
    if (m != 1 && n != 1 && m != n) return call_error(ctx, ErrorCode::Length, "replication counts and data do not agree");
    plan.slots = m == 1 ? n : m;
  } else if (m == 1) {
    const uint64_t k = magnitude(counts[0]);
    if (k == 0 && n == 0) {
      plan.slots = 1;
    } else {
      if (k == 0 || n % k != 0)
        return call_error(ctx, ErrorCode::Domain, "one count must divide the number of cells to invert");
      plan.slots = n / k;
    }
  } else {
    plan.slots = m;
  }

  // The counts' least and greatest and their plain sum first, free of
  // branches on the counts (random counts made every test of one a
  // mispredicted branch, and this pass cost more than the copy); only counts
  // with a negative or a sum that could overflow are read again, with the
  // overflow tests: valid and consumed saturate, the length is refused.
  int64_t least = m > 0 ? counts[0] : 0, greatest = least;
  uint64_t positive = 0;  // counts above 0
  uint64_t plain_sum = 0;
  for (size_t i = 0; i < m; i++) {
    const int64_t k = counts[i];
    least = std::min(least, k);
    greatest = std::max(greatest, k);
    positive += uint64_t(k > 0);
    plain_sum += uint64_t(k);
  }
  uint64_t valid = plain_sum;  // positions that copy a cell
  uint64_t magnitudes = plain_sum;
  bool valid_over = false, sum_over = false;
  if (least < 0 || (m > 0 && uint64_t(greatest) > UINT64_MAX / m)) {
    valid = magnitudes = 0;
    for (size_t i = 0; i < m; i++) {
      const int64_t k = counts[i];
      const uint64_t mag = magnitude(k);
      valid_over |= __builtin_add_overflow(valid, k > 0 ? mag : 0, &valid);
      sum_over |= __builtin_add_overflow(magnitudes, mag, &magnitudes);
    }
  }
  const bool negative = least < 0, non_binary = least < 0 || greatest > 1, non_positive = m > 0 && least <= 0,
             above_one = greatest > 1;
  plan.negative = negative;
  const bool binary = !inverse && m > 1 && !non_binary;
  if (inverse) {
    plan.fills = non_positive;
    plan.length = plan.slots;
    plan.consumed = m == 1 ? n : sum_over ? UINT64_MAX : magnitudes;
    valid = m == 1 ? (counts[0] > 0 ? plan.slots : 0) : positive;
  } else {
    plan.fills = negative;
    plan.repeats = above_one;
    if (valid_over) valid = UINT64_MAX;
    if (binary) {
      plan.length = valid;
    } else if (m == 1) {
      if (__builtin_mul_overflow(magnitude(counts[0]), plan.slots, &plan.length))
        return call_error(ctx, ErrorCode::Limit, "replication count overflow");
      if (counts[0] > 0) valid = plan.length;
    } else {
      if (sum_over) return call_error(ctx, ErrorCode::Limit, "replication count overflow");
      plan.length = magnitudes;
    }
  }
  // One cell serving several positions repeats it.
  plan.repeats = plan.repeats || (n == 1 && valid > 1);

  shape.dims[axis] = plan.length;
  KindResult<uint64_t> total = element_count_checked(shape.dims);
  if (!total) return call_error(ctx, ErrorCode::Limit, "replication result exceeds array limits");
  if (inverse && m != 1 && n != 1 && plan.consumed != n)
    return call_error(ctx, ErrorCode::Length, "replication counts must use every cell to invert");

  if (keyed) {
    if (plan.repeats || plan.fills)
      return call_error(ctx, ErrorCode::Domain, "replication repeats or invents axis keys");
    // Every position now copies a distinct cell, so there are at most n of them.
    std::vector<uint64_t> cells;
    cells.reserve(size_t(plan.length));
    TRY(walk_table(c, n, plan.slots, inverse, ctx, [&](bool, uint64_t cell) { cells.push_back(cell); }));
    KindResult<Shape> with_keys = shape_with_axis_positions_list(shape, axis, cells);
    if (!with_keys) return call_error(ctx, with_keys.error(), "invalid replication keys");
    shape = std::move(*with_keys);
  }

  GrowingStorage b = growing_storage_fresh(size_t(*total), false);
  if (*total == 0) return finished(std::move(b), std::move(shape), y, ctx);
  if (split->before == 1 && split->after == 1 && !inverse && !plan.negative && !keyed && (m == 1 || m == n)) {
    if (binary) {
      storage_append_compressed_counts(b, y, std::span<const int64_t>(counts.data(), m), plan.length);
    } else {
      // No count is negative here, so the signed counts read as unsigned.
      const std::span<const uint64_t> unsigned_counts(reinterpret_cast<const uint64_t*>(counts.data()), m);
      TRY(replicate_in_blocks(b, y, n, unsigned_counts, ctx));
    }
    return finished(std::move(b), std::move(shape), y, ctx);
  }
  // One cell along the axis serves every position (a scalar Y, say): the
  // result costs what it holds, as when the counts pair with cells.
  const bool one_cell = !inverse && !keyed && n == 1;
  if (one_cell && split->before == 1) {
    TRY(repeat_one_cell(b, y, std::span<const int64_t>(counts.data(), m), split->after, ctx));
    return finished(std::move(b), std::move(shape), y, ctx);
  }

  const std::vector<uint64_t> strides = row_major_strides(dims);
  IndexView axis_view{IndexView::Linear{0, plan.length, 0}};
  if (!one_cell || plan.negative) {
    IndexView::Table table;
    table.entries.reserve(size_t(plan.length));
    TRY(walk_table(c, n, plan.slots, inverse, ctx, [&](bool ok, uint64_t cell) {
      table.entries.push_back({uint64_t(ok), ok ? cell * strides[axis] : 0});
    }));
    axis_view = IndexView{std::move(table)};
  }
  std::vector<IndexView> views;
  views.reserve(dims.size());
  for (size_t i = 0; i < dims.size(); i++)
    views.push_back(i == axis ? std::move(axis_view) : IndexView{IndexView::Linear{0, dims[i], int64_t(strides[i])}});
  return assemble_from_views(y, std::move(shape), views, ctx);
}

}  // namespace kavrel
