/*
 * Generates index arrays: one length gives a vector counting from zero, while any other number of
 * lengths gives an array holding at each position its coordinate vector. The entry function reads
 * the lengths, takes their magnitudes as dimensions and checks the element count before either
 * builder allocates. The signed lengths travel along with the dimensions, because a negative one
 * makes its axis count downwards. Whether the argument is exact decides between integer and float
 * results. Both builders poll for interrupts as they fill.
 */
#include <algorithm>

#include "array/assemble.hpp"
#include "number/fixed.hpp"
#include "number/convert.hpp"
#include "primitive/primitives.hpp"
#include "primitive/structural.hpp"

namespace kavrel {

namespace {

// Adds one before negating, because negating the smallest int64 directly would overflow: −5 goes
// through 4 to 5, and the smallest value gives 2^63.
uint64_t magnitude(int64_t v) { return v < 0 ? uint64_t(-(v + 1)) + 1 : uint64_t(v); }

// 0 … d−1, or d−1 … 0, filled a block at a time between looks for an interrupt.
template <class T>
Result<Buf<T>> counting(uint64_t d, bool down, const CallContext& ctx) {
  Buf<T> b(static_cast<size_t>(d));
  T* out = b.grow(size_t(d));
  for (uint64_t first = 0; first < d; first += POLL_BLOCK_ELEMENTS) {
    TRY(call_poll(ctx));
    const uint64_t end = std::min(d, first + POLL_BLOCK_ELEMENTS);
    for (uint64_t i = first; i < end; i++) out[i] = T(down ? d - 1 - i : i);
  }
  return b;
}

template <class T>
Result<Storage> counting_integers(uint64_t d, bool down, const CallContext& ctx) {
  return Storage::integers(TRY(counting<T>(d, down, ctx)));
}

Result<Storage> counting_store(uint64_t d, bool down, bool exact, const CallContext& ctx) {
  if (!exact) return Storage::floats(TRY(counting<double>(d, down, ctx)));
  // The type must hold d−1, since counting casts each value to T without a check.
  switch (index_width_for_bound(d)) {
    case IntegerWidth::U8: return counting_integers<uint8_t>(d, down, ctx);
    case IntegerWidth::I16: return counting_integers<int16_t>(d, down, ctx);
    case IntegerWidth::I32: return counting_integers<int32_t>(d, down, ctx);
    case IntegerWidth::I64: break;
  }
  return counting_integers<int64_t>(d, down, ctx);
}

Result<Item> counting_vector(uint64_t d, bool down, bool exact, const CallContext& ctx) {
  return call_result(array_try_new({d}, TRY(counting_store(d, down, exact, ctx))), ctx, "invalid iota");
}

// The coordinate vectors of every position, row-major; the fill is the
// vector of zeros.
Result<Item> coordinate_array(const Dims& dims, const std::vector<int64_t>& given, bool exact, uint64_t count,
                              const CallContext& ctx) {
  const size_t r = dims.size();
  // Larger than every coordinate: dimensions 2 3 give 3, while coordinates reach 2. Starting at 1
  // keeps it above the zeros of the fill when a dimension is 0.
  uint64_t bound = 1;
  for (uint64_t d : dims) bound = std::max(bound, d);
  auto vector_of = [&](auto coordinate) -> KindResult<Item> {
    if (exact) {
      Buf<int64_t> b(r);
      int64_t* out = b.grow(r);
      for (size_t k = 0; k < r; k++) out[k] = int64_t(coordinate(k));
      return positions_to_array({uint64_t(r)}, std::move(b), bound);
    }
    Buf<double> b(r);
    double* out = b.grow(r);
    for (size_t k = 0; k < r; k++) out[k] = double(coordinate(k));
    return array_try_new({uint64_t(r)}, Storage::floats(std::move(b)));
  };
  constexpr const char* INVALID = "invalid coordinate array";
  Item fill = TRY(call_result(vector_of([](size_t) { return uint64_t(0); }), ctx, INVALID));
  std::vector<uint64_t> at(r, 0);
  std::vector<Item> items;
  items.reserve(size_t(count));
  for (uint64_t n = 0; n < count; n++) {
    if (n % POLL_BLOCK_ITEMS == 0) TRY(call_poll(ctx));
    // A negative length mirrors only the value written, while the counter still runs upwards: for
    // −3 the counts 0 1 2 are written as 2 1 0.
    items.push_back(TRY(call_result(
        vector_of([&](size_t k) { return given[k] < 0 ? dims[k] - 1 - at[k] : at[k]; }), ctx, INVALID)));
    // Steps the position with the last axis fastest: in dimensions 2 3, position 0 2 carries over
    // to 1 0. With no axes the loop does nothing, and the single item is an empty vector.
    for (size_t k = r; k-- > 0;) {
      if (++at[k] < dims[k]) break;
      at[k] = 0;
    }
  }
  return call_result(array_from_items_or_empty(dims, std::move(items), std::move(fill)), ctx, INVALID);
}

}  // namespace

PrimitiveResult primitive_iota(const std::optional<Item>& left, const Item& y, const CallContext& ctx) {
  KV_CHECK(!left.has_value(), "the index generator takes one argument");
  if (value_rank(y) > 1) return call_error(ctx, ErrorCode::Rank, "iota needs a unit or vector shape");
  KindResult<Buf<int64_t>> read = view_to_i64_vector(value_typed_view(y));
  if (!read) return call_error(ctx, read.error(), "invalid iota dimension");
  const std::vector<int64_t> given(read->begin(), read->end());
  // Checked on its own because the element count does not limit the number of axes: many lengths
  // of 1 still multiply to 1.
  if (given.size() > MAX_RANK) return call_error(ctx, ErrorCode::Limit, "iota exceeds array limits");
  Dims dims;
  dims.reserve(given.size());
  for (int64_t v : given) dims.push_back(magnitude(v));
  KindResult<uint64_t> count = element_count_checked(dims);
  if (!count) return call_error(ctx, ErrorCode::Limit, "iota exceeds array limits");
  const bool exact = value_exactness(y) == 1;
  if (given.size() == 1) return counting_vector(dims[0], given[0] < 0, exact, ctx);
  return coordinate_array(dims, given, exact, *count, ctx);
}

}  // namespace kavrel
