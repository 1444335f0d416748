#include "array/match.hpp"

#include <cmath>

#include "array/keys.hpp"
#include "base/stack.hpp"
#include "number/compare.hpp"

namespace kavrel {

namespace {

enum class Group : uint8_t { Number, Char, Array, Function, Operator, None };

Group group_of(const Item& it) {
  if (it.is_number()) return Group::Number;
  switch (it.tag()) {
    case Tag::Char: return Group::Char;
    case Tag::Array: return Group::Array;
    case Tag::Function: return Group::Function;
    case Tag::Operator: return Group::Operator;
    default: return Group::None;
  }
}

template <class F>
decltype(auto) visit_integers(const TypedView& v, F&& f) {
  switch (v.kind) {
    case StorageKind::U8: return f(v.as<uint8_t>());
    case StorageKind::I16: return f(v.as<int16_t>());
    case StorageKind::I32: return f(v.as<int32_t>());
    case StorageKind::I64:
    case StorageKind::I64Sentinel: return f(v.as<int64_t>());
    default: break;
  }
  internal_fault("integer view of another kind");
}

// Integer stores under the match: a sentinel element is the non-finite float
// it stands for, so it is alike only to the same sentinel of another flagged
// store (any two NaNs alike), never to the plain integer of the same bits.
bool integer_views_match(const TypedView& a, const TypedView& b) {
  bool fa = a.kind == StorageKind::I64Sentinel, fb = b.kind == StorageKind::I64Sentinel;
  if (!fa && !fb) return integer_views_equal(a, b);
  if (a.count != b.count) return false;
  return visit_integers(a, [&](const auto* x) {
    return visit_integers(b, [&](const auto* y) {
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
  Group g = group_of(a);
  if (g != group_of(b)) return false;
  switch (g) {
    case Group::Number: {
      if (a.is(Tag::Float) && b.is(Tag::Float) && std::isnan(a.as_f64()) && std::isnan(b.as_f64())) return true;
      MsgResult<bool> r = number_compare(a, b);
      if (!r) return std::unexpected(make_error(ctx.span, ErrorCode::Domain, r.error()));
      return *r;
    }
    case Group::Char: return a.as_char() == b.as_char();
    case Group::Function: return function_values_match(a.as_function(), b.as_function(), ctx);
    case Group::Operator:
      if (&a.as_operator() == &b.as_operator()) return true;
      return operator_values_match(a.as_operator(), b.as_operator(), ctx);
    case Group::Array: return with_stack_guard([&] { return arrays_match(a.as_array(), b.as_array(), ctx); });
    case Group::None: break;
  }
  internal_fault("match of no item");
}

bool integer_views_equal(const TypedView& a, const TypedView& b) {
  if (a.count != b.count) return false;
  StorageKind ka = a.kind == StorageKind::I64Sentinel ? StorageKind::I64 : a.kind;
  StorageKind kb = b.kind == StorageKind::I64Sentinel ? StorageKind::I64 : b.kind;
  if (ka == kb && ka != StorageKind::I64) return std::memcmp(a.data, b.data, a.count * kind_info(ka).size) == 0;
  return visit_integers(a, [&](const auto* x) {
    return visit_integers(b, [&](const auto* y) {
      for (size_t i = 0; i < a.count; i++)
        if (int64_t(x[i]) != int64_t(y[i])) return false;
      return true;
    });
  });
}

namespace {

bool numbers_equal(const Item& a, const Item& b) {
  if (a.tag() != b.tag()) return false;
  switch (a.tag()) {
    case Tag::Boolean: return a.as_bool() == b.as_bool();
    case Tag::Integer: return a.as_int() == b.as_int();
    case Tag::Float: return a.as_f64() == b.as_f64();
    case Tag::Rational: return a.as_rational() == b.as_rational();
    case Tag::Complex: {
      Complex x = a.as_complex(), y = b.as_complex();
      return x.re == y.re && x.im == y.im;
    }
    default: break;
  }
  return false;
}

bool renderers_equal(const Ref<FunctionValue>& a, const Ref<FunctionValue>& b) {
  if (!a || !b) return !a && !b;
  return function_values_equal(*a, *b);
}

template <class T>
bool buffers_equal(const Storage& a, const Storage& b) {
  const Buf<T>& x = a.elems<T>();
  const Buf<T>& y = b.elems<T>();
  if (x.size() != y.size()) return false;
  for (size_t i = 0; i < x.size(); i++)
    if (!(x[i] == y[i])) return false;
  return true;
}

bool stores_equal(const Storage& a, const Storage& b) {
  bool same_variant = a.variant() == b.variant() &&
                      (a.variant() != StoreVariant::Integer || a.sentinels() == b.sentinels());
  if (same_variant) {
    switch (a.variant()) {
      case StoreVariant::Boolean: return buffers_equal<uint8_t>(a, b);
      case StoreVariant::Integer: return integer_views_equal(storage_kind(a), storage_kind(b));
      case StoreVariant::Float: return buffers_equal<double>(a, b);
      case StoreVariant::Complex: {
        const Buf<Complex>& x = a.elems<Complex>();
        const Buf<Complex>& y = b.elems<Complex>();
        if (x.size() != y.size()) return false;
        for (size_t i = 0; i < x.size(); i++)
          if (!(x[i].re == y[i].re && x[i].im == y[i].im)) return false;
        return true;
      }
      case StoreVariant::Character: return buffers_equal<char32_t>(a, b);
      case StoreVariant::Mixed: {
        const std::vector<Item>& x = a.items();
        const std::vector<Item>& y = b.items();
        if (x.size() != y.size()) return false;
        if (x.empty()) return items_equal(storage_fill_item(a), storage_fill_item(b));
        for (size_t i = 0; i < x.size(); i++)
          if (!items_equal(x[i], y[i])) return false;
        return true;
      }
    }
  }
  if (a.size() != b.size()) return false;
  if (a.size() == 0) return items_equal(storage_fill_item(a), storage_fill_item(b));
  for (size_t i = 0; i < a.size(); i++)
    if (!items_equal(item_at(a, i), item_at(b, i))) return false;
  return true;
}

bool arrays_equal(const Array& a, const Array& b) {
  if (&a == &b) return true;
  if (a.dims() != b.dims()) return false;
  const AxisInfo* ia = a.axis_info();
  const AxisInfo* ib = b.axis_info();
  if (!ia != !ib) return false;
  if (ia) {
    if (ia->keys.size() != ib->keys.size() || !axis_keys_equal(ia->keys, ib->keys, ia->keys.size())) return false;
    if (ia->names.size() != ib->names.size() || !axis_names_equal(ia->names, ib->names, ia->names.size()))
      return false;
    if (!renderers_equal(ia->renderer, ib->renderer)) return false;
  }
  return stores_equal(a.store(), b.store());
}

}  // namespace

bool items_equal(const Item& a, const Item& b) {
  Group g = group_of(a);
  if (g != group_of(b)) return false;
  switch (g) {
    case Group::Number: return numbers_equal(a, b);
    case Group::Char: return a.as_char() == b.as_char();
    case Group::Function: return function_values_equal(a.as_function(), b.as_function());
    case Group::Operator:
      if (&a.as_operator() == &b.as_operator()) return true;
      return operator_values_equal(a.as_operator(), b.as_operator());
    case Group::Array: return with_stack_guard([&] { return arrays_equal(a.as_array(), b.as_array()); });
    case Group::None: break;
  }
  internal_fault("equality of no item");
}

namespace {

// One walk for both relations: a context makes it the match, none the exact
// equality (which never fails).
Result<bool> items_alike(const Item& a, const Item& b, const MatchContext* ctx) {
  if (ctx) return values_match(a, b, *ctx);
  return items_equal(a, b);
}

Result<bool> functions_alike(const FunctionValue& a, const FunctionValue& b, const MatchContext* ctx);

Result<bool> function_refs_alike(const Ref<FunctionValue>& a, const Ref<FunctionValue>& b, const MatchContext* ctx) {
  if (!a || !b) return !a && !b;
  return functions_alike(*a, *b, ctx);
}

Result<bool> operands_alike(const Operand& a, const Operand& b, const MatchContext* ctx) {
  if (a.is_absent() || b.is_absent()) return a.is_absent() && b.is_absent();
  if (a.is_function() != b.is_function()) return false;
  if (a.is_function()) return functions_alike(a.as_function(), b.as_function(), ctx);
  return items_alike(a.as_item(), b.as_item(), ctx);
}

bool operator_identities_equal(const OperatorIdentity& a, const OperatorIdentity& b) {
  if (a.kind != b.kind || a.code != b.code) return false;
  if (a.kind == OperatorKind::Fold) return a.fold == b.fold;
  if (a.kind != OperatorKind::Superscript) return true;
  if (a.mode != b.mode) return false;
  return a.mode != uint8_t(OperatorCode::Super::Integer) || a.word == b.word;
}

Result<bool> functions_alike_here(const FunctionValue& a, const FunctionValue& b, const MatchContext* ctx);

Result<bool> functions_alike(const FunctionValue& a, const FunctionValue& b, const MatchContext* ctx) {
  if (&a == &b) return true;
  if (a.kind != b.kind) return false;
  return with_stack_guard([&] { return functions_alike_here(a, b, ctx); });
}

Result<bool> functions_alike_here(const FunctionValue& a, const FunctionValue& b, const MatchContext* ctx) {
  switch (a.kind) {
    case FunctionKind::Primitive:
      return a.primitive.id == b.primitive.id &&
             (!primitive_id_has_variants(a.primitive.id) || a.primitive.variant == b.primitive.variant);
    case FunctionKind::System: return system_callables_equal(a.system, b.system);
    case FunctionKind::Name: return texts_equal(a.name, b.name);
    case FunctionKind::GlyphFold:
      if (a.fold != b.fold) return false;
      return function_refs_alike(a.f, b.f, ctx);
    case FunctionKind::Inverse: return function_refs_alike(a.f, b.f, ctx);
    case FunctionKind::Axis:
      if (!TRY(function_refs_alike(a.f, b.f, ctx))) return false;
      return items_alike(a.axis, b.axis, ctx);
    case FunctionKind::Dfn:
      return a.id_first == b.id_first && a.closure_level == b.closure_level && a.id_second == b.id_second;
    case FunctionKind::DerivedDefined:
      if (a.id_first != b.id_first || a.id_optional != b.id_optional || a.id_second != b.id_second) return false;
      if (!TRY(operands_alike(a.left, b.left, ctx))) return false;
      return operands_alike(a.right, b.right, ctx);
    case FunctionKind::DerivedMonadic:
      if (!operator_identities_equal(a.op, b.op)) return false;
      return operands_alike(a.left, b.left, ctx);
    case FunctionKind::DerivedDyadic:
      if (!operator_identities_equal(a.op, b.op)) return false;
      if (!TRY(operands_alike(a.left, b.left, ctx))) return false;
      return operands_alike(a.right, b.right, ctx);
    case FunctionKind::Fork:
      if (!TRY(function_refs_alike(a.f, b.f, ctx))) return false;
      if (!TRY(function_refs_alike(a.g, b.g, ctx))) return false;
      return function_refs_alike(a.h, b.h, ctx);
  }
  internal_fault("function value of an unknown kind");
}

Result<bool> operators_alike(const OperatorValue& a, const OperatorValue& b, const MatchContext* ctx) {
  if (&a == &b) return true;
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case OperatorNodeKind::Defined:
      return a.id_first == b.id_first && a.closure_level == b.closure_level && a.id_second == b.id_second;
    case OperatorNodeKind::Builtin: return operator_identities_equal(a.op, b.op);
    case OperatorNodeKind::Bound:
      if (!a.earlier || !b.earlier) internal_fault("bound operand without an operator");
      if (!TRY(with_stack_guard([&] { return operators_alike(*a.earlier, *b.earlier, ctx); }))) return false;
      return operands_alike(a.operand, b.operand, ctx);
  }
  internal_fault("operator node of an unknown kind");
}

}  // namespace

Result<bool> function_values_match(const FunctionValue& a, const FunctionValue& b, const MatchContext& ctx) {
  return functions_alike(a, b, &ctx);
}

bool function_values_equal(const FunctionValue& a, const FunctionValue& b) {
  return functions_alike(a, b, nullptr).value();
}

Result<bool> operands_match(const Operand& a, const Operand& b, const MatchContext& ctx) {
  return operands_alike(a, b, &ctx);
}

bool operands_equal(const Operand& a, const Operand& b) { return operands_alike(a, b, nullptr).value(); }

Result<bool> operator_values_match(const OperatorValue& a, const OperatorValue& b, const MatchContext& ctx) {
  return operators_alike(a, b, &ctx);
}

bool operator_values_equal(const OperatorValue& a, const OperatorValue& b) {
  return operators_alike(a, b, nullptr).value();
}

bool system_callables_equal(const SystemCallable& a, const SystemCallable& b) {
  using K = SystemCallable::Kind;
  if (a.name != b.name || a.kind != b.kind) return false;
  const SystemPayload* p = a.payload.get();
  const SystemPayload* q = b.payload.get();
  if (!p || !q) return p == q && a.mode == b.mode;
  switch (a.kind) {
    case K::Regex: return a.mode == b.mode && texts_equal(p->text, q->text);
    case K::Distribution: return a.mode == b.mode && p->variety == q->variety && p->numbers == q->numbers;
    case K::Generator: return a.mode == b.mode && p == q;
    case K::ElementFunction: return texts_equal(p->text, q->text);
    default: return true;
  }
}

}  // namespace kavrel
