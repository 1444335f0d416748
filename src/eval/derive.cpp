/*
 * Turns operators and their operands into function nodes that are ready to be called. An operator
 * value is split into its parts and made into a raw node; derive_function then checks the operand
 * count, applies the operator's row of a table to each operand, runs the row's finishing step if
 * there is one, and last fills in the closure level and the late-bound flag. Those two fields are
 * computed from the same fields of the operands, so functions are built from the inside out. The
 * rest makes constant functions and inverses, converts operands, and inspects finished function
 * trees.
 */
#include "eval/derive.hpp"

#include "array/array.hpp"
#include "display/labels.hpp"
#include "eval/fail.hpp"
#include "number/convert.hpp"
#include "symbols/enums.hpp"

namespace kavrel {

namespace {

constexpr const char* INVALID_OPERANDS = "invalid operator operands";

// Array operands become constant functions where an operator wants a function.
void constant_if_array(Operand& o) {
  // A function or an absent operand stays as it is.
  if (o.is_item()) o = Operand::function(constant_function(o.as_item()));
}

// Fold and Superscript count as taking one operand whatever operator_is_monadic says of them.
// derive_function and the operator entry points below all decide the operand count by this test.
bool one_operand(OperatorKind k) {
  return k == OperatorKind::Fold || k == OperatorKind::Superscript || operator_is_monadic(k);
}

ClosureLevel operand_level(const Operand& o) {
  if (o.is_absent()) return ClosureLevel();
  // The stored level is read, not computed again, so a function operand must have been finished
  // before it is used here.
  if (o.is_function()) return o.as_function().closure_level;
  return item_closure_level(o.as_item());
}

bool operand_late(const Operand& o) { return o.is_function() && o.as_function().has_late_bound; }

// Sets both summary fields from scratch, so running it twice on a node does no harm. A name is
// late bound by itself, and one late operand makes the whole node late, which carries the flag up
// through nested functions. Dfns and functions derived from defined operators start from their
// captured frame, so that field must be set before this runs.
void finish_node(FunctionValue& f) {
  ClosureLevel level;
  bool late = f.kind == FunctionKind::Name;
  if (f.kind == FunctionKind::Dfn || f.kind == FunctionKind::DerivedDefined) level = f.captured_frame;
  visit_function_operands(f, [&](const Operand& o) {
    level = closure_max(level, operand_level(o));
    late = late || operand_late(o);
  });
  f.closure_level = level;
  f.has_late_bound = late;
}

}  // namespace

Result<size_t> agenda_index(const Item& index, size_t n, const SourceSpan& span) {
  Item v = index;
  if (v.is(Tag::Array)) {
    // Only a rank 0 array is opened; a vector of one number is a rank error.
    if (value_rank(v) != 0) return fail(span, ErrorCode::Rank, "agenda index must be a unit");
    v = value_ravel_item(v, 0);
  }
  if (!v.is_number()) return fail(span, ErrorCode::Domain, "agenda index must be numeric");
  KindResult<int64_t> i = item_to_integer(v);
  if (!i) return fail(span, i.error(), "index must be an integer");
  // Negative indices count from the end: with n = 3, -1 becomes 2 and -3 becomes 0, while -4
  // becomes -1 and fails the range test, as 3 does.
  const int64_t k = *i < 0 ? *i + int64_t(n) : *i;
  if (k < 0 || k >= int64_t(n)) return fail(span, ErrorCode::Index, "index is outside the array");
  return size_t(k);
}

namespace {

// Rewrites the right operand so that each case is a function: the options f and 5 become f and 5⍨.
// A caller can then pick a case without asking what kind of item it is. The right operand must
// already be an item.
Result<void> check_agenda(FunctionValue& f, const SourceSpan& span) {
  const Item& options = f.right.as_item();
  if (!options.is(Tag::Array) || value_rank(options) != 1)
    return fail(span, ErrorCode::Rank, "agenda needs a vector of functions");
  const size_t n = value_count(options);
  if (n == 0) return fail(span, ErrorCode::Domain, "agenda needs a nonempty vector of functions");
  std::vector<Item> fns;
  fns.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    Item it = value_ravel_item(options, i);
    fns.push_back(it.is(Tag::Function) ? std::move(it) : Item::function(constant_function(std::move(it))));
  }
  auto made = array_from_items({n}, std::move(fns));
  if (!made) return fail(span, made.error(), "invalid agenda options");
  // options refers into f.right, so it must not be read after this assignment; n was copied out
  // earlier.
  f.right = Operand::item(std::move(*made));
  // A constant index must name one of the cases.
  if (f.left.is_item()) TRY(agenda_index(f.left.as_item(), n, span));
  return {};
}

// The operands' policies and the rest of deriving, by operator kind.

Result<Ref<FunctionValue>> derive_fold(Ref<FunctionValue> node, const SourceSpan& span) {
  FunctionValue& f = *node;
  if (!f.left.is_function())
    return fail(span, ErrorCode::Domain, "reduce and scan need a function operand. Replicate with #");
  // The fold node takes the place of the derived one and shares its operand.
  return FunctionValue::make_glyph_fold(f.op.fold, Ref<FunctionValue>::share(&f.left.as_function()));
}

Result<Ref<FunctionValue>> derive_superscript(Ref<FunctionValue> node, const SourceSpan& span) {
  FunctionValue& f = *node;
  if (f.op.mode != uint8_t(OperatorCode::Super::Integer) || !f.left.is_function())
    return fail(span, ErrorCode::Domain, "ᵀ transposes an array, not a function");
  Ref<FunctionValue> operand = Ref<FunctionValue>::share(&f.left.as_function());
  // The exponent -1 means the inverse and goes through inverse_function. Another integer, say 3,
  // becomes a Power node with f on the left and the item 3 on the right.
  if (f.op.word == -1) return inverse_function(operand, span);
  Ref<FunctionValue> power =
      FunctionValue::make_derived_dyadic(builtin_operator(OperatorKind::Power), Operand::function(std::move(operand)),
                                         Operand::item(Item::integer(f.op.word)));
  finish_node(*power);
  return power;
}

Result<Ref<FunctionValue>> derive_axis(Ref<FunctionValue> node, const SourceSpan&) {
  // The left operand must be a function and the right one an item by now, since both are read as
  // such without a test.
  const FunctionValue& f = *node;
  return FunctionValue::make_axis(Ref<FunctionValue>::share(&f.left.as_function()), f.right.as_item());
}

Result<Ref<FunctionValue>> derive_agenda(Ref<FunctionValue> node, const SourceSpan& span) {
  TRY(check_agenda(*node, span));
  return node;
}

// What deriving does with an operand: KEEP it, make an array a CONSTant
// function, or refuse anything but an ARRAY.
enum class Take : uint8_t { KEEP, CONST, ARRAY };
using Finish = Result<Ref<FunctionValue>> (*)(Ref<FunctionValue> node, const SourceSpan& span);
constexpr Finish NONE = nullptr;

struct Derivation {
  Take left, right;
  Finish finish;  // none: the node as it stands
};

// derive_node indexes this table with the numeric value of the operator kind, so the list must run
// in the order of that enum. Of each list entry only the last three arguments are used: the two
// operand policies and the finishing step.
constexpr Derivation DERIVATIONS[] = {
#define KV_OPERATOR(kind, glyph, name, aliases, right, left, apply, inverse, take_left, take_right, finish) \
  {Take::take_left, Take::take_right, finish},
#include "symbols/operator_list.inc"
#undef KV_OPERATOR
};

Result<void> take_operand(Operand& o, Take take, const SourceSpan& span) {
  switch (take) {
    case Take::KEEP: return {};
    case Take::CONST: constant_if_array(o); return {};
    case Take::ARRAY:
      // An absent operand is refused here as well as a function.
      if (!o.is_item()) return fail(span, ErrorCode::Domain, INVALID_OPERANDS);
      return {};
  }
  return {};
}

Result<Ref<FunctionValue>> derive_node(Ref<FunctionValue> node, const SourceSpan& span) {
  // The row lives in the constant table, not in the node, so it stays valid after the node is
  // moved. Operands are settled before the finishing step, which reads them in their final form.
  const Derivation& d = DERIVATIONS[uint8_t(node->op.kind)];
  TRY(take_operand(node->left, d.left, span));
  TRY(take_operand(node->right, d.right, span));
  if (d.finish) return d.finish(std::move(node), span);
  return node;
}

}  // namespace

