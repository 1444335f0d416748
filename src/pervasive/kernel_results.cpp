/*
 * Turns the element vectors that kernels produce into array items, and presents stored values to
 * kernels at the type they ask for. On the way out, the builders end in built or filled: a small
 * result is written into the array's own block, a larger vector is moved into a store, and
 * dimensions that don't match the element count fail. Complex and narrowed results are scanned
 * first to choose their storage. On the way in, data already of the wanted type is borrowed and
 * the rest converted. Long loops poll for a stop through KernelBlocks, and its effect differs:
 * scans before building fail, while conversions zero their tail.
 */
#include "pervasive/kernel_results.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "execution/control.hpp"

namespace kavrel {

// False too when the checked count comes back empty, so dimensions without a usable count are
// refused like a mismatch.
static bool counts(const Dims& dims, size_t n) {
  const auto count = element_count_checked(dims);
  return count && *count == n;
}

// A result of at most BLOCK_ELEMENT_BYTES is written into its array's block,
// so that it is one allocation; fill(dst) writes its n elements.
template <class T, class Fill>
static KernelResult filled(Dims dims, StorageKind kind, size_t n, Fill fill) {
  // Checked before anything is allocated: fill writes n elements, so the shape has to account for
  // n. The dimensions are moved away below and can't be checked later.
  if (!counts(dims, n)) return KernelResult::failed();
  T* dst = nullptr;
  Item made = array_item_to_fill(Shape(std::move(dims)), kind, n, dst);
  fill(dst);
  return KernelResult::of(std::move(made));
}

// The store is made in the array's call, so that it is built where it
// stays rather than moved down through each layer. A small vector is copied
// into the block (a borrowed one always is: its memory is the caller's).
template <class T, class Make>
static KernelResult built(Dims dims, Buf<T>& v, StorageKind kind, Make make) {
  if (elements_fit_block(v.size(), sizeof(T)))
    return filled<T>(std::move(dims), kind, v.size(), [&](T* dst) { std::memcpy(dst, v.data(), v.size() * sizeof(T)); });
  if (!counts(dims, v.size())) return KernelResult::failed();
  // From here the store takes the vector's memory over, and an array must not rest on memory the
  // caller owns.
  KV_CHECK(!v.is_borrowed(), "a borrowed result vector beyond the block");
  return KernelResult::of(array_item_with_shape(Shape(std::move(dims)), make(std::move(v))));
}

template <class W>
static constexpr StorageKind integer_kind() {
  // Relies on the integer storage kinds having the same numbers as the width codes; renumbering
  // one enum alone would mislabel stores.
  return StorageKind(uint8_t(width_of<W>()));
}

template <class W>
static KernelResult built_integers(Dims dims, Buf<W>& v) {
  return built(std::move(dims), v, integer_kind<W>(), [](Buf<W> b) { return Storage::integers(std::move(b)); });
}

KernelResult array_from_byte_results(Dims dims, Buf<uint8_t> v) {
  return built(std::move(dims), v, StorageKind::Boolean, Storage::booleans);
}
KernelResult array_from_u8_results(Dims dims, Buf<uint8_t> v) { return built_integers(std::move(dims), v); }
KernelResult array_from_i16_results(Dims dims, Buf<int16_t> v) { return built_integers(std::move(dims), v); }
KernelResult array_from_i32_results(Dims dims, Buf<int32_t> v) { return built_integers(std::move(dims), v); }
KernelResult array_from_i64_results(Dims dims, Buf<int64_t> v) { return built_integers(std::move(dims), v); }
KernelResult array_from_f64_results(Dims dims, Buf<double> v) {
  return built(std::move(dims), v, StorageKind::Float, Storage::floats);
}

// A long vector is read and moved a block at a time, looking after each: a
// stop fails.
KernelResult array_from_complex_results(Dims dims, Buf<Complex> v) {
  const size_t n = v.size();
  const Complex* c = v.data();
  KernelBlocks looks;
  size_t i = 0;
  // i counts the leading elements with a zero imaginary part. It equals first only while the
  // blocks before were zero throughout, so the scan ends at the first other value.
  for (size_t first = 0; first < n && i == first; first += POLL_BLOCK_ELEMENTS) {
    const size_t end = std::min<size_t>(n, first + POLL_BLOCK_ELEMENTS);
    while (i < end && c[i].im == 0.0) ++i;
    if (looks.stop_after(i - first + (i < end))) return KernelResult::failed();
  }
  if (i < n) return built(std::move(dims), v, StorageKind::Complex, Storage::complexes);
  // Judged at the size of a double: the reals may fit the block where the pairs wouldn't. Source
  // and destination are separate here, so plain order is enough.
  if (elements_fit_block(n, sizeof(double))) {
    return filled<double>(std::move(dims), StorageKind::Float, n, [&](double* d) {
      for (size_t k = 0; k < n; ++k) d[k] = c[k].re;
    });
  }
  // The reals to the front, read through doubles only: each block of eight
  // is read whole before it is written, as its writes overlap its reads.
  Buf<double> f = std::move(v).reinterpret<double>();
  double* d = f.data();
  // Counted in groups of eight elements. The group at k = 8 reads d[16] to d[30] and writes d[8]
  // to d[15], so ascending groups never overwrite a real still to be read.
  const bool moved = looks.each_block(n / 8, [&](uint64_t first, uint64_t end) {
    for (uint64_t k = 8 * first; k < 8 * end; k += 8) {
      double block[8];
      for (size_t j = 0; j < 8; ++j) block[j] = d[2 * (k + j)];
      for (size_t j = 0; j < 8; ++j) d[k + j] = block[j];
    }
  });
  if (!moved) return KernelResult::failed();
  // The last n % 8 reals: with n = 19, k runs over 16, 17 and 18, and d[16] takes d[32]. Rising k
  // keeps each write at or below its read.
  for (size_t k = n / 8 * 8; k < n; ++k) d[k] = d[2 * k];
  // The buffer still spans two doubles per element; without the cut its size would not match the
  // dimensions.
  f.truncate(n);
  return built(std::move(dims), f, StorageKind::Float, Storage::floats);
}

bool any_non_finite(std::span<const double> xs) {
  KernelBlocks looks;
  for (size_t first = 0; first < xs.size(); first += POLL_BLOCK_ELEMENTS) {
    const size_t end = std::min<size_t>(xs.size(), first + POLL_BLOCK_ELEMENTS);
    bool finite = true;
    for (size_t i = first; i < end; ++i) finite &= bool(std::isfinite(xs[i]));
    if (!finite || looks.stop_after(end - first)) return true;
  }
  return false;
}

IntegerWidth narrowest_width(int64_t min, int64_t max) noexcept {
  // Tests run from narrow to wide, so the first that holds is the smallest: 0..255 gives U8,
  // -1..255 gives I16, and 0..40000 gives I32, as 40000 exceeds 32767.
  if (min > max || (min >= 0 && max <= 255)) return IntegerWidth::U8;  // empty, or bytes
  if (min >= INT16_MIN && max <= INT16_MAX) return IntegerWidth::I16;
  if (min >= INT32_MIN && max <= INT32_MAX) return IntegerWidth::I32;
  return IntegerWidth::I64;
}

// as(x) of each element. Told to stop, it zeroes what it has not written,
// so that a kernel after it reads only defined values until its own look
// stops it.
template <class To, class From, class As>
static Buf<To> converted(std::span<const From> v, As as) {
  Buf<To> out(v.size());
  To* dst = out.grow(v.size());
  const From* src = v.data();
  KernelBlocks looks;
  // Moves on only when a block is complete, so the zero fill below starts right after the last
  // whole block.
  uint64_t done = 0;
  if (!looks.each_block(v.size(), [&](uint64_t first, uint64_t end) {
        for (uint64_t i = first; i < end; ++i) dst[i] = as(src[i]);
        done = end;
      }))
    std::fill(dst + done, dst + v.size(), To{});
  return out;
}

// Keeps the low bits: the caller only narrows values that fit.
template <class To, class From>
static Buf<To> cut(std::span<const From> v) {
  return converted<To>(v, [](From x) { return To(x); });
}

template <class T>
static KernelResult narrowed(Dims dims, Buf<T> v) {
  // Starting crossed, the bounds stay so for an empty vector, and narrowest_width then answers U8.
  // The values 3 and 300 give I16.
  int64_t lo = std::numeric_limits<int64_t>::max(), hi = std::numeric_limits<int64_t>::min();
  const T* p = v.data();
  KernelBlocks looks;
  if (!looks.each_block(v.size(), [&](uint64_t first, uint64_t end) {
        int64_t l = lo, h = hi;
        for (uint64_t i = first; i < end; ++i) {
          l = std::min<int64_t>(l, p[i]);
          h = std::max<int64_t>(h, p[i]);
        }
        lo = l, hi = h;
      }))
    return KernelResult::failed();
  // Builds the result at width W, which the bounds have shown to hold every value, so the casts
  // below lose nothing.
  auto at = [&]<class W>() -> KernelResult {
    if constexpr (std::is_same_v<W, T>) {
      return built_integers(std::move(dims), v);
    } else if (elements_fit_block(v.size(), sizeof(W))) {
      return filled<W>(std::move(dims), integer_kind<W>(), v.size(), [&](W* dst) {
        for (size_t i = 0; i < v.size(); ++i) dst[i] = W(p[i]);
      });
    } else {
      Buf<W> w = cut<W, T>(v.span());
      return built_integers(std::move(dims), w);
    }
  };
  switch (narrowest_width(lo, hi)) {
    case IntegerWidth::U8: return at.template operator()<uint8_t>();
    case IntegerWidth::I16: return at.template operator()<int16_t>();
    case IntegerWidth::I32: return at.template operator()<int32_t>();
    case IntegerWidth::I64: break;
  }
  return at.template operator()<int64_t>();
}

KernelResult array_from_u8_results_narrowed(Dims dims, Buf<uint8_t> v) { return narrowed(std::move(dims), std::move(v)); }
KernelResult array_from_i16_results_narrowed(Dims dims, Buf<int16_t> v) { return narrowed(std::move(dims), std::move(v)); }
KernelResult array_from_i32_results_narrowed(Dims dims, Buf<int32_t> v) { return narrowed(std::move(dims), std::move(v)); }
KernelResult array_from_i64_results_narrowed(Dims dims, Buf<int64_t> v) { return narrowed(std::move(dims), std::move(v)); }

// 8-bit elements are unsigned, the wider ones signed; a cast between them
// zero- or sign-extends, or keeps the low bits.
template <class To>
static Converted<To> integer_view_as(const IntegerView& v) {
  auto conv = [&]<class From>() -> Converted<To> {
    // The view's data has no type of its own: the width alone decides how the bytes are read.
    const From* p = static_cast<const From*>(v.data);
    if constexpr (std::is_same_v<From, To>) return Converted<To>::borrowed(p, v.count);
    else return Converted<To>::owned(cut<To, From>(std::span<const From>(p, v.count)));
  };
  switch (v.width) {
    case IntegerWidth::U8: return conv.template operator()<uint8_t>();
    case IntegerWidth::I16: return conv.template operator()<int16_t>();
    case IntegerWidth::I32: return conv.template operator()<int32_t>();
    case IntegerWidth::I64: break;
  }
  return conv.template operator()<int64_t>();
}

Converted<uint8_t> storage_as_u8(const IntegerView& v) { return integer_view_as<uint8_t>(v); }
Converted<int16_t> storage_as_i16(const IntegerView& v) { return integer_view_as<int16_t>(v); }
Converted<int32_t> storage_as_i32(const IntegerView& v) { return integer_view_as<int32_t>(v); }
Converted<int64_t> storage_as_i64(const IntegerView& v) { return integer_view_as<int64_t>(v); }

Buf<int64_t> bytes_widen_i64(std::span<const uint8_t> b) { return cut<int64_t, uint8_t>(b); }

// Branch-free: the codes are chosen by a select over the converted value.
static Buf<double> sentinels_as_f64(std::span<const int64_t> v) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  return converted<double>(v, [](int64_t e) {
    const double x = double(e);
    // The two extremes are tested first, so they become infinities whatever is_sentinel_value says
    // of them; other sentinels become NaN.
    return e == I64_MAX ? inf : e == I64_MIN ? -inf : is_sentinel_value(e) ? nan : x;
  });
}

