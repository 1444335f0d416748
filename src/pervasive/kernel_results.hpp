// Between the kernels' plain element vectors and the value model: result
// vectors become arrays (kept at the kernel's width, or narrowed), and
// operands are presented at the width or type a kernel wants.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <type_traits>

#include "array/array.hpp"
#include "array/storage.hpp"
#include "base/core.hpp"
#include "pervasive/pervasive.hpp"

namespace kavrel {

// Result builders: the array of the dimensions around the vector, or the
// failed mark when the constructor refuses. Integer stores are plain.
KernelResult array_from_byte_results(Dims dims, Buf<uint8_t> v);
KernelResult array_from_u8_results(Dims dims, Buf<uint8_t> v);
KernelResult array_from_i16_results(Dims dims, Buf<int16_t> v);
KernelResult array_from_i32_results(Dims dims, Buf<int32_t> v);
KernelResult array_from_i64_results(Dims dims, Buf<int64_t> v);
KernelResult array_from_f64_results(Dims dims, Buf<double> v);
// Complex results; a float array, in the same allocation, when every
// imaginary part is zero (−0 included, NaN not).
KernelResult array_from_complex_results(Dims dims, Buf<Complex> v);

// The integer builder of W's width.
template <class W>
KernelResult array_from_integer_results(Dims dims, Buf<W> v) {
  if constexpr (std::is_same_v<W, uint8_t>) return array_from_u8_results(std::move(dims), std::move(v));
  else if constexpr (std::is_same_v<W, int16_t>) return array_from_i16_results(std::move(dims), std::move(v));
  else if constexpr (std::is_same_v<W, int32_t>) return array_from_i32_results(std::move(dims), std::move(v));
  else return array_from_i64_results(std::move(dims), std::move(v));
}

// The same at the narrowest integer width that holds every value (8-bit
// unsigned for an empty vector; never Boolean).
KernelResult array_from_u8_results_narrowed(Dims dims, Buf<uint8_t> v);
KernelResult array_from_i16_results_narrowed(Dims dims, Buf<int16_t> v);
KernelResult array_from_i32_results_narrowed(Dims dims, Buf<int32_t> v);
KernelResult array_from_i64_results_narrowed(Dims dims, Buf<int64_t> v);

// Whether a float is NaN or an infinity, looking once a block: true too
// when told to stop, so that a caller that screens by it declines.
bool any_non_finite(std::span<const double> xs);

// The narrowest width for values in min..max.
IntegerWidth narrowest_width(int64_t min, int64_t max) noexcept;

// A converted sequence: the source elements borrowed, or an owned vector.
// A borrowed one lives no longer than the value it points into.
template <class T>
class Converted {
 public:
  static Converted borrowed(const T* p, size_t n) { return Converted(p, n, Buf<T>()); }
  static Converted owned(Buf<T> b) {
    const T* p = b.data();
    size_t n = b.size();
    return Converted(p, n, std::move(b));
  }
  std::span<const T> span() const noexcept { return {data_, count_}; }
  const T* data() const noexcept { return data_; }
  size_t size() const noexcept { return count_; }

 private:
  Converted(const T* p, size_t n, Buf<T> b) : data_(p), count_(n), owned_(std::move(b)) {}
  const T* data_;
  size_t count_;
  Buf<T> owned_;
};

// An integer store's elements: width code, first element, count. Boolean
// stores are width 0; a sentinel store is width 3, codes included.
struct IntegerView {
  IntegerWidth width;
  const void* data;
  size_t count;
};

Converted<uint8_t> storage_as_u8(const IntegerView& v);
Converted<int16_t> storage_as_i16(const IntegerView& v);
Converted<int32_t> storage_as_i32(const IntegerView& v);
Converted<int64_t> storage_as_i64(const IntegerView& v);

// Bytes (8-bit unsigned or Boolean) zero-extended into a new vector.
Buf<int64_t> bytes_widen_i64(std::span<const uint8_t> b);

// Any value as floats or complex pairs; none (not numeric) for complex (as
// floats), character and mixed stores, rationals, characters and the rest.
std::optional<Converted<double>> values_as_f64(const Item& value);
std::optional<Converted<Complex>> values_as_complex(const Item& value);

}  // namespace kavrel