Ref<FunctionValue> constant_function(Item a) {
  // The constant is a Commute node whose operand is an array instead of a function. It is built
  // without derive_function, so it cannot fail, but finish_node has to be called by hand.
  Ref<FunctionValue> f =
      FunctionValue::make_derived_monadic(builtin_operator(OperatorKind::Commute), Operand::item(std::move(a)));
  finish_node(*f);
  return f;
}

Result<Ref<FunctionValue>> derive_function(Ref<FunctionValue> node, const SourceSpan& span) {
  KV_CHECK(node, "no node to derive");
  Ref<FunctionValue> made;
  const bool derived = node->kind == FunctionKind::DerivedMonadic || node->kind == FunctionKind::DerivedDyadic;
  // True when the node's form and the operator disagree. Fold with two operands compares true with
  // true and is refused; a two-operand operator with one operand compares false with false and is
  // refused too.
  if (derived && (node->kind == FunctionKind::DerivedDyadic) == one_operand(node->op.kind))
    return fail(span, ErrorCode::Domain,
                node->kind == FunctionKind::DerivedDyadic ? INVALID_OPERANDS : "operator needs a function operand");
  if (derived)
    made = TRY(derive_node(std::move(node), span));
  else
    made = std::move(node);
  // Comes last because deriving may have replaced the node or changed its operands.
  finish_node(*made);
  return made;
}