template <class Out, class Make>
static std::optional<Buf<Out>> numeric_view_as(const TypedView& tv, Make make) {
  using K = StorageKind;
  return visit_view(tv, [&]<class T, K k>(std::span<const T> s, std::integral_constant<K, k>) -> std::optional<Buf<Out>> {
    if constexpr (k == K::I64Sentinel) {
      // Sentinel codes must be resolved before make sees the elements, or it would convert them as
      // ordinary integers. f dies on return, so make's result must own its elements.
      Buf<double> f = sentinels_as_f64(s);
      if constexpr (std::is_same_v<Out, double>) return f;
      else return make(std::span<const double>(f.data(), f.size()));
    } else if constexpr (k == K::U8 || k == K::I16 || k == K::I32 || k == K::I64 || k == K::Boolean || k == K::Float) {
      return make(s);
    } else {
      return std::nullopt;
    }
  });
}

std::optional<Converted<double>> values_as_f64(const Item& value) {
  SliceOf f = value_as_f64_slice(value);
  // An item with a float slice is lent out without a copy; a null slice leads to conversion, which
  // may still find nothing numeric.
  if (f.data) return Converted<double>::borrowed(static_cast<const double*>(f.data), f.count);
  auto b = numeric_view_as<double>(value_typed_view_b(value), []<class T>(std::span<const T> s) {
    return cut<double, T>(s);
  });
  if (!b) return std::nullopt;
  return Converted<double>::owned(std::move(*b));
}

std::optional<Converted<Complex>> values_as_complex(const Item& value) {
  SliceOf c = value_as_complex_slice(value);
  if (c.data) return Converted<Complex>::borrowed(static_cast<const Complex*>(c.data), c.count);
  auto b = numeric_view_as<Complex>(value_typed_view_b(value), []<class T>(std::span<const T> s) {
    // Integers pass through double, so 7 becomes the pair 7.0, 0.0, and 64-bit values beyond 2^53
    // may be rounded.
    return converted<Complex>(s, [](T x) { return Complex{double(x), 0.0}; });
  });
  if (!b) return std::nullopt;
  return Converted<Complex>::owned(std::move(*b));
}

}  // namespace kavrel
