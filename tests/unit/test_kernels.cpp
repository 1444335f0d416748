// Typed kernels checked against a plain item loop (item_at, then the element
// rule) on random stores of every kind, plus the named edge cases.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>

#include "array/array.hpp"
#include "array/assemble.hpp"
#include "array/kernels/kernels.hpp"

using namespace kavrel;

namespace {

const double INF = std::numeric_limits<double>::infinity();
const double NaN = std::numeric_limits<double>::quiet_NaN();
// Mixed is left out, so a walk over this list in two nested loops visits 9 × 9 = 81 cells of typed
// kinds. A kind added here also needs its case in elem_width, empty_store, push_ref, push_zero and
// random_store.
constexpr StorageKind ALL[] = {StorageKind::Boolean,     StorageKind::U8,    StorageKind::I16,
                               StorageKind::I32,         StorageKind::I64,   StorageKind::I64Sentinel,
                               StorageKind::Float,       StorageKind::Complex, StorageKind::Character};
std::string elem_name(StorageKind e) { return std::string(kind_info(e).name); }

// Element words of a store, read as raw bytes so that NaN, −0 and the
// sentinels compare bit for bit.
struct Raw {
  // Bytes per element. The defaulted comparison covers it too, so equal bytes at different widths
  // still count as different.
  size_t width;
  std::vector<uint8_t> bytes;
  bool operator==(const Raw&) const = default;
};
// The default branch serves I64, I64Sentinel and Float, which are 8 bytes wide.
size_t elem_width(StorageKind e) {
  switch (e) {
    case StorageKind::Boolean: case StorageKind::U8: return 1;
    case StorageKind::I16: return 2;
    case StorageKind::I32: case StorageKind::Character: return 4;
    case StorageKind::Complex: return 16;
    default: return 8;
  }
}
// The store's size counts elements, so it is multiplied by the width: three Complex elements give
// 48 bytes. The kind comes from the caller and is not checked against the store, and a wrong one
// would read too few bytes or run past the end.
Raw raw_of(const Storage& s, StorageKind e) {
  size_t w = elem_width(e);
  const uint8_t* p = static_cast<const uint8_t*>(s.data());
  return Raw{w, std::vector<uint8_t>(p, p + s.size() * w)};
}
// Prints each element's bits as an unsigned number for failure messages, so on a little-endian
// machine an I16 of -1 shows as 65535. For Complex just the first 8 of 16 bytes are shown: two
// values that differ only in the imaginary part print alike although the comparison tells them
// apart.
std::string show(const Raw& r) {
  std::string out;
  for (size_t i = 0; i < r.bytes.size(); i += r.width) {
    uint64_t v = 0;
    // The cap at 8 keeps a 16-byte Complex from overrunning v, and v starts at zero so that
    // narrower elements leave no stray high bytes.
    std::memcpy(&v, &r.bytes[i], std::min<size_t>(r.width, 8));
    out += std::to_string(v) + " ";
  }
  return out;
}

Storage empty_store(StorageKind e) {
  switch (e) {
    case StorageKind::Boolean: return Storage::booleans({});
    case StorageKind::U8: return Storage::integers(Buf<uint8_t>{});
    case StorageKind::I16: return Storage::integers(Buf<int16_t>{});
    case StorageKind::I32: return Storage::integers(Buf<int32_t>{});
    case StorageKind::I64: return Storage::integers(Buf<int64_t>{});
    // Both 64-bit kinds share an int64_t buffer; the flag alone tells the sentinel kind from plain
    // I64.
    case StorageKind::I64Sentinel: return Storage::integers(Buf<int64_t>{}, true);
    case StorageKind::Float: return Storage::floats({});
    case StorageKind::Complex: return Storage::complexes({});
    case StorageKind::Character: return Storage::characters({});
    case StorageKind::Mixed: break;  // the kernels' grid holds typed kinds only
  }
  return Storage::floats({});
}

// The element rule, written from the item side.
void push_ref(Storage& dst, StorageKind d, const Item& it) {
  // Boolean items carry a tag of their own and are read through as_bool, giving 0 or 1, before the
  // integer reading is tried.
  auto as_i64 = [&]() -> int64_t {
    if (it.is(Tag::Boolean)) return it.as_bool();
    return it.as_int();
  };
  // Integers are rounded to the nearest double here, so 2^53 + 1 arrives as 2^53. The Float and
  // Complex destinations share this path.
  auto as_f64 = [&]() -> double {
    if (it.is(Tag::Boolean)) return it.as_bool() ? 1.0 : 0.0;
    if (it.is(Tag::Integer)) return double(it.as_int());
    return it.as_f64();
  };
  switch (d) {
    // The cast keeps the low 8 bits. That matters because the grid has a U8 from I64 pair: 256
    // becomes 0 and 300 would become 44, and the kernel has to agree.
    case StorageKind::Boolean: case StorageKind::U8: dst.elems<uint8_t>().push_back(uint8_t(as_i64())); break;
    case StorageKind::I16: dst.elems<int16_t>().push_back(int16_t(as_i64())); break;
    case StorageKind::I32: dst.elems<int32_t>().push_back(int32_t(as_i64())); break;
    case StorageKind::I64: dst.elems<int64_t>().push_back(as_i64()); break;
    case StorageKind::I64Sentinel:
      // Floats entering a sentinel store are reduced to three codes, finite values included: 255.0
      // gives INT64_MAX, while 0.0 and -1.5 give INT64_MIN. The random float stores contain such
      // values, so the kernels are held to this too.
      if (it.is(Tag::Float)) {
        double x = it.as_f64();
        // NaN is tested first because NaN > 0 is false, which would otherwise send it to
        // INT64_MIN.
        dst.elems<int64_t>().push_back(std::isnan(x) ? INT64_MAX - 1 : x > 0 ? INT64_MAX : INT64_MIN);
      } else {
        dst.elems<int64_t>().push_back(as_i64());
      }
      break;
    case StorageKind::Float: dst.elems<double>().push_back(as_f64()); break;
    case StorageKind::Complex:
      // A real value gets an imaginary part of +0.0. Its sign counts, since the stores are later
      // compared by bits.
      dst.elems<Complex>().push_back(it.is(Tag::Complex) ? it.as_complex() : Complex{as_f64(), 0.0});
      break;
    case StorageKind::Character: dst.elems<char32_t>().push_back(it.as_char()); break;
    case StorageKind::Mixed: break;
  }
}
// Supplies the element that stands where a mapped view has no source position, when the caller
// gives no fill of its own.
void push_zero(Storage& dst, StorageKind d) {
  switch (d) {
    case StorageKind::Boolean: case StorageKind::U8: dst.elems<uint8_t>().push_back(0); break;
    case StorageKind::I16: dst.elems<int16_t>().push_back(0); break;
    case StorageKind::I32: dst.elems<int32_t>().push_back(0); break;
    case StorageKind::I64: case StorageKind::I64Sentinel: dst.elems<int64_t>().push_back(0); break;
    case StorageKind::Float: dst.elems<double>().push_back(0.0); break;
    case StorageKind::Complex: dst.elems<Complex>().push_back({0.0, 0.0}); break;
    // For characters the neutral element is a space, not code point 0.
    case StorageKind::Character: dst.elems<char32_t>().push_back(U' '); break;
    case StorageKind::Mixed: break;
  }
}

// The item loop: item_at, then the rule. A sentinel store read as items loses
// which NaN code it held, so 64-bit destinations take its bits as they are.
void push_ref_at(Storage& dst, StorageKind d, const Storage& src, size_t i) {
  // INT64_MIN + 1 and INT64_MAX - 1 both read as NaN, and push_ref would write either one back as
  // INT64_MAX - 1. Copying the word keeps INT64_MIN + 1 intact. Other destinations take the item
  // path, where the two codes may merge.
  if ((d == StorageKind::I64 || d == StorageKind::I64Sentinel) && src.kind() == StorageKind::I64Sentinel) {
    dst.elems<int64_t>().push_back(src.elems<int64_t>()[i]);
    return;
  }
  push_ref(dst, d, item_at(src, i));
}

// A random store of a kind with the edge values at the front.
Storage random_store(StorageKind e, size_t n, std::mt19937_64& rng) {
  // Takes element i from the edge list while i is inside it and calls gen after that. A short
  // store therefore holds the first edges alone and draws nothing from the generator; a store of
  // 40 has the whole list and then random values.
  auto pick = [&](auto edges, auto gen) {
    using T = typename decltype(edges)::value_type;
    Buf<T> b;
    for (size_t i = 0; i < n; i++) b.push_back(i < edges.size() ? edges[i] : gen());
    return b;
  };
  // With default bounds this yields 0 to INT64_MAX, so the negative values in I64, Float and
  // Complex stores come from the edge lists.
  std::uniform_int_distribution<int64_t> any;
  switch (e) {
    case StorageKind::Boolean:
      return Storage::booleans(pick(std::vector<uint8_t>{0, 1}, [&] { return uint8_t(rng() & 1); }));
    case StorageKind::U8:
      return Storage::integers(pick(std::vector<uint8_t>{0, 255, 1}, [&] { return uint8_t(rng()); }));
    case StorageKind::I16:
      return Storage::integers(pick(std::vector<int16_t>{0, -32768, 32767, 255, 256, -1}, [&] { return int16_t(rng()); }));
    case StorageKind::I32:
      return Storage::integers(pick(std::vector<int32_t>{0, INT32_MIN, INT32_MAX, -32768, 256, -1},
                                    [&] { return int32_t(rng()); }));
    case StorageKind::I64:
    case StorageKind::I64Sentinel: {
      // The values sit next to limits of narrower types: 2^31 is one past INT32_MAX, 255 and 256
      // straddle the U8 limit, and 2^53 + 1 has no exact double.
      std::vector<int64_t> edges{0, int64_t(1) << 31, (int64_t(1) << 43) + 1, (int64_t(1) << 43) - 1,
                                 (int64_t(1) << 53) + 1, -32768, 255, 256};
      // The sentinel list holds both infinities and both NaN codes; in the plain list the two
      // extremes are ordinary integers.
      if (e == StorageKind::I64Sentinel) edges.insert(edges.end(), {INT64_MAX, INT64_MIN, INT64_MAX - 1, INT64_MIN + 1});
      else edges.insert(edges.end(), {INT64_MIN, INT64_MAX});
      return Storage::integers(pick(edges, [&] { return any(rng); }), e == StorageKind::I64Sentinel);
    }
    case StorageKind::Float:
      // The literal 9007199254740993.0 is itself rounded to 9007199254740992.0, as a double cannot
      // hold the odd value. Both zeros are present so that a lost sign shows up in the byte
      // comparison.
      return Storage::floats(pick(std::vector<double>{0.0, -0.0, INF, -INF, NaN, 255.0, 256.0, 9007199254740993.0, -1.5},
                                  [&] { return double(any(rng)) / 1e9; }));
    case StorageKind::Complex:
      return Storage::complexes(pick(std::vector<Complex>{{0.0, 0.0}, {-0.0, 1.0}, {INF, -INF}, {NaN, 2.0}, {1.0, 0.0}},
                                     [&] { return Complex{double(any(rng)) / 1e9, double(any(rng)) / 1e9}; }));
    case StorageKind::Character:
      // The modulus covers code points 0 to 0x10FFFF, the surrogate range included; the kernels
      // are expected to carry the values over unchanged.
      return Storage::characters(pick(std::vector<char32_t>{U' ', U'a', 0x10FFFF},
                                      [&] { return char32_t(rng() % 0x110000); }));
    case StorageKind::Mixed: break;
  }
  return Storage::floats({});
}

// A destination already holding two elements, so appends must keep them.
Storage seeded_dst(StorageKind d, std::mt19937_64& rng) {
  // The two elements are the first two edges of the kind, for instance 0.0 and -0.0 for Float, so
  // no random numbers are used up. For the sentinel kind they are 0 and 2^31, both finite, so
  // going through items loses nothing.
  Storage s = empty_store(d);
  Storage seed = random_store(d, 2, rng);
  for (size_t i = 0; i < 2; i++) push_ref(s, d, item_at(seed, i));
  return s;
}
// The result and the reference must start with the same two elements and then grow apart, hence a
// clone rather than one shared store.
Storage copy_store(const Storage& s) { return s.clone(); }

// Runs a kernel entry and the reference over every cell of the grid.
void for_each_cell(const std::function<void(StorageKind, StorageKind, std::mt19937_64&)>& f) {
  // One generator with a fixed seed runs through the whole grid, so failures repeat. A cell's data
  // depend on the draws made before it: a change in how much one cell draws alters the data of the
  // cells after it.
  std::mt19937_64 rng(7);
  for (StorageKind d : ALL)
    for (StorageKind s : ALL) {
      // The trace names the destination first, then the source, and is attached to failures raised
      // inside f.
      SCOPED_TRACE(std::string(elem_name(d)) + " from " + elem_name(s));
      f(d, s, rng);
    }
}

// Both stores are read with the width of d. The kinds themselves are not compared, but a differing
// element count shows up as a differing number of bytes.
void expect_same(const Storage& got, const Storage& want, StorageKind d) {
  Raw g = raw_of(got, d), w = raw_of(want, d);
  EXPECT_EQ(g, w) << "got  " << show(g) << "\nwant " << show(w);
}

TEST(KernelTable, PairsOfTheGrid) {
  // Narrowing, Boolean and character pairs stay off the table; mixed never has one.
  EXPECT_FALSE(kernel_pair_exists(StorageKind::I16, StorageKind::I32));
  EXPECT_FALSE(kernel_pair_exists(StorageKind::U8, StorageKind::I16));
  EXPECT_FALSE(kernel_pair_exists(StorageKind::Boolean, StorageKind::U8));
  EXPECT_FALSE(kernel_pair_exists(StorageKind::Character, StorageKind::U8));
  // Plain I64 refuses floats, having no codes for infinity or NaN; the sentinel kind accepts them,
  // as the tests below use.
  EXPECT_FALSE(kernel_pair_exists(StorageKind::I64, StorageKind::Float));
  EXPECT_FALSE(kernel_pair_exists(StorageKind::Mixed, StorageKind::Float));
  EXPECT_FALSE(kernel_pair_exists(StorageKind::Float, StorageKind::Mixed));
  EXPECT_TRUE(kernel_pair_exists(StorageKind::I64Sentinel, StorageKind::U8));
  // U8 does accept I64 although it refuses I16 above: the 64-bit source is the exception to the
  // rule about narrowing.
  EXPECT_TRUE(kernel_pair_exists(StorageKind::U8, StorageKind::I64));
  EXPECT_TRUE(kernel_pair_exists(StorageKind::Complex, StorageKind::I64Sentinel));
  int n = 0;
  // Counts the cells for which has_pair holds: 42 of the 81, so 39 cells take the refusal path in
  // the extend test.
  for (StorageKind d : ALL)
    for (StorageKind s : ALL) n += has_pair(d, s);
  EXPECT_EQ(n, 42);  // the 35 pairs (the 64-bit pair spans four cells) and the narrow widths into sentinels
}

// An ASSERT inside the lambda leaves the lambda only, so a failing cell does not stop the rest of
// the grid. The other differential tests rely on the same thing.
TEST(KernelDifferential, ExtendConverted) {
  for_each_cell([](StorageKind d, StorageKind s, std::mt19937_64& rng) {
    Storage src = random_store(s, 40, rng);
    // The view refers to the elements of src, so src has to stay alive and unchanged while v is in
    // use.
    TypedView v = storage_kind(src);
    Storage got = seeded_dst(d, rng), want = copy_store(got);
    // A pair missing from the table must be reported as false with the destination untouched,
    // still at its two seeded elements.
    if (!has_pair(d, s)) {
      EXPECT_FALSE(storage_extend_converted(got, v, 0, v.count));
      EXPECT_EQ(got.size(), 2u);
      return;
    }
    // The range is half open: 3 to 37 appends 34 elements. Starting above 0 catches a kernel that
    // ignores the offset, and stopping before 40 catches one that ignores the end.
    ASSERT_TRUE(storage_extend_converted(got, v, 3, 37));
    for (size_t i = 3; i < 37; i++) push_ref_at(want, d, src, i);
    expect_same(got, want, d);
    // An empty range on an existing pair succeeds and appends nothing.
    ASSERT_TRUE(storage_extend_converted(got, v, 5, 5));
    EXPECT_EQ(got.size(), want.size());
  });
}

TEST(KernelDifferential, GatherAtPositionsOfEveryWidth) {
  for_each_cell([](StorageKind d, StorageKind s, std::mt19937_64& rng) {
    if (!has_pair(d, s)) return;
    Storage src = random_store(s, 30, rng);
    TypedView v = storage_kind(src);
    int64_t n = int64_t(v.count);
    std::vector<int64_t> pos;
    // Draws fifty positions from -30 to 29 for the 30-element source, with repeats likely.
    // Negative ones count from the end, so -1 means element 29.
    for (int i = 0; i < 50; i++) pos.push_back(int64_t(rng() % uint64_t(2 * n)) - n);
    // Runs the same positions once per position type. The destination is seeded afresh for each
    // type, so the results do not pile up.
    auto check = [&](auto tag) {
      using P = decltype(tag);
      Buf<P> ps;
      Storage want = seeded_dst(d, rng), got = copy_store(want);
      for (int64_t p : pos) {
        // An unsigned type cannot hold a negative position, so it is resolved before the cast: -1
        // becomes 29. The loop variable is a copy, which leaves pos as it was for the signed
        // types.
        if (std::is_unsigned_v<P> && p < 0) p += n;
        ps.push_back(P(p));
        // The reference does its own resolving of negative positions, while ps keeps them as they
        // are for the kernel to resolve.
        push_ref_at(want, d, src, size_t(p < 0 ? p + n : p));
      }
      // The 64-bit unsigned positions have an entry of their own that answers with a bool; the
      // other widths share the entry that returns a PositionsAppend value.
      if constexpr (std::is_same_v<P, uint64_t>) ASSERT_TRUE(storage_gather_at(got, v, ps.span()));
      else ASSERT_EQ(storage_append_positions_typed(got, v, ps.span()), PositionsAppend::Done);
      expect_same(got, want, d);
    };
    check(uint64_t{});
    check(uint8_t{});
    check(int16_t{});
    check(int32_t{});
    check(int64_t{});
  });
}

TEST(KernelDifferential, ReplicateByCounts) {
  for_each_cell([](StorageKind d, StorageKind s, std::mt19937_64& rng) {
    if (!has_pair(d, s)) return;
    Storage src = random_store(s, 21, rng);
    TypedView v = storage_kind(src);
    // One count per element, then one count for all.
    std::vector<uint64_t> counts;
    uint64_t total = 0;
    // emplace_back returns the new count, so the sum is built in the same step. Counts run from 0
    // to 3, which mixes dropped elements with repeated ones. The kernel is handed the total as its
    // output length, and it must match the counts.
    for (size_t i = 0; i < v.count; i++) total += counts.emplace_back(rng() % 4);
    Storage want = seeded_dst(d, rng), got = copy_store(want);
    for (size_t i = 0; i < v.count; i++)
      for (uint64_t k = 0; k < counts[i]; k++) push_ref_at(want, d, src, i);
    ASSERT_TRUE(storage_replicate_typed(got, v, counts, total));
    expect_same(got, want, d);
    // A list of one count applies to the whole source: 21 elements three times each append 63.
    // This goes on top of the first result, so the second comparison also shows that the earlier
    // elements survived.
    uint64_t one[] = {3};
    for (size_t i = 0; i < v.count; i++)
      for (int k = 0; k < 3; k++) push_ref_at(want, d, src, i);
    ASSERT_TRUE(storage_replicate_typed(got, v, one, 3 * v.count));
    expect_same(got, want, d);
  });
}

TEST(KernelDifferential, CompressByMaskAndCounts) {
  for_each_cell([](StorageKind d, StorageKind s, std::mt19937_64& rng) {
    if (!has_pair(d, s)) return;
    // Lengths around the group of four exercise the tails; long sparse
    // masks, the passing over of zeros eight at a time.
    for (auto [len, one_in] : {std::pair<size_t, int>{0, 3}, {1, 3}, {3, 3}, {4, 3}, {5, 3}, {8, 3}, {13, 3}, {33, 3},
                               {200, 40}, {517, 20}, {517, 517}}) {
      Storage src = random_store(s, len, rng);
      TypedView v = storage_kind(src);
      Buf<uint8_t> mask;
      Buf<int64_t> counts;
      uint64_t n = 0;
      for (size_t i = 0; i < len; i++) {
        // With one_in at 3 about two thirds of the entries are set. Otherwise roughly one in
        // one_in is set and the last entry is forced on, so a kernel that skips zeros in groups
        // must still reach the final element. At length 517 with one_in 517, that may be the only
        // one.
        uint8_t m = one_in == 3 ? (rng() % 3) != 0 : rng() % one_in == 0 || i + 1 == len;
        mask.push_back(m);
        counts.push_back(m);
        // n becomes the number of set entries, which both entries below take as their output
        // length.
        n += m;
      }
      // Two results are needed because the same selection is run twice, once as a byte mask and
      // once as 64-bit counts of 0 and 1. Both must equal the one reference.
      Storage want = seeded_dst(d, rng), got = copy_store(want), got2 = copy_store(want);
      for (size_t i = 0; i < len; i++)
        if (mask[i]) push_ref_at(want, d, src, i);
      ASSERT_TRUE(storage_compress_mask_typed(got, v, mask.span(), n));
      ASSERT_TRUE(storage_compress_counts_typed(got2, v, counts.span(), n));
      expect_same(got, want, d);
      expect_same(got2, want, d);
    }
  });
}

// Views over a source seen as a 3×4×5 array, axis strides 20, 5 and 1.
std::vector<IndexView> random_views(std::mt19937_64& rng, int nviews) {
  // Element (i, j, k) lies at 20i + 5j + k. The largest is 2·20 + 3·5 + 4 = 59, the last of the
  // 60-element source.
  const uint64_t lens[] = {3, 4, 5}, strides[] = {20, 5, 1};
  std::vector<IndexView> views;
  // Takes the last nviews axes: two views cover the axes of length 4 and 5, hence positions 0 to
  // 19.
  for (int a = 3 - nviews; a < 3; a++) {
    uint64_t len = lens[a], st = strides[a];
    switch (rng() % 6) {
      // The length is at most len - b, which keeps the run inside the axis: with len 5 and b 3 it
      // is 1 or 2.
      case 0: {  // forward run
        uint64_t b = rng() % len;
        views.push_back({IndexView::Linear{b * st, 1 + rng() % (len - b), int64_t(st)}});
        break;
      }
      // From index b there are b + 1 steps down to index 0, which bounds the length.
      case 1: {  // backwards
        uint64_t b = rng() % len;
        views.push_back({IndexView::Linear{b * st, 1 + rng() % (b + 1), -int64_t(st)}});
        break;
      }
      // Rounding up takes in the last even index: an axis of 5 gives three entries, 0, 2 and 4.
      case 2: {  // stepped
        views.push_back({IndexView::Linear{0, (len + 1) / 2, int64_t(2 * st)}});
        break;
      }
      // The offset runs from -(len + 1) to len + 1, for len 3 from -4 to 4. Entry j looks at index
      // j + off, and it is absent when that lies outside 0 to len - 1, so a view may be wholly
      // absent.
      case 3: {  // overtake or drop: absent positions on either side
        __int128 off = __int128(int64_t(rng() % (2 * len + 3)) - int64_t(len + 1));
        views.push_back({IndexView::Bounded{1 + rng() % (len + 3), len, st, off}});
        break;
      }
      // The start may equal len itself, which puts the boundary value of the wrap to the test.
      case 4:
        views.push_back({IndexView::Cyclic{rng() % (len + 1), len, st}});
        break;
      // A table has 0 to 5 entries, about a quarter of them absent. An absent entry still carries
      // a position, which must be ignored. An empty table makes the whole result empty.
      default: {
        IndexView::Table t;
        for (uint64_t k = 0, m = rng() % 6; k < m; k++) t.entries.push_back({rng() % 4 != 0, (rng() % len) * st});
        views.push_back({t});
        break;
      }
    }
  }
  return views;
}

// Walks the views depth first with the first one outermost, adding each position to base, and
// reads one element when no view is left. This fixes the output order the kernel must follow: the
// last view varies fastest.
void mapped_ref(Storage& want, StorageKind d, const Storage& src, uint64_t base, std::span<const IndexView> views) {
  if (views.empty()) {
    push_ref_at(want, d, src, base);
    return;
  }
  // Number of elements below one index of the outer view: inner views of length 3 and 4 give 12.
  // If an inner view is empty it is 0, and an absent outer index adds nothing.
  uint64_t block = 1;
  for (size_t i = 1; i < views.size(); i++) block *= index_view_length(views[i]);
  for (uint64_t j = 0; j < index_view_length(views[0]); j++) {
    // An absent index writes its whole block of zeros without going deeper, so the inner views are
    // not looked at for it.
    ViewPosition p = index_view_get(views[0], j);
    if (p.valid) mapped_ref(want, d, src, base + p.position, views.subspan(1));
    else
      for (uint64_t k = 0; k < block; k++) push_zero(want, d);
  }
}

TEST(KernelDifferential, GatherMapped) {
  for_each_cell([](StorageKind d, StorageKind s, std::mt19937_64& rng) {
    if (!has_pair(d, s)) return;
    Storage src = random_store(s, 60, rng);
    TypedView v = storage_kind(src);
    for (int trial = 0; trial < 60; trial++) {
      // Cycles through 0 to 3 views, fifteen trials of each per cell.
      int nviews = trial % 4;
      auto views = random_views(rng, nviews);
      // Without views base is the position read, so it may be any of the 60 elements. With views
      // it stays 0, because they can already reach the end of the source.
      uint64_t base = nviews == 0 ? rng() % 60 : 0;
      Storage want = seeded_dst(d, rng), got = copy_store(want);
      mapped_ref(want, d, src, base, views);
      ASSERT_TRUE(storage_gather_mapped_typed(got, v, base, views));
      expect_same(got, want, d);
    }
  });
}

// Rows of a short run, a linear view apart: sliding windows (step 1), disjoint
// rows (step = run), repeats (step 0) and reversed rows, each reaching the
// last element of the source, so that a copy of a whole chunk per row would
// read or write past the stores without the bounds it keeps.
TEST(KernelDifferential, GatherMappedRowsOfShortRuns) {
  for_each_cell([](StorageKind d, StorageKind s, std::mt19937_64& rng) {
    if (!has_pair(d, s)) return;
    for (uint64_t len : {1, 2, 7, 40})
      for (uint64_t run : {1, 2, 3, 5, 8, 9, 17, 33, 65})
        for (int64_t step : {int64_t(1), int64_t(0), int64_t(2), int64_t(-1), int64_t(run)}) {
          // A row longer than the source has no valid start, and len - run below would wrap around
          // as an unsigned number.
          if (run > len) continue;
          Storage src = random_store(s, len, rng);
          const uint64_t span = len - run;  // the last start a row may have
          // Step 0 is handled apart, as it would divide by zero. Otherwise this is the number of
          // starts from 0 to span: len 7, run 3 and step 2 give span 4 and 3 rows, starting at 0,
          // 2 and 4.
          uint64_t rows = step == 0 ? 3 : span / uint64_t(std::abs(step)) + 1;
          // Reversed rows begin at the last start and go down: len 7 with run 3 starts at 4, 3, 2,
          // 1 and 0.
          uint64_t start = step < 0 ? span : 0;
          // The base is taken back out of the view's start, so both bases must give the same rows.
          // Only reversed rows with a start of at least 1 get the second base; elsewhere start -
          // base would wrap below zero.
          for (uint64_t base : {uint64_t(0), uint64_t(1)}) {
            if (base > start) continue;
            SCOPED_TRACE("len " + std::to_string(len) + " run " + std::to_string(run) + " step " +
                         std::to_string(step) + " base " + std::to_string(base));
            const std::vector<IndexView> views{{IndexView::Linear{start - base, rows, step}},
                                               {IndexView::Linear{0, run, 1}}};
            Storage want = seeded_dst(d, rng), got = copy_store(want);
            mapped_ref(want, d, src, base, views);
            ASSERT_TRUE(storage_gather_mapped_typed(got, storage_kind(src), base, views));
            expect_same(got, want, d);
          }
        }
  });
}

// ---------------------------------------------------------------------------
// Named cases

template <class T>
std::vector<T> elems_of(const Buf<T>& b) {
  return std::vector<T>(b.begin(), b.end());
}

// The view's elements converted into a fresh store through the store-level entry.
template <class T, class S>
std::vector<T> converted(Storage dst, StorageKind kind, const S* src, size_t n) {
  // The store is taken by value and dies with the call, so the elements are copied out. EXPECT is
  // used because ASSERT needs a function returning void.
  EXPECT_TRUE(storage_extend_converted(dst, TypedView{kind, src, n}, 0, n));
  const auto e = dst.elems<T>();
  return std::vector<T>(e.begin(), e.end());
}

TEST(KernelConvert, SentinelMapsAndRounding) {
  // The two infinities, the two NaN codes and one finite value that a double cannot hold.
  const int64_t s[] = {INT64_MIN, INT64_MAX, INT64_MAX - 1, INT64_MIN + 1, 9007199254740993};
  const std::vector<double> f = converted<double>(Storage::floats(Buf<double>()), StorageKind::I64Sentinel, s, 5);
  EXPECT_EQ(f[0], -INF);
  EXPECT_EQ(f[1], INF);
  EXPECT_TRUE(std::isnan(f[2]) && !std::signbit(f[2]));
  EXPECT_TRUE(std::isnan(f[3]) && !std::signbit(f[3]));
  // 2^53 + 1 lies halfway between two doubles, and the tie goes to the even one, 2^53.
  EXPECT_EQ(f[4], 9007199254740992.0);
  // The sign of a NaN is dropped: both end up as INT64_MAX - 1.
  const double x[] = {INF, -INF, NaN, -NaN};
  EXPECT_EQ(converted<int64_t>(Storage::integers(Buf<int64_t>(), true), StorageKind::Float, x, 4),
            (std::vector<int64_t>{INT64_MAX, INT64_MIN, INT64_MAX - 1, INT64_MAX - 1}));
  const uint8_t one = 1;
  const int16_t m2 = -2;
  const Complex c0 = converted<Complex>(Storage::complexes(Buf<Complex>()), StorageKind::Boolean, &one, 1)[0];
  const Complex c1 = converted<Complex>(Storage::complexes(Buf<Complex>()), StorageKind::I16, &m2, 1)[0];
  EXPECT_EQ(c0.re, 1.0);
  EXPECT_EQ(c1.re, -2.0);
  // Checked through the sign bit, since -0.0 == 0.0 would hide a negative zero.
  EXPECT_FALSE(std::signbit(c0.im) || std::signbit(c1.im));
  // 200 is above the signed 8-bit range: sign extension would turn it into -56.
  const uint8_t u200 = 200;
  const int64_t s300 = 300;
  const Storage narrow = Storage::integers(Buf<int16_t>());
  EXPECT_EQ(converted<int16_t>(narrow.clone(), StorageKind::U8, &u200, 1), std::vector<int16_t>{200});
  EXPECT_EQ(converted<int16_t>(narrow.clone(), StorageKind::I64, &s300, 1), std::vector<int16_t>{300});
}

TEST(KernelRepeat, FillsAndZeroCount) {
  // The leading 9 shows that fills are appended, and that a count of 0 leaves the buffer alone.
  Buf<uint8_t> b{9};
  extend_repeat<StorageKind::U8>(b, 0, 7);
  extend_repeat<StorageKind::U8>(b, 3, 7);
  EXPECT_EQ(elems_of(b), (std::vector<uint8_t>{9, 7, 7, 7}));
  Buf<Complex> c;
  extend_repeat<StorageKind::Complex>(c, 2, Complex{1.0, -2.0});
  EXPECT_EQ(c.size(), 2u);
  EXPECT_EQ(c[1].im, -2.0);
}

TEST(KernelReplicate, NamedCases) {
  Buf<int32_t> d;
  const uint8_t data[] = {7, 9};
  const uint64_t c12[] = {1, 2};
  // The arguments after the data are the source length, the counts, how many there are, and the
  // output length: 7 once and 9 twice make 3.
  replicate<StorageKind::I32, StorageKind::U8>(d, data, 2, c12, 2, 3);
  EXPECT_EQ(elems_of(d), (std::vector<int32_t>{7, 9, 9}));
  Buf<char32_t> t;
  const char32_t abc[] = {U'a', U'b', U'c'};
  // A zero in the middle drops b without shifting the counts of its neighbours.
  const uint64_t c203[] = {2, 0, 3};
  replicate<StorageKind::Character, StorageKind::Character>(t, abc, 3, c203, 3, 5);
  EXPECT_EQ(elems_of(t), (std::vector<char32_t>{U'a', U'a', U'c', U'c', U'c'}));
  const uint64_t zero[] = {0};
  replicate<StorageKind::Character, StorageKind::Character>(t, abc, 3, zero, 1, 0);  // n = 0 ignores the counts
  EXPECT_EQ(t.size(), 5u);
  Buf<int64_t> s;
  const double nf[] = {INF, -INF, NaN};
  const uint64_t c112[] = {1, 1, 2};
  replicate<StorageKind::I64Sentinel, StorageKind::Float>(s, nf, 3, c112, 3, 4);
  EXPECT_EQ(elems_of(s), (std::vector<int64_t>{INT64_MAX, INT64_MIN, INT64_MAX - 1, INT64_MAX - 1}));
  // Counts that fall short of n leave zeros, not unwritten memory.
  Buf<int16_t> z;
  const int16_t one[] = {5};
  const uint64_t c1[] = {1};
  replicate<StorageKind::I16, StorageKind::I16>(z, one, 1, c1, 1, 3);
  EXPECT_EQ(elems_of(z), (std::vector<int16_t>{5, 0, 0}));
  // A run beyond n is a fault; the store keeps what was written.
  Buf<int16_t> f;
  const uint64_t c5[] = {5};
  EXPECT_THROW((replicate<StorageKind::I16, StorageKind::I16>(f, one, 1, c5, 2, 3)), InternalFault);
  EXPECT_EQ(f.size(), 0u);
}

TEST(KernelCompress, NamedMasks) {
  struct Case {
    std::vector<uint8_t> mask;
    std::vector<int32_t> want;
  };
  const int32_t src[] = {10, 11, 12, 13, 14, 15, 16, 17};
  for (const Case& c : std::vector<Case>{{{1, 0, 1, 1, 0, 0, 1}, {10, 12, 13, 16}},
                                         {{0, 0, 0, 0, 1}, {14}},
                                         {{1, 1, 1, 1, 1, 1, 1, 1}, {10, 11, 12, 13, 14, 15, 16, 17}},
                                         {{0, 0, 0}, {}},
                                         {{}, {}}}) {
    Buf<int32_t> d;
    // Two lengths are passed: 8 for the source and the mask's own. A mask shorter than the source
    // selects from its front, so seven entries leave 17 unread.
    compress<StorageKind::I32, StorageKind::I32, uint8_t>(d, src, 8, c.mask.data(), c.mask.size(), c.want.size());
    EXPECT_EQ(elems_of(d), c.want);
  }
  // Entries beyond the source: a fault, with only the settled elements kept.
  Buf<int32_t> d;
  const uint8_t long_mask[] = {1, 1, 1};
  // The source length is given as 2, so the third set entry points past it even though the array
  // goes on.
  EXPECT_THROW((compress<StorageKind::I32, StorageKind::I32, uint8_t>(d, src, 2, long_mask, 3, 3)), InternalFault);
  EXPECT_EQ(elems_of(d), (std::vector<int32_t>{10, 11}));
}

// A position outside the source stops the gather, the elements before it kept.
TEST(KernelPositions, OutsideKeepsWrittenLength) {
  const double src[] = {1.0, 2.0, 3.0};
  Buf<double> d{0.5};
  // With three elements, -1 resolves to 2, but -4 resolves to -1 and lies outside. The three
  // values before it are appended after the 0.5.
  const int16_t pos[] = {2, 0, -1, -4};
  EXPECT_FALSE((gather_positions<StorageKind::Float, StorageKind::Float, int16_t>(d, pos, 4, src, 3)));
  EXPECT_EQ(elems_of(d), (std::vector<double>{0.5, 3.0, 1.0, 3.0}));
  const uint64_t beyond[] = {1, 3};
  const TypedView v{StorageKind::Float, src, 3};
  Storage s = Storage::floats(Buf<double>{});
  // Through this entry a position outside the source throws, where the typed call above answers
  // with false.
  EXPECT_THROW(storage_gather_at(s, v, beyond), InternalFault);
}

std::u32string chars_of(const Buf<char32_t>& b) { return std::u32string(b.begin(), b.end()); }

TEST(KernelMapped, NamedViews) {
  struct Case {
    const char* name;
    IndexView view;
    uint64_t base;
    std::u32string want;
  };
  const std::u32string abcde = U"abcde";
  std::vector<Case> cases;
  // Starts at index 2 and wraps at 5: c, d, e, then a, b.
  cases.push_back({"cyclic", {IndexView::Cyclic{2, 5, 1}}, 0, U"cdeab"});
  cases.push_back({"reversed", {IndexView::Linear{4, 5, -1}}, 0, U"edcba"});
  cases.push_back({"stepped", {IndexView::Linear{1, 2, 2}}, 0, U"bd"});
  // Entries 0 to 4 look at indices -2 to 2, and those below 0 become spaces.
  cases.push_back({"overtake left", {IndexView::Bounded{5, 3, 1, -2}}, 0, U"  abc"});
  // The bound of 3 decides, not the source length: indices 3 to 6 are absent although d and e
  // exist.
  cases.push_back({"drop", {IndexView::Bounded{5, 3, 1, 2}}, 0, U"c    "});
  cases.push_back({"beyond", {IndexView::Bounded{5, 3, 1, 7}}, 0, U"     "});
  // Four times INT64_MAX does not fit in 64 bits, so the offset has to be handled at its full
  // 128-bit width.
  cases.push_back({"huge offset", {IndexView::Bounded{2, 3, 1, __int128(INT64_MAX) * 4}}, 0, U"  "});
  // The bound applies to the index before the stride is multiplied in: indices 0, 1 and 2 read
  // positions 0, 2 and 4.
  cases.push_back({"bounded stride 2", {IndexView::Bounded{5, 3, 2, -2}}, 0, U"  ace"});
  // The middle entry is absent, so its position 0 must not yield an a.
  cases.push_back({"table", {IndexView::Table{{{1, 4}, {0, 0}, {1, 0}}}}, 0, U"e a"});
  cases.push_back({"empty", {IndexView::Linear{0, 0, 1}}, 0, U""});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Buf<char32_t> d;
    gather_mapped<StorageKind::Character, StorageKind::Character>(d, abcde.data(), 5, c.base, std::span(&c.view, 1));
    EXPECT_EQ(chars_of(d), c.want);
  }
  // No view: the one element at the base.
  Buf<char32_t> one;
  gather_mapped<StorageKind::Character, StorageKind::Character>(one, abcde.data(), 5, 3, {});
  EXPECT_EQ(chars_of(one), U"d");
  // An absent outer index is a whole block of zeros.
  Buf<Complex> z;
  const double src[] = {1, 2, 3, 4, 5, 6};
  // The outer view gives an absent row, then rows at 0 and 3. With an inner run of 3 the result is
  // three zeros, 1 2 3 and 4 5 6.
  std::vector<IndexView> views{{IndexView::Bounded{3, 2, 3, -1}}, {IndexView::Linear{0, 3, 1}}};
  gather_mapped<StorageKind::Complex, StorageKind::Float>(z, src, 6, 0, views);
  ASSERT_EQ(z.size(), 9u);
  for (size_t i = 0; i < 3; i++) EXPECT_EQ(z[i].re, 0.0);
  EXPECT_EQ(z[5].re, 3.0);
  EXPECT_EQ(z[8].re, 6.0);
  // A sentinel destination filled from floats gets the exact 0 where absent.
  Buf<int64_t> s;
  const double nf[] = {INF, NaN};
  // Here 0 is an ordinary integer and not a sentinel code, so the absent entry stays distinct from
  // the infinity and the NaN beside it.
  IndexView t{IndexView::Table{{{1, 0}, {0, 0}, {1, 1}}}};
  gather_mapped<StorageKind::I64Sentinel, StorageKind::Float>(s, nf, 2, 0, std::span(&t, 1));
  EXPECT_EQ(elems_of(s), (std::vector<int64_t>{INT64_MAX, 0, INT64_MAX - 1}));
  // The caller's fill in place of the zero, directly and through the store entry.
  Buf<char32_t> star;
  IndexView over{IndexView::Bounded{4, 3, 1, -1}};
  gather_mapped<StorageKind::Character, StorageKind::Character>(star, abcde.data(), 5, 0, std::span(&over, 1), U'*');
  EXPECT_EQ(chars_of(star), U"*abc");
  Storage fs = Storage::floats({1.5, 2.5, 3.5});
  Storage fd = Storage::floats({});
  // The fill must suit the destination's kind. A character for a Float store makes the entry
  // return false and append nothing, so the size stays at 4.
  Item ok = Item::real(-1.0), wrong = Item::character(U'x');
  EXPECT_TRUE(storage_gather_mapped_typed(fd, storage_kind(fs), 0, std::span(&over, 1), &ok));
  EXPECT_EQ(elems_of(fd.elems<double>()), (std::vector<double>{-1.0, 1.5, 2.5, 3.5}));
  EXPECT_FALSE(storage_gather_mapped_typed(fd, storage_kind(fs), 0, std::span(&over, 1), &wrong));
  EXPECT_EQ(fd.size(), 4u);
  // A run that does not fit is a fault before anything is read.
  Buf<char32_t> f;
  // Positions 3, 4 and 5 in a source of five: the last one does not fit, and d and e must not be
  // written either.
  IndexView run{IndexView::Linear{3, 3, 1}};
  EXPECT_THROW((gather_mapped<StorageKind::Character, StorageKind::Character>(f, abcde.data(), 5, 0, std::span(&run, 1))), InternalFault);
  EXPECT_EQ(f.size(), 0u);
  // A table is checked entry by entry, unlike a run: position 1 is written before position 9
  // throws.
  IndexView bad{IndexView::Table{{{1, 1}, {1, 9}}}};
  EXPECT_THROW((gather_mapped<StorageKind::Character, StorageKind::Character>(f, abcde.data(), 5, 0, std::span(&bad, 1))), InternalFault);
  EXPECT_EQ(chars_of(f), U"b");
}

