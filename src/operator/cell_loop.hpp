// The one cell loop of the operators that apply their operand cell by cell:
// pair the cells, apply the operand to each pair as apply_function applies
// it, collect the outcomes, and, for an empty frame, make exactly one call on
// prototypes in prototype mode.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "agreement/agreement.hpp"
#include "array/growing.hpp"
#include "eval/session.hpp"
#include "pervasive/pervasive.hpp"
#include "primitive/dispatch.hpp"

namespace kavrel {

// Sets the session's prototype-mode flag (or-ed with its old value) for the
// guard's lifetime and restores the old value on every exit.
class PrototypeModeGuard {
 public:
  PrototypeModeGuard(Session& s, bool flag) noexcept : s_(s), old_(s.cell_loop_flag) { s.cell_loop_flag = old_ || flag; }
  ~PrototypeModeGuard() { s_.cell_loop_flag = old_; }
  PrototypeModeGuard(const PrototypeModeGuard&) = delete;
  PrototypeModeGuard& operator=(const PrototypeModeGuard&) = delete;

 private:
  Session& s_;
  bool old_;
};

// One application of f under the prototype-mode flag.
Result<Outcome> apply_in_prototype_mode(Session& s, bool flag, const Ref<FunctionValue>& f,
                                        const std::optional<Item>& left, const Item& right, const SourceSpan& span);

// The pairing of two arguments' items by the frame agreement: leading axes
// pair, axis names pair wherever they are given, keys match by key. All
// pairing of the cell loops goes through here.
struct CellPairing {
  FrameAgreement agreement;  // the result's dimensions and count, and the maps
  Shape shape;               // the result's shape with the names and keys it keeps
  uint64_t count() const noexcept { return agreement.n; }
};

// LENGTH where extents differ and neither is 1, LIMIT past the array limits,
// or the kind of a failed key match.
KindResult<CellPairing> pair_frames(const Item* left, const Item& right);

// What a cell loop gathers: one item per application, or the mark that some
// application gave no result, and for an empty frame the prototype call's
// value.
struct CellResults {
  GrowingStorage store = growing_storage_fresh(0, false);
  std::optional<Item> prototype;
  bool no_result = false;
};

// SYNTAX "the operand must return an array, function or no result" for any
// other outcome.
Result<void> cell_results_take(CellResults& r, Outcome o, bool prototype, const SourceSpan& span);

// An operand as a loop applies it, call after call. A primitive goes
// straight to apply_primitive, as apply_function would take it there: no
// primitive applies a function, so the depth count and a dfn's call site
// have nothing to add, and the depth limit and the stack, which no call of
// the loop moves, are looked at once; a primitive whose arguments never
// choose its road goes to the entry apply_primitive would call. Execute,
// pick and first, which the evaluator applies itself, and every other
// function take apply_function.
class OperandCalls {
 public:
  // With an arena, a primitive may place its small results in it.
  OperandCalls(Session& s, const Ref<FunctionValue>& f, bool dyadic, const SourceSpan& span,
               BlockArena* arena = nullptr);
  bool straight() const noexcept { return straight_; }
  // One call of the primitive (straight() only), after the look for an
  // interrupt that apply_function makes before it.
  Result<Item> primitive(const std::optional<Item>& left, const Item& right) const {
    if (entry_) {
      // That look and apply_primitive's own, before the entry it would call.
      TRY(ctx_.session.control.check_interrupts(ctx_.span, 2));
      return entry_(left, right, std::nullopt, ctx_);
    }
    TRY(ctx_.session.control.check_interrupt(ctx_.span));
    return apply_primitive(code_, left, right, std::nullopt, ctx_);
  }
  // One call by either road whose outcome must be a value.
  Result<Item> value(const std::optional<Item>& left, const Item& right) const;

 private:
  Session& s_;
  const Ref<FunctionValue>& f_;
  CallContext ctx_;
  PrimitiveCode code_{};
  PrimitiveEntry entry_ = nullptr;  // where the arguments never choose the road
  bool straight_ = false;
};

// The loop itself: f on the items the sides give at each of `count` result
// positions (no left side: monadic), or with count 0 one call on their
// prototypes. With `mixed` the results are to be mixed under the frame, and
// one that shows the mix cannot be built ends the loop with LIMIT, as the
// mix would.
Result<CellResults> run_cell_loop(Session& s, const Ref<FunctionValue>& f, uint64_t count, const CellSide* left,
                                  const CellSide& right, const SourceSpan& span, bool mixed = false);

// The array of the frame's shape holding the collected items; for no items
// an empty array whose prototype is that of the given item, which the
// callers must supply.
KindResult<Item> array_result_assemble(Storage storage, Shape shape, std::optional<Item> prototype);

}  // namespace kavrel