Result<Ref<FunctionValue>> inverse_function(const Ref<FunctionValue>& f, const SourceSpan& span) {
  // Inverting twice gives back the original function instead of nesting another node.
  if (f->kind == FunctionKind::Inverse) return f->f;
  // An inverse pair holds a function and its inverse, so swapping the operands is enough: the pair
  // g, h becomes h, g.
  if (f->kind == FunctionKind::DerivedDyadic && f->op.kind == OperatorKind::InversePair)
    return derive_function(FunctionValue::make_derived_dyadic(f->op, f->right, f->left), span);
  return derive_function(FunctionValue::make_inverse(f), span);
}

Result<Ref<FunctionValue>> function_from_operand(const Operand& operand, const SourceSpan&) {
  KV_CHECK(!operand.is_absent(), "an absent operand made a function");
  if (operand.is_function()) return Ref<FunctionValue>::share(&operand.as_function());
  return constant_function(operand.as_item());
}

Outcome operand_to_outcome(const Operand& operand) {
  KV_CHECK(!operand.is_absent(), "an absent operand made an outcome");
  if (operand.is_function()) return Ref<FunctionValue>::share(&operand.as_function());
  return operand.as_item();
}

Operand operand_from_outcome(Outcome o) {
  if (auto* f = std::get_if<Ref<FunctionValue>>(&o)) return Operand::function(std::move(*f));
  KV_CHECK(outcome_is_value(o), "an operand that is neither a value nor a function");
  return Operand::item(std::move(std::get<Item>(o)));
}

// Searches the function's tree for a fixed list of primitives without calling anything. The flag
// says whether the function would get two arguments, and each operator passes on the valence its
// operand would be called with. Names, system functions and dfns answer false without being looked
// into.
bool drops_items(const FunctionValue& f, bool dyadic) {
  auto fn_drops = [](const Operand& o, bool d) { return o.is_function() && drops_items(o.as_function(), d); };
  switch (f.kind) {
    case FunctionKind::Primitive: {
      // Take counts with one argument or two; the primitives in the list below count only with
      // two.
      if (f.primitive == prim::take) return true;
      for (PrimitiveCode d : {prim::squad, prim::reshape, prim::enclose, prim::nest, prim::pick, prim::drop,
                              prim::replicate, prim::transpose, prim::windows})
        if (f.primitive == d) return dyadic;
      return false;
    }
    case FunctionKind::System:
    case FunctionKind::Name:
    case FunctionKind::Dfn:
    case FunctionKind::DerivedDefined: return false;
    case FunctionKind::GlyphFold: {
      const FunctionValue& g = *f.f;
      // A fold calls its operand between two items, hence the dyadic question. Right and left
      // return one of the two and lose the other, so they count here although they are not in the
      // list above.
      const bool same = g.kind == FunctionKind::Primitive && (g.primitive == prim::right || g.primitive == prim::left);
      return drops_items(g, true) || same;
    }
    case FunctionKind::Inverse:
    case FunctionKind::Axis: return drops_items(*f.f, dyadic);
    case FunctionKind::DerivedMonadic:
      if (f.op.kind == OperatorKind::Each) return fn_drops(f.left, dyadic);
      // f⍨ gives f two arguments even when called with one, as Y f Y.
      if (f.op.kind == OperatorKind::Commute) return fn_drops(f.left, true);
      break;
    case FunctionKind::DerivedDyadic: {
      const bool lf = f.left.is_function(), rf = f.right.is_function();
      switch (f.op.kind) {
        case OperatorKind::Atop:
          // The left function gets only the result of the right one, so it is asked as monadic;
          // the right one gets the call's own arguments.
          if (lf && rf) return fn_drops(f.left, false) || fn_drops(f.right, dyadic);
          break;
        case OperatorKind::Over:
          // The reverse of Atop: the right function prepares each argument alone, and the left one
          // gets as many as the call has.
          if (lf && rf) return fn_drops(f.left, dyadic) || fn_drops(f.right, false);
          break;
        case OperatorKind::Before:
        case OperatorKind::After:
          // With exactly one function, the array operand serves as its other argument, so the
          // function is called dyadically. Two functions go on to the general test below.
          if (lf != rf) return fn_drops(lf ? f.left : f.right, true);
          break;
        case OperatorKind::Rank:
        case OperatorKind::Power:
          if (lf && !rf) return fn_drops(f.left, dyadic);
          break;
        case OperatorKind::InversePair: return false;
        default: break;
      }
      break;
    }
    case FunctionKind::Fork:
      // The outer functions f and h get the call's arguments, and g joins their two results.
      return drops_items(*f.f, dyadic) || drops_items(*f.g, true) || drops_items(*f.h, dyadic);
  }
  // Reached by the operator cases that broke out above. The valence of their operands is not
  // worked out, so one that qualifies either way is enough.
  for (const Operand& o : function_operands(f))
    if (fn_drops(o, false) || fn_drops(o, true)) return true;
  return false;
}

