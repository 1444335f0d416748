// The one cell loop of the operators that apply their operand cell by cell:
// pair the cells, apply the operand to each pair through apply_function,
// collect the outcomes, and, for an empty frame, make exactly one call on
// prototypes in prototype mode.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "array/growing.hpp"
#include "array/rebuild.hpp"
#include "eval/session.hpp"
#include "pervasive/pervasive.hpp"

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

struct CellArgs {
  std::optional<Item> left;
  Item right;
};
// The items at result position i (a keyed hole reads as the side's fill
// item); for an empty frame (count 0) the prototypes: an argument's first
// item, or its fill item when it has none.
CellArgs cell_pair(const CellPairing& p, const std::optional<Item>& left, const Item& right, uint64_t i);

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

// The loop itself. args(i) gives the arguments of position i (i < count), or
// with count 0 the prototypes of the single prototype call. With `mixed`
// the results are to be mixed under the frame, and one that shows the mix
// cannot be built ends the loop with LIMIT, as the mix would.
template <class Args>
Result<CellResults> run_cell_loop(Session& s, const Ref<FunctionValue>& f, uint64_t count, Args&& args,
                                  const SourceSpan& span, bool mixed = false) {
  CellResults r;
  if (count == 0) {
    CellArgs a = TRY(args(uint64_t(0)));
    Outcome o = TRY(apply_in_prototype_mode(s, true, f, a.left, a.right, span));
    TRY(cell_results_take(r, std::move(o), true, span));
    return r;
  }
  growing_reserve_more(r.store, size_t(count));
  for (uint64_t i = 0; i < count; ++i) {
    CellArgs a = TRY(args(i));
    Outcome o = TRY(apply_function(s, f, a.left, a.right, span));
    if (const Item* v = std::get_if<Item>(&o); mixed && v && mix_exceeds_limit(count, *v))
      return std::unexpected(make_error(span, ErrorCode::Limit, "cannot assemble cells"));
    TRY(cell_results_take(r, std::move(o), false, span));
  }
  return r;
}

// The array of the frame's shape holding the collected items; for no items
// an empty array whose prototype is that of the given item, which the
// callers must supply.
KindResult<Item> array_result_assemble(Storage storage, Shape shape, std::optional<Item> prototype);

}  // namespace kavrel
