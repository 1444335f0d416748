// Scalar code: a dfn whose statements read nothing but its arguments and
// itself and apply scalar functions, run on plain numbers (Booleans,
// integers, floats) with no frame, no statement result and nothing
// allocated per call. It is made from the bound forms of the dfn's
// statements once they all stand, and it makes the looks those forms make,
// so that a run cannot tell which road a call took.
#pragma once

#include <optional>

#include "eval/session.hpp"

namespace kavrel {

enum class ScalarRan : uint8_t {
  None,      // no scalar code, or arguments it does not take: nothing done
  Value,     // the call's value in `out`
  Declined,  // a step the code does not take (an error, a value of another
             // kind, a look that fails, the depth): nothing a run could tell
             // done; the caller makes the call on the general road
  Skipped,   // nothing done, as the code declined the calls before: the
             // caller makes the call on the general road, as after Declined
};

namespace scalar {
// The numbers scalar code holds: those an item carries inline.
inline bool plain(const Item& v) noexcept { return uint8_t(v.tag()) <= uint8_t(Tag::Float); }
}  // namespace scalar

// Whether the scalar code may take a call of `fn` on `left` (if any) and
// `right`: most calls it may not are told by their kinds alone, inline.
[[gnu::always_inline]] inline bool scalar_kinds(const FunctionValue& fn, const std::optional<Item>& left,
                                               const Item& right) noexcept {
  using scalar::plain;
  return fn.kind == FunctionKind::Dfn && !fn.has_late_bound && plain(right) && (!left || plain(*left));
}

// A call of the dfn `fn` on `left` (if any) and `right`, by its scalar code,
// once scalar_kinds holds.
ScalarRan scalar_dfn_call(Session& s, const FunctionValue& fn, const std::optional<Item>& left, const Item& right,
                          Item& out);

// The general road of a call the scalar code declined, and of every call below it.
struct ScalarOff {
  Session& s;
  explicit ScalarOff(Session& session) noexcept : s(session) { ++s.scalar_off; }
  ~ScalarOff() { --s.scalar_off; }
  ScalarOff(const ScalarOff&) = delete;
  ScalarOff& operator=(const ScalarOff&) = delete;
};

}  // namespace kavrel