Result<Ref<FunctionValue>> derive_from_operator(const OperatorValue& op, Operand left, const SourceSpan& span) {
  const OperatorValue* node = &op;
  Operand right;
  // A bound operator holds its right operand and the operator it was bound to. One level is
  // opened, and a second is a broken invariant.
  if (node->kind == OperatorNodeKind::Bound) {
    right = node->operand;
    node = node->earlier.get();
    KV_CHECK(node && node->kind != OperatorNodeKind::Bound, "an operator bound twice");
  }
  if (node->kind == OperatorNodeKind::Defined) {
    Ref<FunctionValue> f = FunctionValue::make_derived_defined(reinterpret_cast<uint64_t>(node->dfn.get()),
                                                               node->closure_level, node->id_second,
                                                               std::move(left), std::move(right));
    // These fields must be set before derive_function, which reads captured_frame for the closure
    // level.
    f->dfn = node->dfn;
    f->captured_frame = node->closure_level;
    f->module_scope = node->module_scope;
    f->module = node->module;
    return derive_function(std::move(f), span);
  }
  // A right operand given to a one-operand operator still makes a dyadic node, which
  // derive_function then refuses.
  if (right.is_absent() && one_operand(node->op.kind))
    return derive_function(FunctionValue::make_derived_monadic(node->op, std::move(left)), span);
  return derive_function(FunctionValue::make_derived_dyadic(node->op, std::move(left), std::move(right)), span);
}

Result<Ref<FunctionValue>> derive_from_operator_value(const Ref<OperatorValue>& op, Operand left, Operand right,
                                                      const SourceSpan& span) {
  const bool bound = op->kind == OperatorNodeKind::Bound;
  // A bound operator counts as not dyadic, because its right operand is already filled: it is
  // accepted without a further one and refused with one.
  const bool dyadic = op->kind == OperatorNodeKind::Defined ? op->dfn && op->dfn->operand_count == 2
                      : op->kind == OperatorNodeKind::Builtin ? !one_operand(op->op.kind)
                                                              : false;
  if (right.is_absent()) {
    if (dyadic) return fail(span, ErrorCode::Domain, "this operator takes two operands");
    return derive_from_operator(*op, std::move(left), span);
  }
  if (bound || !dyadic) return fail(span, ErrorCode::Domain, "this operator takes one operand");
  // The temporary bound operator lets both paths share derive_from_operator, which copies the
  // operand out before this reference ends.
  Ref<OperatorValue> with_right = OperatorValue::make_bound(op, std::move(right));
  return derive_from_operator(*with_right, std::move(left), span);
}

bool rank_fits_primitive(PrimitiveCode code, uint64_t rank) noexcept {
  const std::optional<MonadicInfo>& m = primitive_metadata(code).monadic;
  // Cells of rank 1 are served under rank 1 or 2 but not 0. A primitive with no monadic form gives
  // false.
  return m && m->cellwise && rank >= m->rank;
}

Result<Ref<FunctionValue>> inverse_or_commuted_inverse(const Ref<FunctionValue>& f, bool commuted,
                                                       const SourceSpan& span) {
  if (!commuted) return inverse_function(f, span);
  // f⍨ is built first and then inverted as a whole, since the inverse of f alone would answer a
  // different question.
  Ref<FunctionValue> swapped =
      TRY(derive_function(
          FunctionValue::make_derived_monadic(builtin_operator(OperatorKind::Commute), Operand::function(f)), span));
  return inverse_function(swapped, span);
}

}  // namespace kavrel
