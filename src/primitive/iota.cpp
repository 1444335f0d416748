#include <algorithm>

#include "array/assemble.hpp"
#include "number/convert.hpp"
#include "primitive/primitives.hpp"
#include "primitive/structural.hpp"

namespace kavrel {

namespace {

uint64_t magnitude(int64_t v) { return v < 0 ? uint64_t(-(v + 1)) + 1 : uint64_t(v); }

KindResult<Item> counting_vector(uint64_t d, bool down, bool exact) {
  if (exact) return down ? array_index_range_down({d}, d, 0, d) : array_index_range({d}, d, 0, d);
  auto b = Buf<double>(static_cast<size_t>(d));
  double* out = b.grow(size_t(d));
  for (uint64_t i = 0; i < d; i++) out[i] = double(down ? d - 1 - i : i);
  return array_try_new({d}, Storage::floats(std::move(b)));
}

// The coordinate vectors of every position, row-major; the fill is the
// vector of zeros.
KindResult<Item> coordinate_array(const Dims& dims, const std::vector<int64_t>& given, bool exact, uint64_t count) {
  const size_t r = dims.size();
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
  Item fill = TRY(vector_of([](size_t) { return uint64_t(0); }));
  std::vector<uint64_t> at(r, 0);
  std::vector<Item> items;
  items.reserve(size_t(count));
  for (uint64_t n = 0; n < count; n++) {
    items.push_back(TRY(vector_of([&](size_t k) { return given[k] < 0 ? dims[k] - 1 - at[k] : at[k]; })));
    for (size_t k = r; k-- > 0;) {
      if (++at[k] < dims[k]) break;
      at[k] = 0;
    }
  }
  return array_from_items_or_empty(dims, std::move(items), std::move(fill));
}

}  // namespace

PrimitiveResult primitive_iota(const std::optional<Item>& left, const Item& y, const CallContext& ctx) {
  KV_CHECK(!left.has_value(), "the index generator takes one argument");
  if (value_rank(y) > 1) return call_error(ctx, ErrorCode::Rank, "iota needs a unit or vector shape");
  const size_t ny = value_count(y);
  std::vector<int64_t> given;
  given.reserve(ny);
  for (size_t i = 0; i < ny; i++) {
    KindResult<int64_t> v = item_to_integer(value_ravel_item(y, i));
    if (!v) return call_error(ctx, v.error(), "invalid iota dimension");
    given.push_back(*v);
  }
  if (given.size() > MAX_RANK) return call_error(ctx, ErrorCode::Limit, "iota exceeds array limits");
  Dims dims;
  dims.reserve(given.size());
  for (int64_t v : given) dims.push_back(magnitude(v));
  KindResult<uint64_t> count = element_count_checked(dims);
  if (!count) return call_error(ctx, ErrorCode::Limit, "iota exceeds array limits");
  const bool exact = value_exactness(y) == 1;
  if (given.size() == 1) {
    KindResult<Item> r = counting_vector(dims[0], given[0] < 0, exact);
    if (!r) return call_error(ctx, r.error(), "invalid iota");
    return std::move(*r);
  }
  KindResult<Item> r = coordinate_array(dims, given, exact, *count);
  if (!r) return call_error(ctx, r.error(), "invalid coordinate array");
  return std::move(*r);
}

}  // namespace kavrel
