#include "pervasive/over_spare.hpp"

#include "symbols/enums.hpp"
#include "pervasive/entry.hpp"
#include "pervasive/float_rules.hpp"
#include "pervasive/kernel.hpp"

namespace kavrel {

namespace {

bool held_once(const Item& v) { return v.is(Tag::Array) && float_store_held_once(v.as_array()); }

// Each element is read before its result is written at its place, so the
// loops over one run need no second buffer; they stop only for an
// interrupt, since none of these rules fails. The other side is a run or a
// scalar of Q, as the float family reads it.
template <class Rule, class Q>
bool write_over(Route route, double* p, const Q* q, bool over_left, size_t n) {
  static_assert(!Rule::fallible);
  KernelBlocks looks;
  const simd::LoopTarget t = simd::loop_target();
  auto each = [&](auto&& loop) {
    return kernel_detail::blocks<Rule, kernel_block<double, Q>>(n, looks, [&](size_t k, size_t m) {
      return simd::on_loop_target(t, [&]() KV_LOOP {
        Fail f = 0;
        loop(p + k, k, m, f);
        return f;
      });
    });
  };
  switch (route) {
    case Route::Zipped:
      if (over_left)
        return each([q](double* o, size_t k, size_t m, Fail& f) {
          for (size_t i = 0; i < m; ++i) o[i] = Rule::apply(o[i], q[k + i], f);
        });
      return each([q](double* o, size_t k, size_t m, Fail& f) {
        for (size_t i = 0; i < m; ++i) o[i] = Rule::apply(q[k + i], o[i], f);
      });
    case Route::ScalarLeft: {  // the scalar on the left, the run given up on the right
      const auto b = kernel_detail::bind_left<Rule>(q[0]);
      return each([&b](double* o, size_t, size_t m, Fail& f) {
        for (size_t i = 0; i < m; ++i) o[i] = b.apply(o[i], f);
      });
    }
    case Route::ScalarRight: {
      const auto b = kernel_detail::bind_right<Rule>(q[0]);
      return each([&b](double* o, size_t, size_t m, Fail& f) {
        for (size_t i = 0; i < m; ++i) o[i] = b.apply(o[i], f);
      });
    }
    default: internal_fault("a route that does not write over its operand");
  }
}

template <class Rule>
KernelResult over(const Item& left, const Item& right, const FrameAgreement& ag, uint8_t spare) {
  const RouteChoice route = agreement_route(ag);
  const size_t n = ag.n;
  // The side written over holds every result position in order.
  bool over_left;
  switch (route.route) {
    case Route::Zipped: over_left = (spare & SPARE_LEFT) && held_once(left); break;
    case Route::ScalarRight: over_left = true; break;
    case Route::ScalarLeft: over_left = false; break;
    default: return KernelResult::not_handled();
  }
  const Item& target = over_left ? left : right;
  if (!(spare & (over_left ? SPARE_LEFT : SPARE_RIGHT)) || !held_once(target)) return KernelResult::not_handled();
  const Array& a = target.as_array();
  if (a.count() != n || a.dims() != ag.dims) return KernelResult::not_handled();
  const TypedView other = value_typed_view(over_left ? right : left);
  if (other.count != (route.route == Route::Zipped ? n : 1) ||
      !(other.kind == StorageKind::Float || plain_integer_kind(other.kind)))
    return KernelResult::not_handled();
  double* p = const_cast<Storage&>(a.store()).elements_to_write<double>();
  const bool written =
      visit_view(other, [&]<class T, StorageKind K>(std::span<const T> q, std::integral_constant<StorageKind, K>) {
        if constexpr (K == StorageKind::Float || plain_integer_kind(K))
          return write_over<Rule>(route.route, p, q.data(), over_left, n);
        else return true;  // declined above
      });
  if (!written) return KernelResult::failed();
  return KernelResult::of(array_item_with_shape(Shape(ag.dims), a.storage()));
}

}  // namespace

KernelResult float_over_spare(PrimitiveCode code, const Item& left, const Item& right, const FrameAgreement& ag,
                              uint8_t spare) {
  // A result that fits its array's block is made there, one allocation as
  // a new array over the spare would be, and writing over a store in its
  // own block would first move its elements out.
  if (!spare || ag.n == 0 || ForcedRoads::skip_special_routes()) return KernelResult::not_handled();
  if (elements_fit_block(ag.n, sizeof(double))) return KernelResult::not_handled();
  if (code == prim::plus) return over<float_rules::Plus>(left, right, ag, spare);
  if (code == prim::minus) return over<float_rules::Minus>(left, right, ag, spare);
  if (code == prim::times) return over<float_rules::Times>(left, right, ag, spare);
  if (code == prim::divide) return over<float_rules::Divide>(left, right, ag, spare);
  if (code == prim::floor) return over<float_rules::Min>(left, right, ag, spare);
  if (code == prim::ceiling) return over<float_rules::Max>(left, right, ag, spare);
  return KernelResult::not_handled();
}

}  // namespace kavrel
