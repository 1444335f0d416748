/*
 * Runs function values on arguments handed in from outside a source text, and makes such values
 * from text, a glyph or a head with operands. The calls funnel into call_function_members, which
 * starts the run's control, picks the span that errors point at and runs call_in_run under
 * run_guarded. Text is first parsed into a late-bound function. The session keeps the last plain
 * function called along with its span, so calling it again right away skips rendering its source.
 */
#include "eval/outside.hpp"

#include "base/utf8.hpp"
#include "display/labels.hpp"
#include "eval/apply_function.hpp"
#include "eval/derive.hpp"
#include "eval/fail.hpp"
#include "eval/outcome.hpp"
#include "eval/system_names.hpp"
#include "syntax/parser.hpp"
#include "syntax/source.hpp"

namespace kavrel {

namespace {

// Cuts only the space and bytes 0x09 to 0x0D. A multi-byte UTF-8 character at either end stops the
// trimming and stays whole.
std::string_view trim_ascii_white(std::string_view t) {
  while (!t.empty() && (t.front() == ' ' || (t.front() >= 0x09 && t.front() <= 0x0D))) t.remove_prefix(1);
  while (!t.empty() && (t.back() == ' ' || (t.back() >= 0x09 && t.back() <= 0x0D))) t.remove_suffix(1);
  return t;
}

// The decoded length must cover the whole text: a glyph of three bytes in a text of three passes,
// while "ab" decodes one byte of two and gives none.
std::optional<char32_t> single_char(std::string_view t) {
  if (t.empty()) return std::nullopt;
  DecodedChar d = utf8_decode_at(t, 0);
  if (!d.valid || d.length != t.size()) return std::nullopt;
  return d.c;
}

}  // namespace

namespace {

// The arguments are moved from. Each return goes through finish_run first, errors included, so a
// new way out must do the same.
RunResult call_in_run(Session& s, const Ref<FunctionValue>& f, std::span<Item> arguments, const SourceSpan& span) {
  RunResult r;
  // This check keeps arguments[0] and arguments.back() below in range. With two arguments they are
  // different elements, so moving the left one out leaves the right one intact.
  if (arguments.size() != 1 && arguments.size() != 2) {
    r.error = make_error(span, ErrorCode::Length, "call requires one or two arguments");
    finish_run(s, r);
    return r;
  }
  std::optional<Item> left;
  if (arguments.size() == 2) left = std::move(arguments[0]);
  // The echo reads the value before it is moved into the result. When the echo fails, the result
  // carries both the error and the value.
  auto answer_array = [&](Item& value, bool quiet) {
    if (s.control.echo && !quiet)
      if (auto shown = echo_array_value(s, value, span); !shown) r.error = std::move(shown.error());
    r.value = std::move(value);
  };
  if (f->kind == FunctionKind::Primitive && applies_as_primitive(f->primitive, left.has_value())) {
    // A primitive's answer is an array, never quiet: nothing to sort out.
    Result<Item> v = apply_primitive_statement(s, f->primitive, left, arguments.back(), span);
    if (v) answer_array(*v, false);
    else r.error = std::move(v.error());
    finish_run(s, r);
    return r;
  }
  Result<StatementOutcome> st = apply_function_statement(s, f, left, arguments.back(), span);
  // Absent ⍺ and operators become errors here, which leaves no value, an array or a function. Only
  // the outcome is moved out of st, so st->quiet can still be read below.
  Result<Outcome> o = st ? expect_dfn_result(std::move(st->outcome), span) : std::unexpected(std::move(st.error()));
  if (!o) {
    r.error = std::move(o.error());
    finish_run(s, r);
    return r;
  }
  // An outcome without a value matches neither branch, and the result goes to finish_run with
  // nothing added.
  if (auto* it = std::get_if<Item>(&*o)) {
    answer_array(*it, st->quiet);
  } else if (auto* fn = std::get_if<Ref<FunctionValue>>(&*o)) {
    if (s.control.echo && !st->quiet) {
      if (auto shown = echo_function_value(s, **fn, span); !shown) r.error = std::move(shown.error());
    }
    r.function = std::move(*fn);
  }
  finish_run(s, r);
  return r;
}

// Sources kept for a function's next call are no longer than this.
constexpr size_t CALL_SOURCE_KEPT = 4096;

// The span of a call: the function's source. A host calling one function in a
// loop renders it once: the source is kept with the function while that holds
// no operands, no compiled state and no more than its short source shows, so
// that keeping it holds nothing large.
// A span not kept is made in `fresh`. Only a front end calls, and never
// from within a run: the kept span stays as it is for the whole call.
const SourceSpan& call_span(Session& s, const Ref<FunctionValue>& f, SourceSpan& fresh) {
  // Functions are compared by identity, not by content. s.called holds a reference, so the address
  // can't pass to another function while it is kept.
  if (s.called.get() == f.get()) return s.called_span;
  Ref<SourceText> source = source_new_owned("<call>", function_to_source(*f));
  const bool plain = f->kind == FunctionKind::Primitive || (f->kind == FunctionKind::System && !f->system.payload) ||
                     f->kind == FunctionKind::Name || f->kind == FunctionKind::Dfn;
  // Taken before the source is moved into the span below. A source of 4096 bytes is still kept,
  // one of 4097 goes to fresh.
  const size_t size = source->text.size();
  const bool kept = plain && size <= CALL_SOURCE_KEPT;
  s.called = kept ? f : Ref<FunctionValue>();
  SourceSpan& span = kept ? s.called_span : fresh;
  span = SourceSpan{std::move(source), 0, size};
  // s.called was emptied above, so its span is cleared too: the pair changes together, and the
  // earlier function's source is let go.
  if (!kept) s.called_span = {};
  return span;
}

}  // namespace

[[gnu::hot]] RunResult call_function_members(Session& s, const Ref<FunctionValue>& f, std::span<Item> arguments,
                                RunOptions&& options) {
  begin_execution(s.control, std::move(options));
  // The span below may refer to this object, so it has to outlive the guarded run.
  SourceSpan fresh;
  const SourceSpan& span = call_span(s, f, fresh);
  return run_guarded(s, span.source, [&] { return call_in_run(s, f, arguments, span); });
}

// The vector belongs to this call and lasts until the run returns, so the span over it stays valid
// while items are moved out.
RunResult call_function_value(Session& s, const Ref<FunctionValue>& f, std::vector<Item> arguments,
                              RunOptions options) {
  return call_function_members(s, f, arguments, std::move(options));
}

// A text that fails to parse returns before begin_execution, so no run is started and the options
// go unused.
RunResult call_function_text(Session& s, std::string_view text, std::vector<Item> arguments, RunOptions options) {
  auto f = parse_function_expression(text);
  if (!f) {
    RunResult r;
    r.error = std::move(f.error());
    return r;
  }
  return call_function_value(s, *f, std::move(arguments), std::move(options));
}

Result<Ref<FunctionValue>> parse_function_expression(std::string_view text) {
  Ref<SourceText> src = source_new("<call>", text);
  ParseOutcome parsed = parse_source(src);
  if (!parsed.complete()) return std::unexpected(std::move(parsed.error));
  const SourceSpan whole{src, 0, text.size()};
  // A program of no statements or of two fails here, since the function stands for exactly one.
  if (parsed.program.size() != 1) return fail(whole, ErrorCode::Syntax, "call requires one function expression");
  Ref<FunctionValue> f = FunctionValue::make_name(make_text(text));
  f->statements = std::make_shared<const Program>(std::move(parsed.program));
  // describe_function later cuts the name out of the source through this span.
  f->late_span = whole;
  return derive_function(std::move(f), whole);
}

// The bullet is tested first, so a text that starts with it never reaches the glyph lookup.
Ref<FunctionValue> builtin_function_value(std::string_view text) {
  if (text.starts_with("•")) return system_function_value(text);
  std::optional<char32_t> c = single_char(text);
  if (!c) return {};
  std::optional<PrimitiveCode> code = primitive_by_glyph(*c);
  if (!code) return {};
  return FunctionValue::make_primitive(*code);
}

// Each form checks its operand count as part of its condition. A dyadic operator given one
// operand, or an axis whose second operand is a function, therefore falls through to the final
// SYNTAX error.
Result<Ref<FunctionValue>> build_function_value(std::string_view head, std::vector<Operand> operands) {
  Ref<SourceText> src = source_new("<function>", head);
  const SourceSpan span{src, 0, head.size()};
  auto need_function = [&](const Operand& o) -> Result<Ref<FunctionValue>> {
    if (!o.is_function()) return fail(span, ErrorCode::Syntax, "call requires a function expression");
    return Ref<FunctionValue>::share(&o.as_function());
  };
  if (head == "⁻¹" && operands.size() == 1) return inverse_function(TRY(need_function(operands[0])), span);
  if (head == "fork" && operands.size() == 3) {
    // The middle operand must itself be a function and is checked first, so its error wins over
    // those of the outer two, which go through function_from_operand.
    Ref<FunctionValue> g = TRY(need_function(operands[1]));
    Ref<FunctionValue> l = TRY(function_from_operand(operands[0], span));
    Ref<FunctionValue> r = TRY(function_from_operand(operands[2], span));
    return derive_function(FunctionValue::make_fork(std::move(l), std::move(g), std::move(r)), span);
  }
  if (head == "axis" && operands.size() == 2 && operands[1].is_item()) {
    Ref<FunctionValue> f = TRY(need_function(operands[0]));
    return derive_function(FunctionValue::make_axis(std::move(f), operands[1].as_item()), span);
  }
  if (std::optional<char32_t> c = single_char(head)) {
    if (std::optional<OperatorCode> op = operator_kind_from_glyph(*c)) {
      const OperatorIdentity id = builtin_operator(*op);
      const bool monadic = operator_is_monadic(op->kind);
      if (!monadic && operands.size() == 2)
        return derive_function(FunctionValue::make_derived_dyadic(id, operands[0], operands[1]), span);
      if (monadic && operands.size() == 1)
        return derive_function(FunctionValue::make_derived_monadic(id, operands[0]), span);
    }
  }
  return fail(span, ErrorCode::Syntax, "invalid function construction");
}

// Functions of kind DerivedDefined give none as well. A kind not listed here falls to the default
// and takes its label as head.
std::optional<FunctionHead> function_head_name(const FunctionValue& f) {
  switch (f.kind) {
    case FunctionKind::Name:
    case FunctionKind::Dfn:
    case FunctionKind::DerivedDefined: return std::nullopt;
    case FunctionKind::Inverse: return FunctionHead{"inverse", function_operands(f)};
    case FunctionKind::Axis: return FunctionHead{"axis", function_operands(f)};
    default: return FunctionHead{function_label(f), function_operands(f)};
  }
}

// A late-bound name is looked up in the session and described by the function it is bound to, one
// step only. Unbound, or bound to something else, it is described by its own source.
Description describe_function(const Ref<FunctionValue>& f, Session& s) {
  const FunctionValue* shown = f.get();
  Ref<FunctionValue> named;
  if (f->kind == FunctionKind::Name && f->late_span.source) {
    const std::string& t = f->late_span.source->text;
    std::string name(trim_ascii_white(std::string_view(t).substr(f->late_span.start, f->late_span.end - f->late_span.start)));
    NameLookup found = lookup_name(s, name);
    if (found.binding)
      if (auto* g = std::get_if<Ref<FunctionValue>>(found.binding)) {
        // Holding a reference keeps the function that shown points at alive until its source is
        // rendered.
        named = *g;
        shown = named.get();
      }
  }
  std::string text = function_to_source(*shown);
  return Description{text, "function", text};
}

}  // namespace kavrel
