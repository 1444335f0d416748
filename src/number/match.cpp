#include "number/match.hpp"

#include <cmath>
#include <cstring>

#include "array/keys.hpp"
#include "base/stack.hpp"
#include "number/compare.hpp"

namespace kavrel {

namespace {

// Integer stores under the match: a sentinel element is the non-finite float
// it stands for, so it is alike only to the same sentinel of another flagged
// store (any two NaNs alike), never to the plain integer of the same bits.
bool integer_views_match(const TypedView& a, const TypedView& b) {
  bool fa = a.kind == StorageKind::I64Sentinel, fb = b.kind == StorageKind::I64Sentinel;
  if (!fa && !fb) return integer_views_equal(a, b);
  if (a.count != b.count) return false;
  return visit_integer_view(a, [&](const auto* x) {
    return visit_integer_view(b, [&](const auto* y) {
      for (size_t i = 0; i < a.count; i++) {
        int64_t p = int64_t(x[i]), q = int64_t(y[i]);
        bool sp = fa && is_sentinel_value(p), sq = fb && is_sentinel_value(q);
        if (sp != sq) return false;
        if (sp) {
          bool nan_p = p != I64_MAX && p != I64_MIN, nan_q = q != I64_MAX && q != I64_MIN;
          if (nan_p != nan_q || (!nan_p && p != q)) return false;
        } else if (p != q) {
          return false;
        }
      }
      return true;
    });
  });
}

bool floats_match(const double* x, const double* y, size_t n) {
  for (size_t i = 0; i < n; i++) {
    double p = x[i], q = y[i];
    if (std::isnan(p) && std::isnan(q)) continue;
    if (!tolerantly_equal_f64(p, q)) return false;
  }
  return true;
}

// The per-axis maps from left positions to right positions of two keyed
// arrays of equal dimensions; none when some key has no partner.
std::optional<std::vector<std::vector<uint64_t>>> key_maps(const Array& a, const Array& b) {
  const AxisInfo* ia = a.axis_info();
  const AxisInfo* ib = b.axis_info();
  std::vector<std::vector<uint64_t>> maps(a.rank());
  for (size_t ax = 0; ax < a.rank(); ax++) {
    const AxisKeys* ka = ia && !ia->keys.empty() ? ia->keys[ax].get() : nullptr;
    const AxisKeys* kb = ib && !ib->keys.empty() ? ib->keys[ax].get() : nullptr;
    if (!ka && !kb) {
      maps[ax].resize(a.dims()[ax]);
      for (uint64_t i = 0; i < a.dims()[ax]; i++) maps[ax][i] = i;
      continue;
    }
    if (!ka || !kb) return std::nullopt;
    for (const std::optional<uint64_t>& p : axis_keys_map_positions(*kb, ka->keys)) {
      if (!p) return std::nullopt;
      maps[ax].push_back(*p);
    }
  }
  return maps;
}

bool has_keys(const Array& a) {
  const AxisInfo* i = a.axis_info();
  return i && !i->keys.empty();
}

Result<bool> arrays_match(const Array& a, const Array& b, const MatchContext& ctx) {
  if (a.dims() != b.dims()) return false;
  std::optional<std::vector<std::vector<uint64_t>>> maps;
  bool keyed = has_keys(a) || has_keys(b);
  if (keyed) {
    maps = key_maps(a, b);
    if (!maps) return false;
  }
  const Storage& sa = a.store();
  const Storage& sb = b.store();
  if (sa.size() == 0) return values_match(storage_fill_item(sa), storage_fill_item(sb), ctx);
  if (!keyed) {
    TypedView va = storage_kind(sa), vb = storage_kind(sb);
    if (kind_is_integer(va.kind) && kind_is_integer(vb.kind)) return integer_views_match(va, vb);
    if (va.kind == StorageKind::Float && vb.kind == StorageKind::Float)
      return va.count == vb.count && floats_match(va.as<double>(), vb.as<double>(), va.count);
    if (va.kind == StorageKind::Character && vb.kind == StorageKind::Character)
      return va.count == vb.count && std::memcmp(va.data, vb.data, va.count * sizeof(char32_t)) == 0;
  }
  KV_CHECK(sa.size() == sb.size(), "arrays of equal dimensions with different counts");
  const Dims& dims = a.dims();
  std::vector<uint64_t> coord(dims.size(), 0);  // the left position's coordinates, row-major
  for (size_t i = 0; i < sa.size(); i++) {
    size_t j = i;
    if (keyed) {
      j = 0;
      for (size_t ax = 0; ax < dims.size(); ax++) j = j * dims[ax] + (*maps)[ax][coord[ax]];
      for (size_t ax = dims.size(); ax-- > 0;) {
        if (++coord[ax] < dims[ax]) break;
        coord[ax] = 0;
      }
    }
    if (!TRY(values_match(item_at(sa, i), item_at(sb, j), ctx))) return false;
  }
  return true;
}

}  // namespace

Result<bool> values_match(const Item& a, const Item& b, const MatchContext& ctx) {
  if (ctx.poll) TRY(ctx.poll(ctx.state, ctx.span));
  ItemGroup g = item_group(a);
  if (g != item_group(b)) return false;
  switch (g) {
    case ItemGroup::Number: {
      if (a.is(Tag::Float) && b.is(Tag::Float) && std::isnan(a.as_f64()) && std::isnan(b.as_f64())) return true;
      MsgResult<bool> r = number_compare(a, b);
      if (!r) return std::unexpected(make_error(ctx.span, ErrorCode::Domain, r.error()));
      return *r;
    }
    case ItemGroup::Char: return a.as_char() == b.as_char();
    case ItemGroup::Function: return function_values_match(a.as_function(), b.as_function(), ctx);
    case ItemGroup::Operator:
      if (&a.as_operator() == &b.as_operator()) return true;
      return operator_values_match(a.as_operator(), b.as_operator(), ctx);
    case ItemGroup::Array: return with_stack_guard([&] { return arrays_match(a.as_array(), b.as_array(), ctx); });
    case ItemGroup::None: break;
  }
  internal_fault("match of no item");
}

namespace {

Result<bool> match_items(const Item& a, const Item& b, const void* state) {
  return values_match(a, b, *static_cast<const MatchContext*>(state));
}

}  // namespace

Result<bool> function_values_match(const FunctionValue& a, const FunctionValue& b, const MatchContext& ctx) {
  return function_values_alike(a, b, ItemsAlike{&match_items, &ctx});
}

Result<bool> operator_values_match(const OperatorValue& a, const OperatorValue& b, const MatchContext& ctx) {
  return operator_values_alike(a, b, ItemsAlike{&match_items, &ctx});
}

}  // namespace kavrel
