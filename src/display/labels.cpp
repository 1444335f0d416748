/*
 * Turns function and operator values into text: the short label of one node, the source of a whole
 * function, or a tree of parts for the boxed echo. function_to_source and the operand helpers call
 * each other, and each level decides whether its operand needs parentheses or a space to keep the
 * grouping readable. One budget goes by reference through that recursion and drops by one per
 * function node, so a very large function is cut short with "…". Array operands go to
 * value_to_source and cost nothing.
 */
#include "display/labels.hpp"

#include "base/utf8.hpp"
#include "display/source_form.hpp"
#include "display/trees.hpp"
#include "symbols/enums.hpp"
#include "syntax/token.hpp"
#include "syntax/tree.hpp"

namespace kavrel {

std::vector<Operand> function_operands(const FunctionValue& f) {
  std::vector<Operand> out;
  visit_function_operands(f, [&](const Operand& o) { out.push_back(o); });
  return out;
}

namespace {

std::pair<char32_t, size_t> decode_at(std::string_view t, size_t i) {
  DecodedChar d = utf8_decode_at(t, i);
  return {d.c, d.length};
}

char32_t first_char(std::string_view t) { return t.empty() ? 0 : decode_at(t, 0).first; }

char32_t last_char(std::string_view t) {
  if (t.empty()) return 0;
  return decode_at(t, utf8_previous(t, t.size())).first;
}

bool is_name_char(char32_t c) { return is_name_start(c); }

// Characters that keep rendered source tokens apart.
bool is_separating_mark(char32_t c) {
  return c == U'¯' || c == '.' || c == U'•' || c == U'⎕' || c == '"' || c == '\'';
}

bool is_joinable(char32_t c) { return is_name_char(c) || (c >= '0' && c <= '9') || is_separating_mark(c); }

std::string span_text(const SourceSpan& span) {
  if (!span.source) return {};
  const std::string& t = span.source->text;
  // substr throws when start is past the end, and an end before start would wrap to a huge length,
  // so a bad span yields empty text.
  if (span.start > t.size() || span.end > t.size() || span.end < span.start) return {};
  return t.substr(span.start, span.end - span.start);
}

std::string late_bound_text(const FunctionValue& f) {
  if (f.late_span.source) return span_text(f.late_span);
  return f.name ? f.name->text : std::string();
}

std::string dfn_text(const Ref<DfnDefinition>& dfn) { return dfn ? span_text(dfn->span) : std::string("{}"); }

std::string operator_identity_glyph(const OperatorIdentity& op) {
  return std::string(operator_metadata(operator_code(op)).glyph);
}

// Digits, spaces and ¯ . ∞ ⍬ outside brackets, braces, parentheses and quotes.
bool bare_array_text(std::string_view t) {
  int depth = 0;
  char32_t quote = 0;
  for (size_t i = 0; i < t.size();) {
    auto [c, n] = decode_at(t, i);
    i += n;
    // Quotes come before brackets, so a bracket inside a quoted text leaves depth alone. Only the
    // mark that opened the text closes it.
    if (quote) {
      if (c == quote) quote = 0;
      continue;
    }
    if (c == '"' || c == '\'') {
      quote = c;
      continue;
    }
    if (c == '[' || c == '{' || c == '(') {
      ++depth;
      continue;
    }
    if (c == ']' || c == '}' || c == ')') {
      --depth;
      continue;
    }
    // Bracketed content is skipped whatever it holds: [x] 3 passes, while a bare x fails.
    if (depth > 0) continue;
    if ((c >= '0' && c <= '9') || c == ' ' || c == U'¯' || c == '.' || c == U'∞' || c == U'⍬') continue;
    return false;
  }
  return true;
}

std::string array_operand_text(const Item& a) {
  std::string t = value_to_source(a, SourceContext{});
  return bare_array_text(t) ? t : "(" + t + ")";
}

// A fork prints as a run of parts with nothing around it, so as an operand it needs parentheses to
// stay one unit.
std::string paren_if_fork(const FunctionValue& f, uint64_t& budget) {
  std::string t = function_to_source(f, budget);
  return f.kind == FunctionKind::Fork ? "(" + t + ")" : t;
}

bool only_name_chars(std::string_view t) {
  for (size_t i = 0; i < t.size();) {
    auto [c, n] = decode_at(t, i);
    if (!is_name_char(c)) return false;
    i += n;
  }
  return true;
}

// Stricter than paren_if_fork: derived functions are wrapped too, and a name stays bare only if
// each character passes is_name_char. The test reads the name itself because t may be "…" once the
// budget is spent.
std::string paren_operand_source(const FunctionValue& f, uint64_t& budget) {
  std::string t = function_to_source(f, budget);
  switch (f.kind) {
    case FunctionKind::Primitive:
    case FunctionKind::System:
    case FunctionKind::Dfn: return t;
    case FunctionKind::Name:
      if (only_name_chars(late_bound_text(f))) return t;
      break;
    default: break;
  }
  return "(" + t + ")";
}

std::string source_with_suffix(const FunctionValue& f, std::string_view suffix, uint64_t& budget) {
  std::string t = paren_if_fork(f, budget);
  const char32_t last = last_char(t);
  // After a space the suffix would seem to belong to the last part only, and after a digit to the
  // number. So f⍠2 becomes (f⍠2)⁻¹.
  if (t.find(' ') != std::string::npos || (last >= '0' && last <= '9') || last == U'ₓ' || last == U'∞')
    return "(" + t + ")" + std::string(suffix);
  return t + std::string(suffix);
}

std::string left_operand_text(const Operand& o, uint64_t& budget) {
  if (o.is_absent()) return {};
  if (o.is_function()) return paren_if_fork(o.as_function(), budget);
  return array_operand_text(o.as_item());
}

std::string right_operand_text(const Operand& o, uint64_t& budget) {
  if (o.is_absent()) return {};
  if (o.is_function()) return paren_operand_source(o.as_function(), budget);
  return array_operand_text(o.as_item());
}

void append_train_part(std::string& out, const std::string& part) {
  // The space keeps two tokens from merging: 1 next to 2 must not read as 12. A part that starts
  // with a parenthesis needs none.
  if (!out.empty() && !part.empty() && is_joinable(last_char(out)) && is_joinable(first_char(part))) out += ' ';
  out += part;
}

}  // namespace

std::string function_label(const FunctionValue& f) {
  switch (f.kind) {
    case FunctionKind::Primitive: return std::string(primitive_metadata(f.primitive).glyph);
    case FunctionKind::System: return std::string(f.system.name);
    case FunctionKind::Name: return late_bound_text(f);
    case FunctionKind::GlyphFold: return std::string(operator_metadata(OperatorCode::of_fold(f.fold)).glyph);
    case FunctionKind::Inverse: return "⁻¹";
    case FunctionKind::Axis: return "⍠";
    case FunctionKind::Dfn:
    case FunctionKind::DerivedDefined: return dfn_text(f.dfn);
    case FunctionKind::DerivedMonadic:
    case FunctionKind::DerivedDyadic: return operator_identity_glyph(f.op);
    case FunctionKind::Fork: return "fork";
  }
  return {};
}

std::string function_to_source(const FunctionValue& f, uint64_t& budget) {
  // Testing before the decrement keeps the counter from wrapping. With 2 left, a dyadic derived
  // function takes one, its left primitive the other, and the right operand shows as "…".
  if (budget == 0) return "…";
  --budget;
  switch (f.kind) {
    case FunctionKind::Primitive:
    case FunctionKind::System:
    case FunctionKind::Name:
    case FunctionKind::Dfn: return function_label(f);
    case FunctionKind::GlyphFold: return paren_if_fork(*f.f, budget) + function_label(f);
    case FunctionKind::Inverse: return source_with_suffix(*f.f, "⁻¹", budget);
    case FunctionKind::Axis: {
      std::string t = paren_if_fork(*f.f, budget) + "⍠";
      return t + array_operand_text(f.axis);
    }
    case FunctionKind::DerivedDefined: {
      // The left side gets its own statement because + does not fix the order in which its
      // operands are evaluated; in one expression the right operand could spend the shared budget
      // first.
      std::string t = left_operand_text(f.left, budget);
      t += dfn_text(f.dfn);
      return t + right_operand_text(f.right, budget);
    }
    case FunctionKind::DerivedMonadic: return left_operand_text(f.left, budget) + function_label(f);
    case FunctionKind::DerivedDyadic: {
      std::string t = left_operand_text(f.left, budget) + function_label(f);
      return t + right_operand_text(f.right, budget);
    }
    case FunctionKind::Fork: {
      std::string out;
      // Parts are rendered in written order, so a short budget cuts the later ones. All three refs
      // are dereferenced and must be set.
      for (const Ref<FunctionValue>* part : {&f.f, &f.g, &f.h}) append_train_part(out, paren_if_fork(**part, budget));
      return out;
    }
  }
  return {};
}

FunctionParts function_parts(const FunctionValue& f, uint64_t& budget) {
  if (budget == 0) return FunctionParts{"…", {}};
  --budget;
  FunctionParts out{function_label(f), {}};
  // Array operands become leaves with no charge to the budget and no added parentheses.
  for (const Operand& o : function_operands(f)) {
    if (o.is_function()) out.parts.push_back(function_parts(o.as_function(), budget));
    else out.parts.push_back(FunctionParts{value_to_source(o.as_item(), SourceContext{}), {}});
  }
  return out;
}

std::string operator_glyph(const OperatorValue& o) {
  switch (o.kind) {
    case OperatorNodeKind::Defined: return o.dfn ? dfn_text(o.dfn) : span_text(o.definition);
    case OperatorNodeKind::Builtin: return operator_identity_glyph(o.op);
    case OperatorNodeKind::Bound: break;
  }
  // A bound operator prints the operator it was built from, then its operand. A function operand
  // starts with a fresh RENDER_BUDGET here.
  std::string t = o.earlier ? operator_glyph(*o.earlier) : std::string();
  if (o.operand.is_function()) return t + "(" + function_to_source(o.operand.as_function()) + ")";
  if (o.operand.is_item()) return t + "(" + value_to_source(o.operand.as_item(), SourceContext{}) + ")";
  return t;
}

std::string function_echo_text(const DisplaySettings& settings, const FunctionValue& f) {
  if (!settings.box || !settings.trees) return function_to_source(f);
  uint64_t budget = RENDER_BUDGET;
  return function_tree_text(function_parts(f, budget));
}

}  // namespace kavrel
