// Where (⍸Y): positions repeated by their counts; and its inverse, the counts
// of a list of positions.
#include <algorithm>
#include <bit>
#include <cstring>

#include "array/assemble.hpp"
#include "array/elements.hpp"
#include "call/context.hpp"
#include "number/fixed.hpp"
#include "number/convert.hpp"
#include "pervasive/boolean.hpp"
#include "primitive/characters.hpp"
#include "primitive/entries.hpp"
#include "primitive/structural.hpp"
#include "simd/simd.hpp"

namespace kavrel {

namespace {

// The counts of inverse where.
Result<std::vector<uint64_t>> elements_where_counts(const Item& value, const SourceSpan& span) {
  ValueElements it = value_elements(value);
  return collect(it, [&](Item e) -> Result<uint64_t> {
    if (!e.is_number()) return fail(span, ErrorCode::Domain, "expected numeric elements");
    KindResult<uint64_t> r = item_to_count(e);
    if (!r) return fail(span, r.error(), "invalid position");
    return *r;
  });
}

constexpr const char* BAD_COUNTS = "where needs nonnegative integer counts";
constexpr const char* TOO_MANY = "where exceeds array limits";

// A value that is no array has no axis info, and the key list may be shorter than the axes, so its
// length is tested before the index is used.
bool keyed_at(const Item& y, size_t axis) {
  const AxisInfo* info = y.is(Tag::Array) ? y.as_array().axis_info() : nullptr;
  return info && axis < info->keys.size() && info->keys[axis];
}

// The positions of the ones, at the width of positions below n. Each byte
// writes its position and moves on by its bit, with no branch on it: random
// bits mispredict half the time. A word of eight zero bytes is passed over.
static_assert(std::endian::native == std::endian::little, "a byte's place in the word is its position");
// Each byte must be 0 or 1, and o needs room for one entry past the ones, because a position is
// stored before its bit is known. The bytes 0 1 1 0 leave 1 2 as the kept positions and store 3 in
// the slot after them, which the caller cuts off.
template <class T>
bool ones_positions(const uint8_t* bits, size_t n, T* o) {
  KernelBlocks blocks;
  size_t written = 0;
  return blocks.each_block(n, [&](size_t first, size_t end) {
    // The write index is carried from block to block through written, so a block continues where
    // the last one ended.
    size_t i = first, k = written;
    for (; i + 8 <= end; i += 8) {
      uint64_t w;
      // Copied rather than read through a cast pointer, as bits need not be aligned to eight
      // bytes.
      std::memcpy(&w, bits + i, 8);
      if (!w) continue;
#pragma GCC unroll 8
      for (size_t j = 0; j < 8; j++) {
        o[k] = T(i + j);
        k += (w >> (8 * j)) & 1;
      }
    }
    // Up to seven bytes at the end of a block do not fill a word and go one at a time.
    for (; i < end; i++) {
      o[k] = T(i);
      k += bits[i];
    }
    written = k;
  });
}

// Two passes over the bytes: the first counts the ones to size the store, the second writes their
// positions.
Result<Item> where_booleans(const uint8_t* bits, size_t n, const CallContext& ctx) {
  KernelPolling polling(ctx.session.control, ctx.span);
  KernelBlocks blocks;
  size_t ones = 0;
  blocks.each_block(n, [&](size_t first, size_t end) { ones += boolean_ones(bits + first, end - first); });
  // A count cut short by an interrupt would make the store too small, so this must come before
  // anything is written.
  TRY(polling.outcome());
  auto written = [&]<class T>(T) -> Storage {
    // Room past the last position: the writers store beyond what they keep.
    Buf<T> positions(ones + simd::WHERE_BLOCK_SLACK);
    T* o = positions.grow(ones + simd::WHERE_BLOCK_SLACK);
    // The vector block writes 32-bit positions only; other widths, or a null block, take the
    // scalar writer.
    const simd::WhereBlock block = std::is_same_v<T, int32_t> ? simd::where_block() : nullptr;
    if (block) {
      KernelBlocks looks;
      size_t k = 0;
      looks.each_block(n, [&](size_t first, size_t end) {
        // The block returns how many positions it wrote, which moves the next block's output on;
        // first makes its positions relative to the whole vector.
        k += block(bits + first, end - first, int32_t(first), reinterpret_cast<int32_t*>(o) + k);
      });
    } else {
      ones_positions(bits, n, o);
    }
    positions.truncate(ones);
    return Storage::integers(std::move(positions));
  };
  Storage store = [&] {
    // The width follows the length n, not the last one found, so it is known before any position
    // is written.
    switch (index_width_for_bound(n)) {
      case IntegerWidth::U8: return written(uint8_t{});
      case IntegerWidth::I16: return written(int16_t{});
      case IntegerWidth::I32: return written(int32_t{});
      case IntegerWidth::I64: break;
    }
    return written(int64_t{});
  }();
  // An interrupt in the writing pass leaves positions missing, so the store becomes an array only
  // after this look.
  TRY(polling.outcome());
  return call_result(array_try_new(Dims{ones}, std::move(store)), ctx, "invalid where result");
}

// Adds c to the total within the array limits.
bool add_count(uint64_t& total, uint64_t c) { return !__builtin_add_overflow(total, c, &total) && total <= MAX_ITEMS; }

// Each position repeated by its count, written straight into the store of
// the width its largest position needs.
template <class T>
Result<Storage> runs_of_positions(std::span<const uint64_t> counts, uint64_t total, const CallContext& ctx) {
  // total must be the exact sum of counts, since out advances with no bound check. Counts 2 0 3
  // have total 5 and give 0 0 2 2 2.
  Buf<T> positions(total);
  T* out = positions.grow(total);
  uint64_t since = 0;  // steps since the last look: a position written, or a count read
  auto look = [&](uint64_t steps) -> Result<void> {
    if ((since += steps) < POLL_BLOCK_ELEMENTS) return {};
    since = 0;
    return call_poll(ctx);
  };
  for (size_t i = 0; i < counts.size(); i++) {
    for (uint64_t left = counts[i]; left > 0;) {
      // A large count is filled in pieces of at most one block, so that even a single huge run can
      // be interrupted.
      const uint64_t k = std::min(left, POLL_BLOCK_ELEMENTS);
      out = std::fill_n(out, k, T(i));
      left -= k;
      TRY(look(k));
    }
    // Counting the read itself keeps a long stretch of zeros, which writes nothing, from going
    // without a look.
    TRY(look(1));
  }
  return Storage::integers(std::move(positions));
}

// Zeros after the last nonzero count do not widen the store, as their positions are never written.
// When all counts are zero, last stays 0 and the result is empty.
Result<Item> repeated_positions(std::span<const uint64_t> counts, uint64_t total, const CallContext& ctx) {
  size_t last = 0;
  for (size_t i = 0; i < counts.size(); i++)
    if (counts[i]) last = i;
  Storage store = TRY([&]() -> Result<Storage> {
    switch (width_for_range(0, int64_t(last))) {
      case IntegerWidth::U8: return runs_of_positions<uint8_t>(counts, total, ctx);
      case IntegerWidth::I16: return runs_of_positions<int16_t>(counts, total, ctx);
      case IntegerWidth::I32: return runs_of_positions<int32_t>(counts, total, ctx);
      case IntegerWidth::I64: break;
    }
    return runs_of_positions<int64_t>(counts, total, ctx);
  }());
  return call_result(array_try_new(Dims{total}, std::move(store)), ctx, "invalid where result");
}

template <class T>
Result<Item> where_integers(const T* xs, size_t n, const CallContext& ctx) {
  std::vector<uint64_t> counts(n);
  uint64_t total = 0;
  for (size_t i = 0; i < n; i++) {
    // The mask stands in for a remainder, which requires the block size to be a power of two.
    if ((i & (POLL_BLOCK_ELEMENTS - 1)) == 0) TRY(call_poll(ctx));
    if (xs[i] < 0) return call_error(ctx, ErrorCode::Domain, BAD_COUNTS);
    counts[i] = uint64_t(xs[i]);
    // Checked as the sum grows, so an excessive total is refused before repeated_positions makes
    // room for it. Errors come in element order: a negative count after the excess is not reached.
    if (!add_count(total, counts[i])) return call_error(ctx, ErrorCode::Limit, TOO_MANY);
  }
  return repeated_positions(counts, total, ctx);
}

// Takes what the typed roads do not: other stores, keyed vectors, units and higher ranks. The
// counts are read and summed first, then each nonzero one repeats the label of its position.
Result<Item> where_general(const Item& y, const CallContext& ctx) {
  const size_t n = value_count(y);
  KindResult<Buf<uint64_t>> read = view_to_count_vector(value_typed_view(y));
  if (!read) return call_error(ctx, read.error(), BAD_COUNTS);
  const std::vector<uint64_t> counts(read->begin(), read->end());
  uint64_t total = 0;
  for (size_t i = 0; i < counts.size(); i++) {
    if ((i & (POLL_BLOCK_ITEMS - 1)) == 0) TRY(call_poll(ctx));
    if (!add_count(total, counts[i])) return call_error(ctx, ErrorCode::Limit, TOO_MANY);
  }
  const size_t rank = value_rank(y);
  // Without keys a vector's labels are its plain positions, so a typed store can hold them.
  if (rank == 1 && !keyed_at(y, 0)) return repeated_positions(counts, total, ctx);
  std::vector<Item> out;
  out.reserve(size_t(total));
  const auto dims = value_dims(y);
  std::vector<uint64_t> coord(rank, 0);
  for (size_t i = 0; i < n; i++) {
    if (counts[i]) {
      TRY(call_poll(ctx));
      Item label;
      if (rank == 1) {
        label = position_label(y, 0, i);
      } else {
        // A label has one part per axis. A unit has no axes, so its label is an empty vector, with
        // 0 given as the prototype.
        std::vector<Item> parts;
        for (size_t a = 0; a < rank; a++) parts.push_back(position_label(y, a, coord[a]));
        label = TRY(call_result(array_from_items_or_empty(Dims{rank}, std::move(parts), Item::integer(0)), ctx,
                                "invalid where result"));
      }
      // The label is built once per position and copied for each repeat.
      for (uint64_t k = 0; k < counts[i]; k++) out.push_back(label);
    }
    // Steps the coordinates in row-major order, also past zero counts, so that they stay in line
    // with i. In a 2 by 3 array, 0 2 is followed by 1 0: the last axis reaches 3, returns to 0 and
    // carries.
    for (size_t a = rank; a-- > 0;) {
      if (++coord[a] < dims[a]) break;
      coord[a] = 0;
    }
  }
  // The fill has the form of an unkeyed label, 0 for a vector and a vector of rank zeros
  // otherwise, and does not depend on which positions occur, so an empty result has it too.
  Item fill = Item::integer(0);
  if (rank != 1) {
    Buf<int64_t> zeros(rank);
    for (size_t a = 0; a < rank; a++) zeros.push_back(0);
    fill = TRY(call_result(array_from_i64s(Dims{rank}, std::move(zeros)), ctx, "invalid where result"));
  }
  Item result =
      TRY(call_result(array_mixed_from_items(Dims{total}, std::move(out), fill), ctx, "invalid where result"));
  return value_with_fixed_fill(std::move(result), fill);
}

}  // namespace

Result<Item> entry::where(const MaybeLeft&, const Item& y, MaybeAxis, const CallContext& ctx) {
  // The typed roads write bare positions, so keyed vectors must not enter them. Kinds without a
  // case here, floats among them, fall through to the general road.
  if (value_rank(y) == 1 && !keyed_at(y, 0)) {
    const TypedView v = value_typed_view(y);
    switch (v.kind) {
      case StorageKind::Boolean: return where_booleans(v.as<uint8_t>(), v.count, ctx);
      case StorageKind::U8: return where_integers(v.as<uint8_t>(), v.count, ctx);
      case StorageKind::I16: return where_integers(v.as<int16_t>(), v.count, ctx);
      case StorageKind::I32: return where_integers(v.as<int32_t>(), v.count, ctx);
      case StorageKind::I64: return where_integers(v.as<int64_t>(), v.count, ctx);
      default: break;
    }
  }
  return where_general(y, ctx);
}

// Reads all positions first, takes each axis's length from its largest coordinate, then tallies.
// The order of the positions does not matter: 2 0 0 gives 2 0 1.
Result<Item> primitive_inverse_where(const Item& y, const CallContext& ctx) {
  if (value_rank(y) > 1) return call_error(ctx, ErrorCode::Rank, "inverse where needs a vector");
  const size_t n = value_count(y);
  std::vector<std::vector<uint64_t>> positions;
  positions.reserve(n);
  for (size_t i = 0; i < n; i++) {
    const Item p = value_ravel_item(y, i);
    if (value_rank(p) > 1) return call_error(ctx, ErrorCode::Rank, "inverse where coordinates must be vectors");
    positions.push_back(TRY(elements_where_counts(p, ctx.span)));
    // All positions must have as many coordinates as the first, since that number becomes the rank
    // of the result.
    if (positions.back().size() != positions.front().size())
      return call_error(ctx, ErrorCode::Length, "coordinate lengths differ");
  }
  Dims dims;
  // With no positions there is no coordinate length to take a rank from; the result is an empty
  // vector.
  if (positions.empty()) {
    dims.push_back(0);
  } else {
    const size_t r = positions.front().size();
    if (r > MAX_RANK) return call_error(ctx, ErrorCode::Limit, "inverse where is too large");
    dims.assign(r, 0);
    for (const auto& p : positions)
      for (size_t a = 0; a < r; a++) {
        // Checked before the addition, so p[a] + 1 cannot wrap.
        if (p[a] >= MAX_ITEMS) return call_error(ctx, ErrorCode::Limit, "inverse where is too large");
        dims[a] = std::max(dims[a], p[a] + 1);
      }
  }
  // Each axis may be within the limit while their product is not, so the product is checked before
  // the tallies are allocated.
  KindResult<uint64_t> count = element_count_checked(dims);
  if (!count) return call_error(ctx, ErrorCode::Limit, "inverse where is too large");
  Buf<int64_t> counts(*count);
  for (uint64_t i = 0; i < *count; i++) counts.push_back(0);
  for (const auto& p : positions) {
    uint64_t offset = 0;
    // Row-major offset: in dims 2 3, position 1 2 becomes 1 × 3 + 2 = 5. It stays below the count
    // because each coordinate is below its axis length.
    for (size_t a = 0; a < dims.size(); a++) offset = offset * dims[a] + p[a];
    counts[size_t(offset)]++;
  }
  return call_result(array_from_i64s(std::move(dims), std::move(counts)), ctx, "invalid inverse where");
}

}  // namespace kavrel
