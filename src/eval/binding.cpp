/*
 * Reduces a run of entries by binding the two on top of the stack, where the top entry is the one
 * written further left. bind_run classifies both entries, looks the pair up in a rule table and
 * either replaces them with one entry or hands the caller a call to run. Strands, array-function
 * binds and trains stay unfinished on the stack as item lists, pairs or part lists, and
 * finish_entry turns them into real values only when something needs one. Separate predicates pick
 * out binds and short trains that can be called or kept without building a derived function.
 */
#include "eval/binding.hpp"

#include <fmt/format.h>

#include "array/array.hpp"
#include "base/quick_roads.hpp"
#include "eval/derive.hpp"
#include "eval/fail.hpp"
#include "symbols/enums.hpp"

namespace kavrel {

namespace {

// Indexed by the numeric value of Action, so the entries must stay in the order in which the enum
// declares its actions.
constexpr uint8_t STRENGTH[] = {5, 6, 4, 3, 4, 4, 0, 2, 1, 0, 0, 0};

// Rows: left category (array .. absent ⍺); columns: right category.
constexpr Action RULES[7][7] = {
    {Action::Strand, Action::BindLeft, Action::Derive, Action::Invalid, Action::Train, Action::Train, Action::DropRight},
    {Action::Apply, Action::Train, Action::Derive, Action::Invalid, Action::Train, Action::Train, Action::Apply},
    {Action::Wait, Action::Wait, Action::Wait, Action::Wait, Action::Wait, Action::Wait, Action::AlphaMisuse},
    {Action::TakeRight, Action::TakeRight, Action::Invalid, Action::Invalid, Action::Invalid, Action::TakeRight,
     Action::AlphaMisuse},
    {Action::Apply, Action::Train, Action::Invalid, Action::Invalid, Action::Train, Action::Train, Action::Apply},
    {Action::Apply, Action::Train, Action::Derive, Action::Invalid, Action::Train, Action::Train, Action::Apply},
    {Action::DropLeft, Action::DropLeft, Action::AlphaMisuse, Action::AlphaMisuse, Action::DropLeft, Action::DropLeft,
     Action::AlphaMisuse},
};

Result<Ref<FunctionValue>> derive_dyadic(OperatorKind k, Operand left, Operand right, const SourceSpan& span) {
  return derive_function(FunctionValue::make_derived_dyadic(builtin_operator(k), std::move(left), std::move(right)),
                         span);
}

Result<Ref<FunctionValue>> atop(Ref<FunctionValue> f, Ref<FunctionValue> g, const SourceSpan& span) {
  return derive_dyadic(OperatorKind::Atop, Operand::function(std::move(f)), Operand::function(std::move(g)), span);
}

// An array bound to a function is the Before operator with an array as left operand, which is one
// of the two shapes reaches_dfn_through_bind looks for.
Result<Ref<FunctionValue>> bind_left(Item a, Ref<FunctionValue> g, const SourceSpan& span) {
  return derive_dyadic(OperatorKind::Before, Operand::item(std::move(a)), Operand::function(std::move(g)), span);
}

// Takes a further reference and leaves the operand holding its own.
Ref<FunctionValue> function_part(Operand& o) { return Ref<FunctionValue>::share(&o.as_function()); }

// Trains fold from the right: f g h is a fork, f g an atop, A g a bind.
Result<Ref<FunctionValue>> fold_train(TrainParts parts, const SourceSpan& span) {
  // The last part seeds the fold as a function, and an array there would have nothing to its right
  // to bind to.
  KV_CHECK(!parts.empty() && parts.back().is_function(), "a train ends in a function");
  size_t i = parts.size() - 1;
  Ref<FunctionValue> cur = function_part(parts[i]);
  // cur covers the parts from index i to the end. For p q r s, i starts at 3 with cur = s; q and r
  // are functions, so cur becomes the fork q r s and i is 1; then p is put atop that fork. For A g
  // h, the part at index 0 is no function, so A is bound to g first and the result goes atop h.
  while (i > 0) {
    Operand& g = parts[i - 1];
    if (i >= 2 && g.is_function() && parts[i - 2].is_function()) {
      cur = TRY(derive_function(FunctionValue::make_fork(function_part(parts[i - 2]), function_part(g), std::move(cur)),
                                span));
      i -= 2;
    } else if (i >= 2 && g.is_function()) {
      Ref<FunctionValue> bound = TRY(bind_left(parts[i - 2].as_item(), function_part(g), span));
      cur = TRY(atop(std::move(bound), std::move(cur), span));
      i -= 2;
    } else if (g.is_function()) {
      cur = TRY(atop(function_part(g), std::move(cur), span));
      i -= 1;
    } else {
      // An array directly before cur uses up just one part, so in f A h this gives A bound to h,
      // and the next round puts f atop it.
      cur = TRY(bind_left(g.as_item(), std::move(cur), span));
      i -= 1;
    }
  }
  return cur;
}

// The entry's parts after those of the train so far.
Result<void> append_train_operands(RunEntry&& e, TrainParts& parts) {
  if (auto* t = std::get_if<TrainParts>(&e.kind)) {
    if (parts.empty()) {
      // The first part list is taken over whole; a later one is appended part by part, so a train
      // bound to a train becomes one flat list and is folded as such.
      parts = std::move(*t);
    } else {
      for (Operand& p : *t) parts.push_back(std::move(p));
    }
    return {};
  }
  // Most trains are two or three parts long: one block holds them all.
  if (parts.capacity() == 0) parts.reserve(4);
  if (auto* b = std::get_if<BoundFn>(&e.kind)) {
    // A bound function goes in as its two parts, array first, so that the fold sees A f g as
    // written.
    parts.push_back(Operand::item(std::move(b->left)));
    parts.push_back(Operand::function(std::move(b->fn)));
    return {};
  }
  if (entry_category(e) == Category::Array) {
    Outcome o = TRY(finish_entry(std::move(e)));
    parts.push_back(Operand::item(std::move(std::get<Item>(o))));
    return {};
  }
  // A word train counts as a function and is folded into a single part here, so its parts do not
  // mix with those of the surrounding train.
  Ref<FunctionValue> f = TRY(entry_to_function(std::move(e)));
  parts.push_back(Operand::function(std::move(f)));
  return {};
}

RunEntry make_entry(Outcome o, const SourceSpan* span, std::optional<bool> selection) {
  return RunEntry{std::move(o), span, false, selection};
}

// Applies the operator in r to the operand in l, both already off the stack. An empty result means
// that the new value was pushed; a BoundCall means that nothing was pushed and the caller has a
// call to run.
Result<std::optional<BoundCall>> derive(RunEntry l, RunEntry r, RunStack& stack, std::optional<bool> selection) {
  const SourceSpan* at = l.span;
  const SourceSpan& span = *at;
  const bool array = entry_category(l) == Category::Array;
  Outcome lo = TRY(finish_entry(std::move(l)));
  Outcome ro = TRY(finish_entry(std::move(r)));
  const OperatorValue& op = *std::get<Ref<OperatorValue>>(ro);
  if (op.kind == OperatorNodeKind::Builtin && op.op.kind == OperatorKind::Superscript) {
    const auto mode = OperatorCode::Super(op.op.mode);
    if (mode == OperatorCode::Super::Unique) {
      if (array)
        return fail(span, ErrorCode::Domain, "ᵘ makes a scalar that holds a function. Enclose a subject with ⊂");
      // The function becomes the one item of a rank 0 array, so the pushed entry is an array and
      // no longer a function.
      auto scalar = item_to_rank0_array(Item::function(std::move(std::get<Ref<FunctionValue>>(lo))));
      if (!scalar) return fail(span, scalar.error(), "invalid scalar");
      stack.push_back(make_entry(Outcome(std::move(*scalar)), at, selection));
      return std::nullopt;
    }
    // On an array these superscripts are calls rather than derived functions: with an integer word
    // of 3, A becomes the left argument of power and 3 the right one; otherwise A is the sole
    // argument of transpose. On a function they go on to derive_from_operator below.
    if (array) {
      BoundCall bound;
      bound.span = at;
      PendingCall& call = bound.call;
      call.selection = selection;
      if (mode == OperatorCode::Super::Integer) {
        call.fn = FunctionValue::make_primitive(prim::power);
        call.left = std::move(std::get<Item>(lo));
        call.right = Item::integer(op.op.word);
      } else {
        call.fn = FunctionValue::make_primitive(prim::transpose);
        call.right = std::move(std::get<Item>(lo));
      }
      return bound;
    }
  }
  Ref<FunctionValue> fn = TRY(derive_from_operator(op, operand_from_outcome(std::move(lo)), span));
  stack.push_back(make_entry(Outcome(std::move(fn)), at, selection));
  return std::nullopt;
}

// A function entry applied to the array entry below it: both are read in
// place, the plain function and array moved straight out of their outcomes,
// and popped once the call is made up.
[[gnu::hot]] Result<std::optional<BoundCall>> call_of_entries(RunStack& stack, const SourceSpan* at, std::optional<bool> selection) {
  // Both are references into the stack, so nothing may be pushed or popped until their values have
  // been moved out.
  RunEntry& l = stack[stack.size() - 1];
  RunEntry& r = stack[stack.size() - 2];
  Result<std::optional<BoundCall>> result{std::in_place, std::in_place};
  BoundCall& bound = **result;
  bound.span = at;
  PendingCall& call = bound.call;
  call.selection = selection;
  Outcome* lo = std::get_if<Outcome>(&l.kind);
  if (auto* f = lo ? std::get_if<Ref<FunctionValue>>(lo) : nullptr) {
    call.fn = std::move(*f);
  } else if (auto* b = std::get_if<BoundFn>(&l.kind)) {
    // A f applied to Y becomes the dyadic call with A left and Y right, with no derived function
    // built for the bind.
    call.fn = std::move(b->fn);
    call.left = std::move(b->left);
  } else if (auto* w = std::get_if<WordTrain>(&l.kind); w && !selection) {
    // The parts travel in bound.train and call.fn stays unset. With a selection the train is
    // folded into a function by the last branch instead.
    bound.train = std::move(w->parts);
  } else {
    call.fn = TRY(entry_to_function(std::move(l)));
  }
  Outcome* ro = std::get_if<Outcome>(&r.kind);
  if (auto* item = ro ? std::get_if<Item>(ro) : nullptr) {
    call.right = std::move(*item);
  } else {
    Outcome rv = TRY(finish_entry(std::move(r)));
    call.right = std::move(std::get<Item>(rv));
  }
  // An error return above comes before these pops, so it leaves both entries on the stack,
  // possibly moved from.
  stack.pop_back();
  stack.pop_back();
  return result;
}

// A plain array and function entry, A f, become the entry of A bound to f
// without leaving the stack first; false for entries of any other form.
bool bind_left_in_place(RunStack& stack, std::optional<bool> selection) {
  RunEntry& l = stack[stack.size() - 1];
  RunEntry& r = stack[stack.size() - 2];
  Outcome* lo = std::get_if<Outcome>(&l.kind);
  Outcome* ro = std::get_if<Outcome>(&r.kind);
  Item* a = lo ? std::get_if<Item>(lo) : nullptr;
  Ref<FunctionValue>* f = ro ? std::get_if<Ref<FunctionValue>>(ro) : nullptr;
  // Nothing has been moved yet, so the caller can still take the general path, as it does for an
  // array that is an unfinished strand or a function that is a word train.
  if (!a || !f) return false;
  // Both values must leave their entries before the pops destroy them. The new entry keeps the
  // function's span, not the array's.
  BoundFn bound{std::move(*a), std::move(*f)};
  const SourceSpan* span = r.span;
  stack.pop_back();
  stack.pop_back();
  stack.emplace_back(std::move(bound), span, false, selection);
  return true;
}

}  // namespace

// True for a one-argument call of A↣f or f↢B where f is a dfn. A dyadic call already has both its
// arguments, so the bind leaves no free side for the array it holds.
bool reaches_dfn_through_bind(const FunctionValue& fn, bool dyadic) {
  if (dyadic || fn.kind != FunctionKind::DerivedDyadic) return false;
  switch (fn.op.kind) {
    case OperatorKind::Before:
      return fn.left.is_item() && fn.right.is_function() && is_dfn_kind(fn.right.as_function());
    case OperatorKind::After:
      return fn.left.is_function() && fn.right.is_item() && is_dfn_kind(fn.left.as_function());
    default: return false;
  }
}

// Expects call.fn to be a dfn itself or a bind accepted by reaches_dfn_through_bind; any other
// function would be taken for an f↢B bind.
void call_the_reached_dfn(PendingCall& call) {
  if (is_dfn_kind(*call.fn)) return;
  // The bind's parts are taken before the bind, which holds them, goes:
  // A↣f Y is A f Y, and f↢B Y is Y f B.
  const FunctionValue& bind = *call.fn;
  if (bind.op.kind == OperatorKind::Before) {
    // For 3↣f called on 5, the left argument becomes 3 and the right one stays 5.
    call.left = bind.left.as_item();
    call.fn = Ref<FunctionValue>::share(&bind.right.as_function());
  } else {
    // The argument moves to the left before the right is overwritten: f↢2 called on 5 gets 5 on
    // the left and 2 on the right. call.fn is replaced last because bind refers to what it holds.
    call.left = std::move(call.right);
    call.right = bind.right.as_item();
    call.fn = Ref<FunctionValue>::share(&bind.left.as_function());
  }
}

// Expects exactly an array followed by a function, and leaves call.right as it is. The function is
// shared before the list is cleared, since the list may hold the last reference to it.
void call_the_bound_train(TrainParts& parts, PendingCall& call) {
  call.left = parts[0].as_item();
  call.fn = Ref<FunctionValue>::share(&parts[1].as_function());
  parts.clear();
}

bool keeps_bound_word(const BoundFn& bound) { return quick_roads_on() && !bound.fn->has_late_bound; }

bool keeps_word_train(const TrainParts& parts) {
  const size_t n = parts.size();
  if ((n != 2 && n != 3) || !quick_roads_on()) return false;
  // The last two are functions, the first a function or an array: a fork,
  // an atop, A g h or A h, each folded without a check that could fail.
  for (size_t i = 0; i < n; ++i)
    if (!keeps_train_part(parts[i], i)) return false;
  return true;
}

// An array passes only at index 0, so f A h is refused, as is a list that ends in an array, which
// fold_train could not start from.
bool keeps_train_part(const Operand& p, size_t i) {
  return p.is_function() ? !p.as_function().has_late_bound : i == 0 && p.is_item();
}

Action binding_rule(Category l, Category r) {
  // The rule table has no row or column for None, so it has to be answered before the subtraction
  // below.
  if (l == Category::None || r == Category::None) return Action::NoValue;
  return RULES[uint8_t(l) - 1][uint8_t(r) - 1];
}

uint8_t binding_strength(Action a) { return STRENGTH[uint8_t(a)]; }

// A bound operator is a dyadic one that already took its right operand, so it waits for one more,
// as a monadic one does. A defined operator is dyadic only if it has a dfn with two operands.
bool is_monadic_operator(const OperatorValue& o) {
  switch (o.kind) {
    case OperatorNodeKind::Bound: break;
    case OperatorNodeKind::Builtin: return operator_is_monadic(o.op.kind);
    case OperatorNodeKind::Defined: return !(o.dfn && o.dfn->operand_count == 2);
  }
  return true;
}

// The case numbers are positions in the variants of RunEntry and Outcome, so reordering their
// alternatives would change the answers here and in finish_entry. A word train reports Function,
// not Train, and so binds as one unit.
[[gnu::hot]] Category entry_category(const RunEntry& e) {
  switch (e.kind.index()) {
    case 1: return Category::BoundFunction;
    case 2: return Category::Array;
    case 3: return Category::Train;
    case 4: return Category::Function;
    default: break;
  }
  const Outcome& o = std::get<Outcome>(e.kind);
  switch (o.index()) {
    case 0: return Category::None;
    case 1: return Category::AbsentAlpha;
    case 2: return Category::Array;
    case 3: return Category::Function;
    default: return is_monadic_operator(*std::get<Ref<OperatorValue>>(o)) ? Category::MonadicOp : Category::DyadicOp;
  }
}

bool entry_is_superscript(const RunEntry& e) {
  auto* o = std::get_if<Outcome>(&e.kind);
  if (!o) return false;
  auto* op = std::get_if<Ref<OperatorValue>>(o);
  return op && (*op)->kind == OperatorNodeKind::Builtin && (*op)->op.kind == OperatorKind::Superscript;
}

// Consumes the entry and returns its value, building the bind, strand or train that was put off
// until now; an entry that already holds an Outcome just gives it up.
[[gnu::hot]] Result<Outcome> finish_entry(RunEntry&& e) {
  switch (e.kind.index()) {
    case 1: {
      BoundFn& b = std::get<BoundFn>(e.kind);
      return Outcome(TRY(bind_left(std::move(b.left), std::move(b.fn), *e.span)));
    }
    case 2: {
      StrandItems& st = std::get<StrandItems>(e.kind);
      // Read before the call, because arguments are evaluated in no fixed order and the move could
      // empty the strand first.
      const uint64_t n = st.size();
      auto a = array_from_items({n}, std::move(st));
      if (!a) return fail(*e.span, a.error(), "invalid strand");
      return Outcome(std::move(*a));
    }
    case 3: return Outcome(TRY(fold_train(std::move(std::get<TrainParts>(e.kind)), *e.span)));
    case 4: return Outcome(TRY(fold_train(std::move(std::get<WordTrain>(e.kind).parts), *e.span)));
    default: return std::move(std::get<Outcome>(e.kind));
  }
}

Result<Ref<FunctionValue>> entry_to_function(RunEntry&& e) {
  // The span pointer is saved because the entry is moved from before the error may need it.
  const SourceSpan* span = e.span;
  Outcome o = TRY(finish_entry(std::move(e)));
  if (auto* f = std::get_if<Ref<FunctionValue>>(&o)) return std::move(*f);
  return fail(*span, ErrorCode::Syntax, "call requires a function expression");
}

// Binds the top two entries. An empty result means that one entry has taken their place; a
// BoundCall means that both are gone and the caller has to run the call and supply its value.
[[gnu::hot]] Result<std::optional<BoundCall>> bind_run(RunStack& stack) {
  KV_CHECK(stack.size() >= 2, "binding needs two entries");
  const size_t n = stack.size();
  const SourceSpan* at = stack[n - 1].span;
  const SourceSpan& span = *at;
  // If both entries carry a selection, the left one's counts.
  const std::optional<bool> selection = stack[n - 1].selection ? stack[n - 1].selection : stack[n - 2].selection;
  const Category lc = entry_category(stack[n - 1]), rc = entry_category(stack[n - 2]);
  // A selection can only pass through a function, bound function or train applied to an array;
  // strands, operators and an absent ⍺ are refused.
  if (selection && !(rc == Category::Array && (lc == Category::Function || lc == Category::BoundFunction ||
                                               lc == Category::Train)))
    return fail(span, ErrorCode::Syntax, "invalid selective-assignment expression");
  // Each pair that the test above admits with a selection has the rule Apply on an array, so such
  // a run leaves through call_of_entries and the branches further down see an empty selection.
  const Action action = binding_rule(lc, rc);
  // The most common binding, a call, reads its entries where they are.
  if (action == Action::Apply && rc != Category::AbsentAlpha) return call_of_entries(stack, at, selection);
  if (action == Action::BindLeft && bind_left_in_place(stack, selection)) return std::nullopt;
  if (action == Action::Train) {
    // The parts are taken from the entries where they stand.
    TrainParts parts;
    // The top entry goes first because it stands to the left, which keeps the parts in written
    // order.
    TRY(append_train_operands(std::move(stack[n - 1]), parts));
    TRY(append_train_operands(std::move(stack[n - 2]), parts));
    stack.pop_back();
    stack.pop_back();
    stack.emplace_back(std::move(parts), at, false, selection);
    return std::nullopt;
  }
  // From here on both entries are off the stack, and each case that succeeds pushes one entry or
  // returns a call.
  RunEntry l = std::move(stack.back());
  stack.pop_back();
  RunEntry r = std::move(stack.back());
  stack.pop_back();
  switch (action) {
    case Action::Derive: return derive(std::move(l), std::move(r), stack, selection);
    case Action::TakeRight: {
      Outcome lo = TRY(finish_entry(std::move(l)));
      Outcome ro = TRY(finish_entry(std::move(r)));
      // The dyadic operator keeps its right operand, and the result then counts as monadic, ready
      // to derive from whatever stands to its left.
      auto bound = OperatorValue::make_bound(std::move(std::get<Ref<OperatorValue>>(lo)),
                                             operand_from_outcome(std::move(ro)));
      stack.push_back(make_entry(Outcome(std::move(bound)), at, selection));
      return std::nullopt;
    }
    case Action::BindLeft: {
      Outcome lv = TRY(finish_entry(std::move(l)));
      // Saved before r is moved from, so that the entry has the function's span just as
      // bind_left_in_place gives it.
      const SourceSpan* rspan = r.span;
      Ref<FunctionValue> fn = TRY(entry_to_function(std::move(r)));
      stack.push_back(RunEntry{BoundFn{std::move(std::get<Item>(lv)), std::move(fn)}, rspan, false, selection});
      return std::nullopt;
    }
    case Action::Strand: {
      StrandItems items;
      // Left before right keeps the written order. Only unfinished strands are spliced: 1 2 joined
      // with 3 gives the three items 1 2 3, while an array that is already a value goes in as one
      // item, whatever it contains.
      for (RunEntry* e : {&l, &r}) {
        if (auto* st = std::get_if<StrandItems>(&e->kind)) {
          if (items.empty()) {
            items = std::move(*st);
          } else {
            items.reserve(items.size() + st->size());
            for (Item& it : *st) items.push_back(std::move(it));
          }
        } else {
          items.push_back(std::move(std::get<Item>(std::get<Outcome>(e->kind))));
        }
      }
      stack.push_back(RunEntry{std::move(items), at, false, selection});
      return std::nullopt;
    }
    case Action::DropLeft: stack.push_back(std::move(r)); return std::nullopt;
    case Action::DropRight: stack.push_back(std::move(l)); return std::nullopt;
    case Action::AlphaMisuse: return fail(span, ErrorCode::Value, ALPHA_ABSENT);
    case Action::Apply:  // only with absent ⍺ on the right
      // The function is not run: applied to an absent ⍺ it gives an absent ⍺ again, which the next
      // binding then meets.
      stack.push_back(make_entry(Outcome(AbsentAlpha{}), at, selection));
      return std::nullopt;
    case Action::NoValue: return fail(span, ErrorCode::Value, "expression produced no value");
    case Action::Train:  // bound above
    // A monadic operator on the left still lacks its own operand from further left, so binding it
    // to what follows ends in the syntax error below.
    case Action::Wait:
    case Action::Invalid: break;
  }
  return fail(span, ErrorCode::Syntax, "these grammatical categories do not bind");
}

}  // namespace kavrel
