// Stores converted to vectors of counts or of 64-bit integers.
#include "number/fixed.hpp"

#include <cmath>

#include "number/convert.hpp"
#include "number/float_bounds.hpp"

namespace kavrel {

namespace {

constexpr double TWO_64 = 18446744073709551616.0;

// Per element a plain code keeps the loops free of error values.
enum class Fail : uint8_t { None, Domain, Limit };

std::unexpected<ErrorKind> fail_kind(Fail f) {
  return kind_error(f == Fail::Limit ? ErrorCode::Limit : ErrorCode::Domain);
}

// A target: its element, whether negatives are refused, and its range as an
// exclusive float bound and an inclusive integer bound.
struct CountTarget {
  using Element = uint64_t;
  static constexpr bool is_unsigned = true;
  static constexpr double upper = TWO_64;
  static constexpr uint64_t max = UINT64_MAX;
  static KindResult<Element> item(const Item& it) { return item_to_count(it); }
};
struct IntegerTarget {
  using Element = int64_t;
  static constexpr bool is_unsigned = false;
  static constexpr double upper = TWO_63;
  static constexpr uint64_t max = INT64_MAX;
  static KindResult<Element> item(const Item& it) { return item_to_integer(it); }
};

// Rule F: whole within the tolerance, then within the target's range.
// NaN and the infinities fail the tolerance test, so they are never Limit.
template <class P>
inline Fail tolerant_integer_rule(double x, typename P::Element& out) {
  double r = std::round(x);
  double tol = std::max(std::fabs(x), std::fabs(r)) * COMPARISON_TOLERANCE;
  if (!(std::fabs(x - r) <= tol)) return Fail::Domain;
  if constexpr (P::is_unsigned) {
    if (!(r >= 0)) return Fail::Domain;
    if (!(r < P::upper)) return Fail::Limit;
  } else {
    if (!(r >= -TWO_63 && r < TWO_63)) return Fail::Limit;
  }
  out = static_cast<typename P::Element>(r);
  return Fail::None;
}

template <class P, class S>
inline Fail integer_rule(S v, typename P::Element& out) {
  if constexpr (P::is_unsigned) {
    if (v < 0) return Fail::Domain;
    if (static_cast<uint64_t>(v) > P::max) return Fail::Limit;
  }
  out = static_cast<typename P::Element>(v);
  return Fail::None;
}

// Blocks of eight with a scalar tail: -O2's cheap vectoriser takes a loop
// whose trip count it knows, so the block body becomes vector code.
template <class T, class S>
inline void convert_copy(T* o, const S* s, size_t n) {
  size_t i = 0;
  for (; i + 8 <= n; i += 8)
    for (size_t k = 0; k < 8; k++) o[i + k] = static_cast<T>(s[i + k]);
  for (; i < n; i++) o[i] = static_cast<T>(s[i]);
}

template <class P>
KindResult<Buf<typename P::Element>> view_to_vector(const TypedView& view) {
  using T = typename P::Element;
  using Out = KindResult<Buf<T>>;
  if (view.kind == StorageKind::Character) return std::unexpected(ErrorKind(ErrorCode::Domain));
  return visit_view(view, [](auto src, auto kind_tag) -> Out {
    using S = typename decltype(src)::element_type;
    constexpr StorageKind K = decltype(kind_tag)::value;
    size_t n = src.size();
    Buf<T> out(n);
    T* o = out.grow(n);
    // Runs every element through `rule`, stopping at the first failure.
    auto checked = [&](auto&& rule) -> Out {
      for (size_t i = 0; i < n; i++) {
        Fail f = rule(src[i], o[i]);
        if (f != Fail::None) return fail_kind(f);
      }
      return std::move(out);
    };
    if constexpr (K == StorageKind::U8 || K == StorageKind::Boolean) {
      convert_copy(o, src.data(), n);
      return out;
    } else if constexpr (K == StorageKind::I16 || K == StorageKind::I32 || K == StorageKind::I64) {
      if constexpr (!P::is_unsigned) {
        convert_copy(o, src.data(), n);
        return out;
      } else {
        return checked([](S v, T& to) { return integer_rule<P>(v, to); });
      }
    } else if constexpr (K == StorageKind::I64Sentinel) {
      return checked([](int64_t v, T& to) { return is_sentinel_value(v) ? Fail::Domain : integer_rule<P>(v, to); });
    } else if constexpr (K == StorageKind::Float) {
      return checked([](double x, T& to) { return tolerant_integer_rule<P>(x, to); });
    } else if constexpr (K == StorageKind::Complex) {
      // A NaN imaginary part is not 0; −0 is.
      return checked([](Complex c, T& to) { return c.im == 0 ? tolerant_integer_rule<P>(c.re, to) : Fail::Domain; });
    } else if constexpr (K == StorageKind::Mixed) {
      for (size_t i = 0; i < n; i++) {
        const Item& it = src[i];
        if (!it.is_number()) return std::unexpected(ErrorKind(ErrorCode::Domain));
        auto v = P::item(it);
        if (!v) return std::unexpected(std::move(v).error());
        o[i] = *v;
      }
      return out;
    } else {
      return std::unexpected(ErrorKind(ErrorCode::Domain));
    }
  });
}

}  // namespace

KindResult<Buf<uint64_t>> view_to_count_vector(const TypedView& v) { return view_to_vector<CountTarget>(v); }
KindResult<Buf<int64_t>> view_to_i64_vector(const TypedView& v) { return view_to_vector<IntegerTarget>(v); }

}  // namespace kavrel
