/*
 * Builds the function and operator records and settles their closure levels. A maker that wraps
 * functions, operands or an axis combines the levels of those parts and stores the result in the
 * new record, so asking a function for its level is one field read. A part must therefore have its
 * final level before it is wrapped, since a later change to it is not passed up. Bound operator
 * nodes differ: they store no level, and operator_closure_level gathers it from their chain on
 * demand.
 */
#include "array/function_value.hpp"

#include "symbols/enums.hpp"

namespace kavrel {

// A payload holds no values, so it needs no deferred release.
void ref_destroy(SystemPayload* p) noexcept { delete p; }

namespace {

// Fields outside the chosen kind keep their defaults. Primitive, system and name values also keep
// the default closure level, as their makers set none.
Ref<FunctionValue> of_kind(FunctionKind k) {
  Ref<FunctionValue> f = make_ref<FunctionValue>();
  f->kind = k;
  return f;
}

}  // namespace

Ref<FunctionValue> FunctionValue::make_primitive(PrimitiveCode code) {
  Ref<FunctionValue> f = of_kind(FunctionKind::Primitive);
  f->primitive = code;
  return f;
}

Ref<FunctionValue> FunctionValue::shared_primitive(PrimitiveCode code) {
  // Made once and never freed: the table holds a count of each for good.
  static FunctionValue* const* const table = [] {
    // The trailing parentheses null every slot, so a code without a listed primitive is found as
    // null below. The slot is id * 16 + variant: id 3 with variant 2 lands in slot 50.
    auto* t = new FunctionValue*[64 * 16]();
#define KV_PRIMITIVE(constant, id, variant, ...) \
  t[(id) * 16 + (variant)] = FunctionValue::make_primitive(prim::constant).release();
#include "symbols/primitive_list.inc"
#undef KV_PRIMITIVE
    return t;
  }();
  // The slot depends on id and variant alone. If the code grew by another field, two different
  // codes could share one slot, so the build stops here first.
  static_assert(sizeof(PrimitiveCode) == 2);
  // Both bounds are tested before the table is read. A variant of 16 would otherwise land in the
  // next id's slots. Codes outside the table or without an entry get a value of their own.
  FunctionValue* f = code.id < 64 && code.variant < 16 ? table[code.id * 16 + code.variant] : nullptr;
  return f ? Ref<FunctionValue>::share(f) : make_primitive(code);
}

Ref<FunctionValue> FunctionValue::make_system(SystemCallable callable) {
  Ref<FunctionValue> f = of_kind(FunctionKind::System);
  f->system = std::move(callable);
  return f;
}

Ref<FunctionValue> FunctionValue::make_name(Text name) {
  Ref<FunctionValue> f = of_kind(FunctionKind::Name);
  f->name = std::move(name);
  return f;
}

Ref<FunctionValue> FunctionValue::make_glyph_fold(FoldForm form, Ref<FunctionValue> operand) {
  Ref<FunctionValue> f = of_kind(FunctionKind::GlyphFold);
  f->fold = form;
  // The level is read before the move, because the moved-from reference no longer holds the
  // operand. The other makers keep the same order.
  f->closure_level = function_closure_level(*operand);
  f->f = std::move(operand);
  return f;
}

Ref<FunctionValue> FunctionValue::make_inverse(Ref<FunctionValue> fn) {
  Ref<FunctionValue> f = of_kind(FunctionKind::Inverse);
  f->closure_level = function_closure_level(*fn);
  f->f = std::move(fn);
  return f;
}

Ref<FunctionValue> FunctionValue::make_axis(Ref<FunctionValue> fn, Item axis) {
  Ref<FunctionValue> f = of_kind(FunctionKind::Axis);
  f->closure_level = closure_max(function_closure_level(*fn), item_closure_level(axis));
  f->f = std::move(fn);
  f->axis = std::move(axis);
  return f;
}

// The level comes from the caller, as there are no parts here to derive it from. The definition,
// captured frame and module fields are left at their defaults.
Ref<FunctionValue> FunctionValue::make_dfn(uint64_t first, ClosureLevel level, uint64_t second) {
  Ref<FunctionValue> f = of_kind(FunctionKind::Dfn);
  f->id_first = first;
  f->closure_level = level;
  f->id_second = second;
  return f;
}

Ref<FunctionValue> FunctionValue::make_derived_defined(uint64_t first, std::optional<uint64_t> optional,
                                                       uint64_t second, Operand left, Operand right) {
  Ref<FunctionValue> f = of_kind(FunctionKind::DerivedDefined);
  f->id_first = first;
  f->id_optional = optional;
  f->id_second = second;
  // An absent right operand adds only the default level, so the one-operand form needs no case of
  // its own.
  f->closure_level = closure_max(operand_closure_level(left), operand_closure_level(right));
  f->left = std::move(left);
  f->right = std::move(right);
  return f;
}

Ref<FunctionValue> FunctionValue::make_derived_monadic(OperatorIdentity op, Operand operand) {
  Ref<FunctionValue> f = of_kind(FunctionKind::DerivedMonadic);
  f->op = op;
  f->closure_level = operand_closure_level(operand);
  f->left = std::move(operand);
  return f;
}

Ref<FunctionValue> FunctionValue::make_derived_dyadic(OperatorIdentity op, Operand left, Operand right) {
  Ref<FunctionValue> f = of_kind(FunctionKind::DerivedDyadic);
  f->op = op;
  f->closure_level = closure_max(operand_closure_level(left), operand_closure_level(right));
  f->left = std::move(left);
  f->right = std::move(right);
  return f;
}

Ref<FunctionValue> FunctionValue::make_fork(Ref<FunctionValue> f, Ref<FunctionValue> g, Ref<FunctionValue> h) {
  Ref<FunctionValue> r = of_kind(FunctionKind::Fork);
  // All three functions are dereferenced here, so none may be null.
  r->closure_level =
      closure_max(function_closure_level(*f), closure_max(function_closure_level(*g), function_closure_level(*h)));
  r->f = std::move(f);
  r->g = std::move(g);
  r->h = std::move(h);
  return r;
}

Ref<OperatorValue> OperatorValue::make_defined(uint64_t first, ClosureLevel level, uint64_t second,
                                               SourceSpan definition) {
  Ref<OperatorValue> o = make_ref<OperatorValue>();
  o->kind = OperatorNodeKind::Defined;
  o->id_first = first;
  o->closure_level = level;
  o->id_second = second;
  o->definition = std::move(definition);
  return o;
}

Ref<OperatorValue> OperatorValue::make_builtin(OperatorIdentity op) {
  Ref<OperatorValue> o = make_ref<OperatorValue>();
  o->kind = OperatorNodeKind::Builtin;
  o->op = op;
  return o;
}

Ref<OperatorValue> OperatorValue::make_bound(Ref<OperatorValue> earlier, Operand operand) {
  // operator_closure_level follows this link without testing it, so a null one must not get into a
  // chain.
  KV_CHECK(earlier, "bound operand without an operator");
  Ref<OperatorValue> o = make_ref<OperatorValue>();
  o->kind = OperatorNodeKind::Bound;
  // The newest operand sits at the head. Binding A and then B to operator D gives the chain B, A,
  // D.
  o->earlier = std::move(earlier);
  o->operand = std::move(operand);
  return o;
}

// The order of the tests matters: as_item faults on an absent operand or a function, so it is
// reached only when both are ruled out.
ClosureLevel operand_closure_level(const Operand& o) {
  if (o.is_absent()) return ClosureLevel();
  if (o.is_function()) return function_closure_level(o.as_function());
  return item_closure_level(o.as_item());
}

ClosureLevel function_closure_level(const FunctionValue& f) { return f.closure_level; }

ClosureLevel operator_closure_level(const OperatorValue& o) {
  switch (o.kind) {
    case OperatorNodeKind::Defined: return o.closure_level;
    case OperatorNodeKind::Builtin: return ClosureLevel();
    case OperatorNodeKind::Bound: break;
  }
  // Walk the chain rather than recurse down its length.
  ClosureLevel level;
  const OperatorValue* node = &o;
  while (node->kind == OperatorNodeKind::Bound) {
    level = closure_max(level, operand_closure_level(node->operand));
    node = node->earlier.get();
  }
  // The walk ends at the operator the operands were bound to. Only a defined one adds a level of
  // its own.
  return closure_max(level, node->kind == OperatorNodeKind::Defined ? node->closure_level : ClosureLevel());
}

}  // namespace kavrel
