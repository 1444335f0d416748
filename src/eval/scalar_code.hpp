// The scalar code of a dfn (see eval/scalar_dfn.hpp): what it holds, made
// in eval/scalar_build.cpp and run in eval/scalar_dfn.cpp. Internal to the
// evaluator.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "eval/form.hpp"

namespace kavrel {

namespace scalar {

// The numbers scalar code holds: those an item carries inline.
inline bool plain(const Item& v) noexcept { return uint8_t(v.tag()) <= uint8_t(Tag::Float); }

// A node of a value made of reads and number functions alone.
struct ValueNode {
  enum Kind : uint8_t { Literal, Omega, Alpha, Number, AlphaCheck };
  Kind kind = Literal;
  int16_t left = -1, right = -1;  // Number: its arguments (left -1: monadic); AlphaCheck: the value after it
  Item literal;
  ItemFunction number;
};

// A step of a run, in a run's registers.
struct Ins {
  enum Kind : uint8_t { Looks, Literal, Omega, Alpha, AlphaCheck, Named, Value, Nested, Number, Call, Finish };
  Kind kind = Looks;
  uint8_t reg = 0;
  int8_t left = -1;    // Number, Call: the left argument's register
  uint8_t right = 0;   // Number, Call: the right argument's register
  bool tail = false;   // Call: handed back to the body's loop
  uint32_t count = 0;  // Looks; Call: the looks before it
  uint32_t after = 0;  // Call: the looks after it
  uint16_t at = 0;     // Value: its node; Nested: its run
  Item literal;
  ItemFunction number;  // Number; Call: a train's A g of the call's value, where it has g
  std::string name;    // Named: a name that must hold the dfn itself
  uint64_t hash = 0;
};

struct Run {
  std::vector<Ins> ins;
};

// A statement before a body's last: ⍺'s default, or a predicate.
struct Before {
  bool alpha_default = false;
  uint16_t value = 0;  // its node
  uint32_t looks = 0;
};

struct Body {
  std::vector<Before> before;
  bool last_value = false;  // the last statement is a value's node, else a run
  uint16_t last = 0;
  uint32_t last_looks = 0;  // last_value: the looks after its value
};

}  // namespace scalar

struct ScalarCode {
  std::vector<scalar::ValueNode> values;
  std::vector<scalar::Run> runs;
  std::vector<scalar::Body> bodies;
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
