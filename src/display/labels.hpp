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
// function follows its function).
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
