// Function values called and built from outside a source text: the front
// ends' calls with arguments, function expressions given as text, built-in
// functions by name, construction from a head and operands, and descriptions.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "eval/session.hpp"

namespace kavrel {

// One argument is the right one; two are left then right.
RunResult call_function_value(Session& s, const Ref<FunctionValue>& f, std::vector<Item> arguments,
                              RunOptions options);
// The same with the arguments where the caller keeps them; they are moved from.
RunResult call_function_members(Session& s, const Ref<FunctionValue>& f, std::span<Item> arguments,
                                RunOptions&& options);
RunResult call_function_text(Session& s, std::string_view text, std::vector<Item> arguments, RunOptions options);
// The late-bound function of a function expression's text, parsed as "<call>".
Result<Ref<FunctionValue>> parse_function_expression(std::string_view text);
// A system name (any ASCII case) or a single primitive glyph; none otherwise.
Ref<FunctionValue> builtin_function_value(std::string_view text);

// An operand of a built function: an item, or a function.
Result<Ref<FunctionValue>> build_function_value(std::string_view head, std::vector<Operand> operands);

struct FunctionHead {
  std::string head;
  std::vector<Operand> operands;
};
// None for late-bound functions and dfns, which are leaves for this view.
std::optional<FunctionHead> function_head_name(const FunctionValue& f);

// What help and inspection show of a name (inspection/names.hpp).
struct Description {
  std::string text;
  std::string category;  // "function", "operator", "array" or "syntax"
  std::string help;
};
Description describe_function(const Ref<FunctionValue>& f, Session& s);

}  // namespace kavrel