TEST(KernelItems, RepeatCycleAndText) {
  Item nested = array_from_items({2}, {Item::integer(1), Item::integer(2)}).value();
  std::vector<Item> out;
  items_extend_repeat(out, nested, 3);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(&out[0].as_array(), &nested.as_array());  // shared, not copied
  items_extend_repeat(out, nested, 0);
  EXPECT_EQ(out.size(), 3u);
  EXPECT_TRUE(items_repeat(Item::integer(1), 0).empty());
  std::vector<Item> cyc;
  Item abc = array_from_items({3}, {Item::character(U'a'), Item::character(U'b'), Item::character(U'c')}).value();
  // Seven items from a list of three are two full rounds and one more.
  items_cycle_take(cyc, abc, 7);
  std::u32string got;
  for (const Item& it : cyc) got += it.as_char();
  EXPECT_EQ(got, U"abcabca");
  cyc.clear();
  // An item that is not an array cycles as a list of one.
  items_cycle_take(cyc, Item::integer(4), 7);
  EXPECT_EQ(cyc.size(), 7u);
  Buf<char32_t> chars;
  // The sequences are two, three and four bytes long, so nine bytes of UTF-8 become three
  // characters.
  extend_chars_from_bytes(chars, "\xC3\xA9\xE2\x8D\xB3\xF0\x9F\x98\x80");
  EXPECT_EQ(chars_of(chars), U"é⍳😀");
}

