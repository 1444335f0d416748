#include "number/match.hpp"

#include <cmath>
#include <cstring>

#include "array/keys.hpp"
#include "array/packed_texts.hpp"
#include "base/stack.hpp"
#include "number/compare.hpp"
#include "number/complex_rules.hpp"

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

// Elements a block at a time: a block whose bits are the same on both sides
// is settled at once where `settled` says so (the block unread where
// `settled` needs nothing), and any other by `alike` element by element; a
// look for an interrupt or deadline after each block.
template <class T, class Settled, class Alike>
Result<bool> blocks_alike(const T* x, const T* y, size_t n, const MatchContext& ctx, Settled settled, Alike alike) {
  constexpr size_t BLOCK = 1024;
  for (size_t first = 0; first < n; first += BLOCK) {
    const size_t m = std::min(BLOCK, n - first);
    const T* p = x + first;
    const T* q = y + first;
    if (!((p == q || std::memcmp(p, q, m * sizeof(T)) == 0) && settled(p, m))) {
      // Branch-free, so that a block of tolerantly equal floats runs on the vector units.
      bool all = true;
      for (size_t i = 0; i < m; i++) all &= alike(p[i], q[i]);
      if (!all) return false;
    }
    if (ctx.poll && (first / BLOCK + 1) % (POLL_BLOCK_ELEMENTS / BLOCK) == 0) TRY(ctx.poll(ctx.state, ctx.span));
  }
  return true;
}

// Floats of the same bits match (two NaNs of one pattern among them).
Result<bool> floats_match(const double* x, const double* y, size_t n, const MatchContext& ctx) {
  if (x == y) return true;
  return blocks_alike(
      x, y, n, ctx, [](const double*, size_t) { return true; },
      [](double p, double q) { return (p != p && q != q) | tolerantly_equal_f64(p, q); });
}

// Complex numbers of the same bits match unless one has a NaN part and is
// no float NaN: such a number matches nothing, itself included.
Result<bool> complexes_match(const Complex* x, const Complex* y, size_t n, const MatchContext& ctx) {
  return blocks_alike(
      x, y, n, ctx,
      [](const Complex* p, size_t m) {
        // Most blocks hold no NaN: the parts as one run of floats, on the vector units.
        const double* parts = &p[0].re;
        bool nan = false;
        for (size_t k = 0; k < 2 * m; k++) nan |= parts[k] != parts[k];
        if (!nan) return true;
        for (size_t i = 0; i < m; i++)
          if (!complex_element_matches_itself(p[i])) return false;
        return true;
      },
      complex_elements_match);
}

// Two packed lists of texts, row by row: equal UTF-8 bytes are equal code points.
Result<bool> packed_texts_match(const PackedTexts& a, const PackedTexts& b, const MatchContext& ctx) {
  if (&a == &b) return true;
  if (a.size() != b.size()) return false;
  size_t pb = 0, rb = 0, done = 0;
  for (const PackedTexts::Part& part : a.parts)
    for (size_t r = 0; r < part.rows.size(); r++) {
      while (rb == b.parts[pb].rows.size()) pb++, rb = 0;
      const PackedTexts::Part& other = b.parts[pb];
      const uint32_t ra = part.rows[r], ro = other.rows[rb++];
      const std::string_view ta = ra ? part.text(ra - 1) : std::string_view(), to = ro ? other.text(ro - 1) : std::string_view();
      if (!same_text(ta, to)) return false;
      if (ctx.poll && ++done % POLL_BLOCK_ELEMENTS == 0) TRY(ctx.poll(ctx.state, ctx.span));
    }
  return true;
}

// A Boolean store read as the bytes 0 and 1 it holds, which match those integers.
TypedView integer_reading(TypedView v) {
  if (v.kind == StorageKind::Boolean) v.kind = StorageKind::U8;
  return v;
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
    // Before any typed view: a packed list's would make its items.
    if (const PackedTexts* ta = sa.packed_texts())
      if (const PackedTexts* tb = sb.packed_texts()) return packed_texts_match(*ta, *tb, ctx);
  }
  if (!keyed && !sa.is_mixed() && !sb.is_mixed()) {
    const TypedView va = integer_reading(storage_kind(sa)), vb = integer_reading(storage_kind(sb));
    KV_CHECK(va.count == vb.count, "arrays of equal dimensions with different counts");
    if (kind_is_integer(va.kind) && kind_is_integer(vb.kind)) return &sa == &sb || integer_views_match(va, vb);
    if (va.kind == StorageKind::Float && vb.kind == StorageKind::Float)
      return floats_match(va.as<double>(), vb.as<double>(), va.count, ctx);
    if (va.kind == StorageKind::Complex && vb.kind == StorageKind::Complex)
      return complexes_match(va.as<Complex>(), vb.as<Complex>(), va.count, ctx);
    if (va.kind == StorageKind::Character && vb.kind == StorageKind::Character)
      return va.data == vb.data || std::memcmp(va.data, vb.data, va.count * sizeof(char32_t)) == 0;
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
