/*
 * Replaces the late-bound names inside a function value by the functions that their text gives
 * now. resolve_late_bound walks the tree: a Name node has its one statement evaluated, another
 * flagged node is rebuilt from its resolved parts, and a node without the flag is returned as it
 * is. One cache serves the whole walk, so a node already resolved in it is not evaluated anew. The
 * level grows with each step down and each name followed, which bounds names that lead back to
 * themselves.
 */
#include "eval/late_bound.hpp"

#include <fmt/format.h>

#include "display/labels.hpp"
#include "eval/derive.hpp"
#include "eval/fail.hpp"
#include "syntax/parser.hpp"
#include "syntax/source.hpp"

namespace kavrel {

namespace {

// The rebuilt tree's span: the unresolved node's source as a "<call>" text.
SourceSpan rebuild_span(const FunctionValue& f) {
  std::string text = function_to_source(f);
  // The length is read before the move, which leaves the text unspecified.
  const uint64_t n = text.size();
  return SourceSpan{source_new_owned("<call>", std::move(text)), 0, n};
}

// A part held directly (not as an operand) one level down.
Result<Ref<FunctionValue>> resolve_fn(Session& s, const Ref<FunctionValue>& g, LateBoundCache& cache, uint64_t level) {
  return resolve_late_bound(s, g, cache, level + 1);
}

// The node rebuilt with resolved parts; the other fields stay.
Result<Ref<FunctionValue>> rebuild(Session& s, const FunctionValue& f, LateBoundCache& cache, uint64_t level) {
  Ref<FunctionValue> node;
  switch (f.kind) {
    case FunctionKind::GlyphFold:
      node = FunctionValue::make_glyph_fold(f.fold, TRY(resolve_fn(s, f.f, cache, level)));
      break;
    case FunctionKind::Inverse: node = FunctionValue::make_inverse(TRY(resolve_fn(s, f.f, cache, level))); break;
    case FunctionKind::Axis: node = FunctionValue::make_axis(TRY(resolve_fn(s, f.f, cache, level)), f.axis); break;
    case FunctionKind::DerivedDefined: {
      Operand l = TRY(resolve_operand(s, f.left, cache, level));
      Operand r = TRY(resolve_operand(s, f.right, cache, level));
      node = FunctionValue::make_derived_defined(f.id_first, f.id_optional, f.id_second, std::move(l), std::move(r));
      // The constructor takes only the ids and operands, so the body, its captured frame and its
      // module are carried over here.
      node->dfn = f.dfn;
      node->captured_frame = f.captured_frame;
      node->module_scope = f.module_scope;
      node->module = f.module;
      break;
    }
    case FunctionKind::DerivedMonadic:
      node = FunctionValue::make_derived_monadic(f.op, TRY(resolve_operand(s, f.left, cache, level)));
      break;
    case FunctionKind::DerivedDyadic: {
      Operand l = TRY(resolve_operand(s, f.left, cache, level));
      Operand r = TRY(resolve_operand(s, f.right, cache, level));
      node = FunctionValue::make_derived_dyadic(f.op, std::move(l), std::move(r));
      break;
    }
    case FunctionKind::Fork: {
      Ref<FunctionValue> a = TRY(resolve_fn(s, f.f, cache, level));
      Ref<FunctionValue> b = TRY(resolve_fn(s, f.g, cache, level));
      Ref<FunctionValue> c = TRY(resolve_fn(s, f.h, cache, level));
      node = FunctionValue::make_fork(std::move(a), std::move(b), std::move(c));
      break;
    }
    // A Name node doesn't come this way: resolve_late_bound evaluates it instead of rebuilding it.
    default: internal_fault("a late-bound flag on a node without parts");
  }
  return derive_function(std::move(node), rebuild_span(f));
}

// The text evaluated at the top level, whatever frame the caller runs in.
Result<Ref<FunctionValue>> evaluate_text(Session& s, const FunctionValue& f) {
  KV_CHECK(f.statements && f.statements->size() == 1, "a late-bound node without its one statement");
  const std::optional<size_t> saved = s.current_frame;
  s.current_frame.reset();
  Result<StatementOutcome> r = eval_statement(s, f.statements->front());
  // Restored before the error is looked at, so a failing statement leaves the caller's frame
  // current too.
  s.current_frame = saved;
  if (!r) return std::unexpected(std::move(r.error()));
  return expect_function(std::move(r->outcome), f.late_span);
}

}  // namespace

Result<Operand> resolve_operand(Session& s, const Operand& o, LateBoundCache& cache, uint64_t level) {
  if (!o.is_function()) return o;
  return Operand::function(TRY(resolve_late_bound(s, Ref<FunctionValue>::share(&o.as_function()), cache, level + 1)));
}

Result<Ref<FunctionValue>> resolve_late_bound(Session& s, const Ref<FunctionValue>& f, LateBoundCache& cache,
                                              uint64_t level) {
  if (!f->has_late_bound) return f;
  if (auto it = cache.find(f.get()); it != cache.end()) return it->second.second;
  Ref<FunctionValue> resolved;
  if (f->kind == FunctionKind::Name) {
    TRY(s.control.check_interrupt(f->late_span));
    // Tested only where a name is about to be evaluated. From level 0, a name that keeps yielding
    // itself fails with LIMIT once the level reaches 128.
    if (level >= LATE_BOUND_LIMIT)
      return fail(f->late_span, ErrorCode::Limit,
                  fmt::format("late-bound function resolution exceeds {} levels", LATE_BOUND_LIMIT));
    Ref<FunctionValue> named = TRY(evaluate_text(s, *f));
    // The text may give a function that is itself late-bound, so its value is resolved in turn.
    resolved = TRY(resolve_late_bound(s, named, cache, level + 1));
  } else {
    resolved = TRY(rebuild(s, *f, cache, level));
  }
  // Stored only after success. Holding f beside the result keeps its address from being reused by
  // another node while the cache lives.
  cache.emplace(f.get(), std::make_pair(f, resolved));
  return resolved;
}

}  // namespace kavrel