TEST(ArrayAssembly, IndexWidthsByBound) {
  struct Case {
    uint64_t bound;
    IntegerWidth w;
  };
  // The bound is one above the largest index: 256 allows up to 255 and fits U8, while 257 allows
  // 256 and needs I16. The same step repeats at 2^15 and 2^31.
  for (Case c : std::vector<Case>{{256, IntegerWidth::U8},
                                  {257, IntegerWidth::I16},
                                  {32768, IntegerWidth::I16},
                                  {32769, IntegerWidth::I32},
                                  {uint64_t(1) << 31, IntegerWidth::I32},
                                  {(uint64_t(1) << 31) + 1, IntegerWidth::I64}}) {
    // The values are the same in each case, so the chosen width can follow from the bound alone.
    Item a = array_index_range({3}, c.bound, 0, 3).value();
    EXPECT_EQ(a.as_array().store().width(), c.w) << c.bound;
  }
  // The buffer arrives as 64-bit integers and is stored as U8 because of the bound 3, with the
  // values kept.
  Buf<int64_t> perm{2, 0, 1};
  Item g = array_integer_fill({3}, 3, std::move(perm)).value();
  EXPECT_EQ(g.as_array().store().width(), IntegerWidth::U8);
  EXPECT_EQ(item_at(g.as_array().store(), 0).as_int(), 2);
  EXPECT_FALSE(array_index_range({4}, 5, 0, 3).has_value());  // a wrong count is LENGTH
}

