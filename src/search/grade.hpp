// The typed grade drivers: the stable permutation of L cells of h elements of
// one integer, float or character store, by the exact order of values (−0
// equal to 0, NaN last going up and first going down; a sentinel store's −∞
// < finite < +∞ < NaN). Both directions are stable. They read the store's
// own elements and look once per block (KernelPolling): told to stop, they
// give up and answer an empty permutation, which the caller drops.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "array/storage.hpp"
#include "base/core.hpp"

namespace kavrel {

// The elements of a 64-bit store whose extremes stand for ±∞ and NaN.
struct i64x {
  int64_t v;
};

// An element as an unsigned key whose order is the order of the elements
// going up; going down, its complement. Key is the narrowest type that holds it.
template <class T>
struct GradeKey;
template <>
struct GradeKey<uint8_t> {
  using Key = uint8_t;
  static Key of(uint8_t b) noexcept { return b; }
};
template <>
struct GradeKey<int16_t> {
  using Key = uint16_t;
  static Key of(int16_t v) noexcept { return Key(uint16_t(v) ^ 0x8000u); }
};
template <>
struct GradeKey<int32_t> {
  using Key = uint32_t;
  static Key of(int32_t v) noexcept { return uint32_t(v) ^ 0x80000000u; }
};
template <>
struct GradeKey<int64_t> {
  using Key = uint64_t;
  static Key of(int64_t v) noexcept { return uint64_t(v) ^ (uint64_t(1) << 63); }
};
template <>
struct GradeKey<i64x> {
  using Key = uint64_t;
  static Key of(i64x e) noexcept {
    const int64_t v = e.v;
    if (v == I64_MIN) return 0;
    if (v == I64_MAX) return ~uint64_t(0) - 1;
    if (v == SENTINEL_NAN_HIGH || v == SENTINEL_NAN_LOW) return ~uint64_t(0);
    return uint64_t(v) ^ (uint64_t(1) << 63);
  }
};
template <>
struct GradeKey<double> {
  using Key = uint64_t;
  static Key of(double x) noexcept {
    if (x != x) return ~uint64_t(0);
    const double y = x + 0.0;
    uint64_t p;
    std::memcpy(&p, &y, sizeof p);
    return p >> 63 ? ~p : p ^ (uint64_t(1) << 63);
  }
};
template <>
struct GradeKey<char32_t> {
  using Key = uint32_t;
  static Key of(char32_t c) noexcept { return uint32_t(c); }
};

// An element's key in the direction in force: its complement going down.
template <class T>
__attribute__((always_inline)) inline typename GradeKey<T>::Key grade_key(T e, bool down) noexcept {
  const auto k = GradeKey<T>::of(e);
  return down ? decltype(k)(~k) : k;
}

// A buffer of l elements, left for a driver to write.
template <class T>
Buf<T> unwritten_buf(uint64_t l) {
  Buf<T> b;
  b.reserve(size_t(l));
  b.grow(size_t(l));
  return b;
}

// Below this many cells a stable comparison sort; from it, the radix grade.
inline constexpr uint64_t RADIX_GRADE_FROM = 256;
// The longest cell the typed drivers take.
inline constexpr uint64_t TYPED_GRADE_CELL_LIMIT = 16;

// A permutation of cell indices; the first names the cell that comes first.
using Permutation = Buf<int64_t>;

// One driver, by element type: L cells of h elements at `elements`; made
// for uint8_t, int16_t, int32_t, int64_t, i64x, double and char32_t.
template <class T>
Permutation grade_cells(uint64_t l, uint64_t h, const T* elements, bool down);

// The driver of a view's kind (a Boolean store as bytes, whose order is the
// same); none for complex and mixed stores and for cells longer than 16.
std::optional<Permutation> grade_cells_typed(const TypedView& v, uint64_t l, uint64_t h, bool down);

// The same permutation as a store of exact integers of the width grade
// results take for L cells, written at that width.
std::optional<Storage> grade_store_typed(const TypedView& v, uint64_t l, uint64_t h, bool down);

// The three roads of the drivers, each usable alone, so that they can be held
// to one another: the stable comparison sort, the LSD radix grade, and the
// counting grade of one-element cells over a small range (none when the
// range is too wide for it).
template <class T>
Permutation comparison_grade(uint64_t l, uint64_t h, const T* elements, bool down);
template <class T>
Permutation radix_grade(uint64_t l, uint64_t h, const T* elements, bool down);
template <class T>
std::optional<Permutation> counting_grade(uint64_t l, const T* elements, bool down);

// The elements of a view in the order of their grade, as gathering them by
// it gives them (ties, such as −0 and 0 or two NaNs, in their order of
// input): a store of the view's kind, sorted without a permutation. None for
// mixed stores, and for complex ones that hold a −0 or NaN part or a float
// infinity or NaN. Looks once per block, like the drivers.
std::optional<Storage> sort_store_typed(const TypedView& v, bool down);
// Its two roads past the comparison sort of small counts: the LSD radix over
// the values, and the count of each value (none for 64-bit and float stores,
// and where the range is too wide for it).
template <class T>
Buf<T> radix_sorted(uint64_t l, const T* elements, bool down);
template <class T>
std::optional<Buf<T>> counting_sorted(uint64_t l, const T* elements, bool down);
// The road of float stores from 2^15 values where the processor has no vector
// sort of floats and a sample of the values does not repeat: a radix split
// of the floats' keys. Any count; empty when told to stop.
Buf<double> float_radix_sorted(uint64_t l, const double* elements, bool down);

}  // namespace kavrel
