#include "eval/late_bound.hpp"

#include <fmt/format.h>

#include "eval/apply.hpp"
#include "eval/derive.hpp"
#include "syntax/parser.hpp"
#include "syntax/source.hpp"

namespace kavrel {

namespace {

std::unexpected<EvalError> fail(const SourceSpan& span, ErrorKind kind, std::string_view msg) {
  return std::unexpected(make_error(span, kind, msg));
}

// A plain source form of a node for the span of a rebuilt tree; operands are
// parenthesised unless they are single primitives, names or dfns.
void source_form(const FunctionValue& f, std::string& out, uint64_t& budget);

void operand_form(const Operand& o, std::string& out, uint64_t& budget) {
  if (o.is_absent()) return;
  if (!o.is_function()) {
    out += "(…)";
    return;
  }
  const FunctionValue& g = o.as_function();
  const bool bare = g.kind == FunctionKind::Primitive || g.kind == FunctionKind::Name || g.kind == FunctionKind::Dfn;
  if (!bare) out += '(';
  source_form(g, out, budget);
  if (!bare) out += ')';
}

void source_form(const FunctionValue& f, std::string& out, uint64_t& budget) {
  if (budget == 0) {
    out += "…";
    return;
  }
  --budget;
  switch (f.kind) {
    case FunctionKind::Primitive: out += primitive_metadata(f.primitive).glyph; return;
    case FunctionKind::System: out += f.system.name ? f.system.name->text : std::string(); return;
    case FunctionKind::Name: out += f.name ? f.name->text : std::string(); return;
    case FunctionKind::Dfn:
    case FunctionKind::DerivedDefined: {
      if (f.kind == FunctionKind::DerivedDefined) operand_form(f.left, out, budget);
      const SourceSpan& sp = f.dfn->span;
      if (sp.source) out += std::string_view(sp.source->text).substr(sp.start, sp.end - sp.start);
      if (f.kind == FunctionKind::DerivedDefined) operand_form(f.right, out, budget);
      return;
    }
    case FunctionKind::GlyphFold:
      operand_form(Operand::function(f.f), out, budget);
      out += f.fold_codes[0] ? (f.fold_codes[1] ? "⍀" : "\\") : (f.fold_codes[1] ? "⌿" : "/");
      return;
    case FunctionKind::Inverse:
      operand_form(Operand::function(f.f), out, budget);
      out += "⁻¹";
      return;
    case FunctionKind::Axis:
      operand_form(Operand::function(f.f), out, budget);
      out += "⍠(…)";
      return;
    case FunctionKind::DerivedMonadic:
    case FunctionKind::DerivedDyadic:
      operand_form(f.left, out, budget);
      out += operator_metadata(OperatorCode{f.op.kind, f.op.mode}).glyph;
      if (f.kind == FunctionKind::DerivedDyadic) operand_form(f.right, out, budget);
      return;
    case FunctionKind::Fork:
      out += '(';
      for (const Ref<FunctionValue>* g : {&f.f, &f.g, &f.h}) {
        if (g != &f.f) out += ' ';
        operand_form(Operand::function(*g), out, budget);
      }
      out += ')';
      return;
  }
}

SourceSpan rebuild_span(const FunctionValue& f) {
  std::string text;
  uint64_t budget = 1000;
  source_form(f, text, budget);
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
      node = FunctionValue::make_glyph_fold(f.fold_codes[0], f.fold_codes[1], TRY(resolve_fn(s, f.f, cache, level)));
      break;
    case FunctionKind::Inverse: node = FunctionValue::make_inverse(TRY(resolve_fn(s, f.f, cache, level))); break;
    case FunctionKind::Axis: node = FunctionValue::make_axis(TRY(resolve_fn(s, f.f, cache, level)), f.axis); break;
    case FunctionKind::DerivedDefined: {
      Operand l = TRY(resolve_operand(s, f.left, cache, level));
      Operand r = TRY(resolve_operand(s, f.right, cache, level));
      node = FunctionValue::make_derived_defined(f.id_first, f.id_optional, f.id_second, std::move(l), std::move(r));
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
  s.current_frame = saved;
  if (!r) return std::unexpected(std::move(r.error()));
  return expect_function(std::move(r->outcome), f.late_span);
}

}  // namespace

Result<Ref<FunctionValue>> late_bound_function(std::string_view text, std::string_view source_name) {
  Ref<SourceText> src = source_new(source_name, text);
  const SourceSpan whole{src, 0, text.size()};
  ParseOutcome p = parse_source(src);
  if (!p.complete()) return std::unexpected(std::move(p.error));
  if (p.program.size() != 1) return fail(whole, ErrorCode::Syntax, "call requires a function expression");
  Ref<FunctionValue> f = FunctionValue::make_name(make_text(text));
  f->statements = std::make_shared<const Program>(std::move(p.program));
  f->late_span = whole;
  return derive_function(std::move(f), whole);
}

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
    if (level >= LATE_BOUND_LIMIT)
      return fail(f->late_span, ErrorCode::Limit,
                  fmt::format("late-bound function resolution exceeds {} levels", LATE_BOUND_LIMIT));
    Ref<FunctionValue> named = TRY(evaluate_text(s, *f));
    resolved = TRY(resolve_late_bound(s, named, cache, level + 1));
  } else {
    resolved = TRY(rebuild(s, *f, cache, level));
  }
  cache.emplace(f.get(), std::make_pair(f, resolved));
  return resolved;
}

}  // namespace kavrel