TEST(ArrayAssembly, ItemListsAndPrototypes) {
  auto kind_of = [](std::vector<Item> xs) {
    // The length is read before xs is moved away; after the move it could no longer be relied on.
    Dims d{xs.size()};
    return array_from_items_promoting(Shape(d), std::move(xs), Item::integer(0)).value().as_array().store().kind();
  };
  EXPECT_EQ(kind_of({Item::integer(1), Item::integer(2), Item::integer(300)}), StorageKind::I16);
  EXPECT_EQ(kind_of({Item::integer(1), Item::integer(2), Item::integer(3)}), StorageKind::U8);
  // An infinity has a code among the sentinels, so the integers keep an integer store. A fraction
  // such as 2.5 has none, and the list below it ends up Mixed.
  EXPECT_EQ(kind_of({Item::integer(1), Item::real(INF)}), StorageKind::I64Sentinel);
  EXPECT_EQ(kind_of({Item::integer(1), Item::real(2.5)}), StorageKind::Mixed);
  EXPECT_EQ(kind_of({Item::real(1.5), Item::real(INF)}), StorageKind::Float);
  // Boolean and integer items are not merged into one typed kind, although both are whole numbers.
  EXPECT_EQ(kind_of({Item::boolean(true), Item::integer(1)}), StorageKind::Mixed);
  // With no items to look at, the kind comes from the prototype, here a real.
  Item e = array_from_items_promoting(Shape(Dims{0}), {}, Item::real(0.0)).value();
  EXPECT_EQ(e.as_array().store().kind(), StorageKind::Float);
  EXPECT_FALSE(array_from_items_promoting(Shape(Dims{2, 3}), {}, Item::real(0.0)).has_value());
  EXPECT_FALSE(array_from_items_promoting(Shape(Dims(129, 1)), {}, Item::real(0.0)).has_value());
  // Stays Mixed although the promoting builder would store the same small integers as U8.
  Item m = array_mixed_from_items({2}, {Item::integer(1), Item::integer(2)}, Item::integer(0)).value();
  EXPECT_TRUE(m.as_array().store().is_mixed());
}

TEST(ArrayAssembly, AxisReselectionKeepsKeys) {
  Shape s(Dims{3});
  s.axis_info.edit().keys.push_back(*axis_keys_from_texts({make_text("a"), make_text("b"), make_text("c")}));
  // The first list reorders and drops a position, the second repeats one.
  const uint64_t p20[] = {2, 0}, p00[] = {0, 0};
  Shape t = shape_with_axis_positions_list(s, 0, p20).value();
  EXPECT_EQ(t.dims, Dims{2});
  EXPECT_EQ(t.axis_info->keys[0]->keys[0]->text, "c");
  EXPECT_EQ(t.axis_info->keys[0]->keys[1]->text, "a");
  // A repeated position would give the axis the key c's neighbour a twice, and the call refuses
  // it.
  EXPECT_FALSE(shape_with_axis_positions_list(s, 0, p00).has_value());
  // The last two arguments are a start and an exclusive end. An end before the start gives an
  // empty axis, and 1 to 3 keeps b and c.
  EXPECT_EQ(shape_with_axis_range(s, 0, 2, 1).value().dims, Dims{0});
  EXPECT_EQ(shape_with_axis_range(s, 0, 1, 3).value().axis_info->keys[0]->keys[0]->text, "b");
}

}  // namespace
