// The scalar code of a dfn (see eval/scalar_dfn.hpp): what it holds, made
// in eval/scalar_build.cpp and run in eval/scalar_dfn.cpp. Internal to the
// evaluator.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "eval/form.hpp"
#include "eval/scalar_dfn.hpp"

namespace kavrel {

namespace scalar {

// A call's registers: ⍵ and ⍺ first, then the values its statements make,
// each written once. An operand names a register or a literal of its step.
constexpr uint8_t OMEGA = 0, ALPHA = 1, FIRST_FREE = 2;
constexpr uint8_t LITERAL_X = 253, LITERAL_Y = 254, NO_OPERAND = 255;
constexpr uint8_t MAX_REGISTERS = 64;

// The functions a step applies inline to two floats or two integers, as
// quick_number's rules do (integers where nothing overflows).
enum class Inline : uint8_t { None, Compare, Add, Subtract, Multiply, Divide, Residue };

// A step: a scalar function of its operands, or a call of the dfn itself
// (with a train's g then applied to its A and the call's value, where the
// train has one), or the check that a name still holds the dfn.
struct Ins {
  enum Kind : uint8_t { Number, Call, Named };
  Kind kind = Number;
  uint8_t out = 0;
  uint8_t x = NO_OPERAND, y = 0;
  bool tail = false;   // Call: handed back to the body's loop, the statement's last step
  uint16_t name = 0;   // Named: its entry in ScalarCode::names
  ItemFunction number;
  Inline inline_op = Inline::None;  // Number
  uint8_t holds = 0;                // Compare: the orders under which it holds, a bit each (less, equal, greater)
  Item x_literal, y_literal;
};

// A statement: its steps, the looks its form makes (the calls below it
// make their own), and its value.
struct Segment {
  enum Kind : uint8_t { AlphaDefault, Predicate, Last };
  Kind kind = Last;
  bool reads_alpha = false;  // the call must have ⍺
  bool tail = false;         // Last: ends in a call handed back
  std::vector<Ins> ins;
  uint32_t looks = 0;
  uint8_t value = 0;  // an operand; LITERAL_Y: `literal`
  Item literal;
};

struct Body {
  std::vector<Segment> segments;
};

struct Name {
  std::string text;
  uint64_t hash = 0;
};

}  // namespace scalar

struct ScalarCode {
  std::vector<scalar::Body> bodies;
  std::vector<scalar::Name> names;
  uint8_t registers = scalar::FIRST_FREE;
  // At most the depth levels a call of the general road takes per level of
  // a recursion, runs nested in runs counted.
  uint32_t depth_per_call = 0;
  // Calls declined in a row: past a few, only one call in many tries again.
  mutable std::atomic<uint32_t> declined{0};
};

namespace scalar {

// The dfn's scalar code, made from its statements' forms; null where it
// has none (yet: a form not made yet; or ever).
const ScalarCode* scalar_code_of(const DfnDefinition& d);

}  // namespace scalar

}  // namespace kavrel
