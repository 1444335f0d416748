// The text forms of function and operator values: a node's label, the source
// text of the whole function and its parts tree.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "array/function_value.hpp"
#include "display/display_text.hpp"

namespace kavrel {

inline constexpr uint64_t RENDER_BUDGET = 1000;

// The operands of a node in their fixed order (the axis of an axis-bound
// function follows its function), each given to visit(const Operand&).
template <class Visit>
void visit_function_operands(const FunctionValue& f, Visit&& visit) {
  auto fn = [&](const Ref<FunctionValue>& g) {
    if (g) visit(Operand::function(g));
  };
  switch (f.kind) {
    case FunctionKind::Primitive:
    case FunctionKind::System:
    case FunctionKind::Name:
    case FunctionKind::Dfn: break;
    case FunctionKind::GlyphFold:
    case FunctionKind::Inverse: fn(f.f); break;
    case FunctionKind::Axis:
      fn(f.f);
      visit(Operand::item(f.axis));
      break;
    case FunctionKind::DerivedDefined:
    case FunctionKind::DerivedDyadic:
      visit(f.left);
      if (!f.right.is_absent()) visit(f.right);
      break;
    case FunctionKind::DerivedMonadic: visit(f.left); break;
    case FunctionKind::Fork:
      fn(f.f);
      fn(f.g);
      fn(f.h);
      break;
  }
}

// The same operands as a list.
std::vector<Operand> function_operands(const FunctionValue& f);

// The head of a node, its operands not shown.
std::string function_label(const FunctionValue& f);
// Every node rendered costs one unit of the budget; at 0 a node is "…".
std::string function_to_source(const FunctionValue& f, uint64_t& budget);
inline std::string function_to_source(const FunctionValue& f) {
  uint64_t budget = RENDER_BUDGET;
  return function_to_source(f, budget);
}

struct FunctionParts {
  std::string label;
  std::vector<FunctionParts> parts;
};
FunctionParts function_parts(const FunctionValue& f, uint64_t& budget);

// The operator's text: a dfn operator's source, a glyph, or a glyph with its
// bound right operand in parentheses.
std::string operator_glyph(const OperatorValue& o);

// How the echo shows a function value.
std::string function_echo_text(const DisplaySettings& settings, const FunctionValue& f);

}  // namespace kavrel
