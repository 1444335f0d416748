#include <fmt/format.h>

#include <algorithm>
#include <cstdint>

#include "array/array.hpp"
#include "array/cells.hpp"
#include "array/elements.hpp"
#include "array/keys.hpp"
#include "array/list_walks.hpp"
#include "array/rebuild.hpp"
#include "base/quick_roads.hpp"
#include "base/stack.hpp"
#include "eval/apply_function.hpp"
#include "eval/assign.hpp"
#include "eval/dfn.hpp"
#include "eval/fail.hpp"
#include "eval/modules.hpp"
#include "eval/selection.hpp"
#include "eval/session.hpp"
#include "eval/system_names.hpp"
#include "keyed/keyed.hpp"
#include "symbols/enums.hpp"

namespace kavrel {

namespace {

// A run whose last node is a dyadic operator takes its right operand from the
// entry after the run.
bool ends_with_dyadic_operator(Session& s, const SyntaxNode& last) {
  switch (last.kind) {
    case NodeKind::Operator:
      return !operator_is_monadic(last.op.code.kind);
    case NodeKind::Name:
    case NodeKind::Group: {
      std::optional<Item> v = peek_path_value(s, last);
      return v && v->is(Tag::Operator) && !is_monadic_operator(v->as_operator());
    }
    case NodeKind::Dfn: return last.dfn && last.dfn->operand_count == 2;
    default: return false;
  }
}

// The peek above sees only items; a name bound to an operator is an outcome.
bool name_is_dyadic_operator(Session& s, const SyntaxNode& last) {
  if (last.kind != NodeKind::Name) return false;
  NameLookup found = lookup_name(s, last.text);
  if (!found.binding) return false;
  auto* op = std::get_if<Ref<OperatorValue>>(found.binding);
  return op && !is_monadic_operator(**op);
}

// Whether a word takes the entry after it as a dyadic operator's right
// operand: its last node, after paths are rewritten, is one, or its last
// node names one. A word without paths that ends in a name looks it up once.
[[gnu::hot]] bool word_takes_operand(Session& s, const SyntaxNode& word) {
  if (word.kind != NodeKind::Word || word.nodes.empty()) return false;
  std::optional<NodeList> rewritten = desugar_paths(s, word.nodes);
  const SyntaxNode& written = word.nodes.back();
  if (!rewritten && written.kind == NodeKind::Name) {
    NameLookup found = lookup_name(s, written.text);
    if (!found.binding) return false;
    if (auto* item = std::get_if<Item>(found.binding))
      return item->is(Tag::Operator) && !is_monadic_operator(item->as_operator());
    auto* op = std::get_if<Ref<OperatorValue>>(found.binding);
    return op && !is_monadic_operator(**op);
  }
  return ends_with_dyadic_operator(s, rewritten ? rewritten->back() : written) || name_is_dyadic_operator(s, written);
}

// One node of a folded train's application, made without the node: the
// looks for an interrupt and the level of depth its call would take.
template <class Body>
Result<StatementOutcome> train_level(Session& s, const SourceSpan& span, Body&& body) {
  TRY(s.control.check_interrupt(span));
  TRY(s.depth.enter(span));
  Result<Outcome> r = body();
  s.depth.leave();
  TRY(s.control.check_interrupt(span));
  if (!r) return std::unexpected(std::move(r.error()));
  return StatementOutcome{std::move(*r), false};
}

Ref<FunctionValue> part_function(const Operand& o) { return Ref<FunctionValue>::share(&o.as_function()); }

// What a word's train does after its last part gave hy. Out of line: a
// recursion through that part stacks none of it.
[[gnu::noinline]] Result<Outcome> train_after_last(Session& s, std::span<const Operand> parts, const Item& right,
                                                   const Item& hy, const SourceSpan& span) {
  const Operand& first = parts.front();
  if (parts.size() == 2) return apply_function(s, part_function(first), std::nullopt, hy, span);
  const Ref<FunctionValue> g = part_function(parts[1]);
  if (first.is_item()) {
    StatementOutcome bound = TRY(train_level(s, span, [&] { return apply_function(s, g, first.as_item(), hy, span); }));
    return std::move(bound.outcome);
  }
  Item fy = TRY(apply_function_value(s, part_function(first), std::nullopt, right, span));
  return apply_function(s, g, std::move(fy), hy, span);
}

// A word's train (see keeps_word_train) on one argument, as its folded
// function would apply it: f g h a fork, f h an atop, A g h the atop of A↣g
// and h, A h the bound A↣h. Every part is applied at the word's span.
[[gnu::noinline]] Result<StatementOutcome> apply_word_train(Session& s, std::span<const Operand> parts, const Item& right,
                                                            const SourceSpan& span) {
  const Ref<FunctionValue> h = part_function(parts.back());
  if (parts.size() == 2 && parts.front().is_item())
    return train_level(s, span, [&] { return apply_function(s, h, parts.front().as_item(), right, span); });
  return train_level(s, span, [&]() -> Result<Outcome> {
    Item hy = TRY(apply_function_value(s, h, std::nullopt, right, span));
    return train_after_last(s, parts, right, hy, span);
  });
}

// Keeps the quiet mark of the call, which a statement ending in it takes.
[[gnu::hot]] Result<StatementOutcome> perform_call(Session& s, BoundCall& bound) {
  PendingCall& call = bound.call;
  if (!bound.train.empty()) return apply_word_train(s, bound.train, call.right, *bound.span);
  if (!gives_up_arguments(*call.fn)) return apply_function_statement(s, call.fn, call.left, call.right, *bound.span);
  // The call's arguments are the loop's own, dropped after it.
  struct Spare {
    Session& s;
    ~Spare() { s.spare_left = s.spare_right = nullptr; }
  } spare{s};
  s.spare_left = call.left ? &*call.left : nullptr;
  s.spare_right = &call.right;
  return apply_function_statement(s, call.fn, call.left, call.right, *bound.span);
}

// X←X,Y or X←X⍪Y, the catenation the whole value the arrow assigns, with
// X the array the target name holds where the assignment writes it: the
// binding that is about to be written over, where the name gives its array
// up to the call, which may then grow it in place. Null for any other call.
[[gnu::noinline]] Outcome* target_given_up(Session& s, const NodeList& nodes, size_t arrow, const PendingCall& call) {
  if (!call.left || !call.left->is(Tag::Array) || !call.fn || call.fn->kind != FunctionKind::Primitive ||
      (call.fn->primitive != prim::catenate && call.fn->primitive != prim::table) || arrow == 0 || !quick_roads_on())
    return nullptr;
  const SyntaxNode& target = nodes[arrow - 1];
  if (target.kind != NodeKind::Name || (arrow > 1 && nodes[arrow - 2].kind != NodeKind::Assign) ||
      (is_dfn_special_name(target.text) && !(target.text == "⍵" && s.current_frame)))
    return nullptr;
  Outcome* held = nullptr;
  if (s.current_frame) {
    FrameNames& names = s.frames[*s.current_frame].names;
    if (FrameNames::Entry* e = names.find(target.text); e != names.end()) held = &e->second;
  } else {
    NameMap& names = code_module_names(s);
    if (auto it = names.find(target.text); it != names.end()) held = &it->second;
  }
  const Item* v = held ? std::get_if<Item>(held) : nullptr;
  return v && v->is(Tag::Array) && &v->as_array() == &call.left->as_array() ? held : nullptr;
}

// The call with the target's array given up (see target_given_up). The
// name holds the call's value at once, as the arrow would assign it next;
// a call that fails leaves its left argument as it was, for the name again.
[[gnu::noinline]] Result<StatementOutcome> perform_call_over_target(Session& s, BoundCall& bound, Outcome& target) {
  target = NoValue{};
  Result<StatementOutcome> o = perform_call(s, bound);
  if (!o)
    target = Outcome(std::move(*bound.call.left));
  else
    target = o->outcome;
  return o;
}

// The assignment at an arrow: the target is taken from the nodes before it.
[[gnu::noinline]] Result<size_t> assign_at_arrow(Session& s, const NodeList& nodes, size_t arrow, RunStack& stack,
                               PendingStack& pending) {
  const SyntaxNode& arrow_node = nodes[arrow];
  size_t seg_start = arrow;
  while (seg_start > 0 && nodes[seg_start - 1].kind != NodeKind::Assign) --seg_start;
  if (stack.empty() || seg_start == arrow)
    return fail(arrow_node.span, ErrorCode::Syntax, "assignment needs a target and value");
  Outcome value = TRY(finish_entry(std::move(stack.back())));
  stack.pop_back();
  if (std::holds_alternative<AbsentAlpha>(value)) return fail(arrow_node.span, ErrorCode::Value, ALPHA_ABSENT);
  if (std::holds_alternative<NoValue>(value))
    return fail(arrow_node.span, ErrorCode::Value, "assignment requires a value");
  Outcome assigned = value;
  const size_t y = TRY(assign_written_target(s, Nodes(nodes.data() + seg_start, arrow - seg_start), std::move(value)));
  pending.push_back(RunEntry{std::move(assigned), &arrow_node.span, true, std::nullopt});
  return seg_start + y;
}

// The item a literal or a name holds, where it is held; none for any other
// node, or a name bound to no array.
[[gnu::hot]] const Item* array_node_value(Session& s, const SyntaxNode& node) {
  if (node.kind == NodeKind::Literal) return &node.literal;
  if (node.kind != NodeKind::Name) return nullptr;
  NameLookup found = lookup_name(s, node.text);
  return found.binding ? std::get_if<Item>(found.binding) : nullptr;
}

// A direct road's error, written into the loop's result: the road answered.
bool answered_with(Result<StatementResult>& out, EvalError&& e) {
  out = std::unexpected(std::move(e));
  return true;
}

// The arguments of a primitive before an array or between two, literals or
// names, where they are held (no left one before an array); false for any
// other run.
[[gnu::always_inline]] inline bool primitive_call_values(Session& s, const NodeList& nodes, const Item*& left,
                                                        const Item*& right) {
  const size_t n = nodes.size();
  if ((n != 2 && n != 3) || nodes[n - 2].kind != NodeKind::Primitive) return false;
  right = array_node_value(s, nodes[n - 1]);
  left = n == 3 && right ? array_node_value(s, nodes[0]) : nullptr;
  return right && (n == 2 || left);
}

// The same arguments, copied as the loop would take them.
[[gnu::always_inline]] inline bool primitive_call_arguments(Session& s, const NodeList& nodes,
                                                           std::optional<Item>& left, std::optional<Item>& right) {
  const Item *lent_left, *lent_right;
  if (!primitive_call_values(s, nodes, lent_left, lent_right)) return false;
  right = *lent_right;
  if (lent_left) left = *lent_left;
  return true;
}

// A primitive before an array, or between two, as in 1+2 or ⍳n, literals or
// names: the loop would shift the three entries, bind the left array to the
// function and apply that to the right one at the function's span. The call
// is made here directly, after as many looks for an interrupt as the loop
// makes before it and followed by as many as it makes after. Reading these
// nodes changes nothing, so a node that is something else declines before
// anything is looked at, and the loop reads them again.
bool primitive_call(Session& s, const NodeList& nodes, const SourceSpan& first, Result<StatementResult>& out) {
  std::optional<Item> left, right;
  if (!primitive_call_arguments(s, nodes, left, right)) return false;
  const size_t n = nodes.size();
  // The loop's looks: one per entry read and one when the reading ends; a
  // left argument adds one after it is bound and one before the call.
  if (auto looked = s.control.check_interrupts(first, n == 3 ? 6 : 3); !looked)
    return answered_with(out, std::move(looked.error()));
  const SyntaxNode& function = nodes[n - 2];
  const Ref<FunctionValue> fn = FunctionValue::shared_primitive(function.primitive);
  Result<StatementOutcome> o = apply_function_statement(s, fn, left, *right, function.span);
  if (!o) return answered_with(out, std::move(o.error()));
  if (auto looked = s.control.check_interrupts(first, 2); !looked) return answered_with(out, std::move(looked.error()));
  out->outcome = std::move(*o);
  return true;
}

// Runs the loop answers without binding anything, their result written into
// `out` (a fresh one) when they are. A primitive between names or literals
// is a run that neither paths nor a grade rewrite (a dot is an operator
// node): its call comes before both. A run of one word (⍵+1, ⍵<2) is the
// word's value, read between the loop's two looks. Out of line, as the
// helpers below, so that the loop's frame, which a deep recursion stacks
// once per level, holds only what the common road needs.
[[gnu::hot, gnu::noinline]] bool direct_statement(Session& s, const NodeList& input, Result<StatementResult>& out) {
  if (primitive_call(s, input, input.front().span, out)) return true;
  const SyntaxNode& only = input.front();
  if (input.size() != 1 || only.kind != NodeKind::Word || word_takes_operand(s, only)) return false;
  if (auto looked = s.control.check_interrupt(only.span); !looked) return answered_with(out, std::move(looked.error()));
  Result<Outcome> o = eval_node(s, only);
  if (!o) return answered_with(out, std::move(o.error()));
  if (auto looked = s.control.check_interrupt(only.span); !looked) return answered_with(out, std::move(looked.error()));
  out->outcome.outcome = std::move(*o);
  return true;
}

// The entry of a run ending in a dyadic operator, whose right operand is the
// entry on the stack.
[[gnu::noinline]] Result<RunEntry> operator_run_entry(Session& s, const SyntaxNode& node, RunStack& stack) {
  if (stack.empty())
    return fail(node.span, ErrorCode::Syntax, "an operator at the end of a run needs a right operand after it");
  RunEntry operand = std::move(stack.back());
  stack.pop_back();
  StatementResult inner = TRY(statement_loop(s, node.nodes, false, std::nullopt, std::move(operand)));
  return RunEntry{std::move(inner.outcome.outcome), &node.span, false, std::nullopt};
}

// A call on an assignment target's selection: its step is the next entry.
[[gnu::noinline]] Result<void> selection_call(Session& s, BoundCall& bound, RunStack& stack) {
  PendingCall& call = bound.call;
  std::optional<SelectionStep> step =
      TRY(apply_in_selection(s, call.fn, call.left, call.right, std::nullopt, *call.selection, *bound.span));
  if (!step) return fail(*bound.span, ErrorCode::Domain, "function is not valid for selective assignment");
  stack.push_back(RunEntry{Outcome(std::move(step->selection)), bound.span, false, step->array});
  return {};
}

// The entry of a node the loop reads, pushed; a word's train stays
// unfolded. Out of line, so that the loop's frame holds none of the results.
[[gnu::hot, gnu::noinline]] Result<void> read_entry(Session& s, const SyntaxNode& node, RunStack& stack) {
  // The value is moved from the result that holds it: no copy between.
  if (node.kind == NodeKind::Word) {
    WordTrain kept;
    Result<Outcome> o = word_value(s, node, &kept);
    if (!o) return std::unexpected(std::move(o.error()));
    if (kept.parts.empty())
      stack.emplace_back(std::move(*o), &node.span, false, std::nullopt);
    else
      stack.emplace_back(std::move(kept), &node.span, false, std::nullopt);
    return {};
  }
  Result<Outcome> o = eval_node(s, node);
  if (!o) return std::unexpected(std::move(o.error()));
  stack.emplace_back(std::move(*o), &node.span, false, std::nullopt);
  return {};
}

[[gnu::hot, gnu::noinline]] Result<StatementResult> finish_statement(RunStack& stack, WordTrain* keep) {
  KV_CHECK(stack.size() == 1, "a statement left no entry");
  if (keep && !stack.back().selection) {
    if (auto* parts = std::get_if<TrainParts>(&stack.back().kind); parts && keeps_word_train(*parts)) {
      keep->parts = std::move(*parts);
      return StatementResult{};
    }
    // A f, kept as the train A f: no bind made where the word is called.
    if (auto* bound = std::get_if<BoundFn>(&stack.back().kind); bound && keeps_bound_word(*bound)) {
      keep->parts.reserve(2);
      keep->parts.push_back(Operand::item(std::move(bound->left)));
      keep->parts.push_back(Operand::function(std::move(bound->fn)));
      return StatementResult{};
    }
  }
  const bool quiet = stack.back().quiet;
  const std::optional<bool> selection = stack.back().selection;
  Outcome o = TRY(finish_entry(std::move(stack.back())));
  return StatementResult{StatementOutcome{std::move(o), quiet}, std::nullopt, selection};
}

// The loop proper, for a run no direct road answered. A bound form that
// meets what it did not expect hands its run over here where it stands: at
// the read of the node before `pos`, at the weighing of the entry on top, or
// just after a call whose result is on top.
[[gnu::always_inline]] inline Result<StatementResult> loop_from(Session& s, const NodeList& nodes, bool tail,
                                                                const std::optional<Substitution>& substitution,
                                                                WordTrain* keep, RunStack& stack, PendingStack& pending,
                                                                size_t pos, LoopAt at) {
  const SourceSpan& first = nodes.front().span;
  bool scanning = true;
  bool top_is_incoming = false;  // a call's result, weighed again
  bool incoming = false;
  constexpr size_t NO_ARROW = SIZE_MAX;
  size_t arrow = NO_ARROW;  // the assignment arrow met, if one was
  switch (at) {
    case LoopAt::Start: break;
    case LoopAt::Read: goto scan;
    case LoopAt::Weigh: incoming = true; goto weigh;
    case LoopAt::AfterCall: goto after_call;
  }
  while (true) {
    TRY(s.control.check_interrupt(first));
    // The entry to weigh is put on the stack at once, and set aside again
    // only when it does not shift.
    incoming = top_is_incoming;
    top_is_incoming = false;
    if (incoming) {
    } else if (!pending.empty()) {
      stack.push_back(std::move(pending.back()));
      pending.pop_back();
      incoming = true;
    } else if (scanning) {
    scan:
      if (pos == 0) {
        scanning = false;
      } else if (nodes[pos - 1].kind == NodeKind::Assign) {
        --pos;
        scanning = false;
        arrow = pos;
      } else if (substitution && substitution->position == pos - 1) {
        --pos;
        stack.emplace_back(Outcome(substitution->item), &nodes[pos].span, false, substitution->selection);
        incoming = true;
      } else if (word_takes_operand(s, nodes[pos - 1])) {
        --pos;
        stack.push_back(TRY(operator_run_entry(s, nodes[pos], stack)));
        incoming = true;
      } else {
        --pos;
        TRY(read_entry(s, nodes[pos], stack));
        incoming = true;
      }
    }
  weigh:
    if (incoming) {
      const size_t n = stack.size();
      bool shift = n < 3 || entry_is_superscript(stack[n - 1]);
      if (!shift) {
        const RunEntry& top = stack[n - 2];
        const Action r1 = binding_rule(entry_category(top), entry_category(stack[n - 3]));
        const Action r2 = binding_rule(entry_category(stack[n - 1]), entry_category(top));
        shift = r1 == Action::Wait ||
                (!(r1 == Action::Strand && r2 == Action::Strand) && binding_strength(r1) <= binding_strength(r2));
      }
      if (shift) continue;
      pending.push_back(std::move(stack.back()));
      stack.pop_back();
    } else if (stack.size() < 2) {
      if (arrow != NO_ARROW) {
        pos = TRY(assign_at_arrow(s, nodes, arrow, stack, pending));
        scanning = true;
        arrow = NO_ARROW;
        continue;
      }
      return finish_statement(stack, keep);
    }
    {
      // Reduce, then weigh the result again against what lies below it.
      auto bound = TRY(bind_run(stack));
      PendingCall* call = bound ? &bound->call : nullptr;
      if (call && tail && pos == 0 && arrow == NO_ARROW && stack.empty() && pending.empty() &&
          (call->fn ? reaches_tail_dfn(*call->fn, call->left.has_value()) : bound_train_reaches_dfn(bound->train))) {
        call->span = *bound->span;  // the loop's nodes may not outlive it
        if (call->fn)
          call_the_reached_dfn(*call);
        else
          call_the_bound_train(bound->train, *call);
        return StatementResult{StatementOutcome{}, std::move(*call), std::nullopt};
      }
      if (call && call->selection) {
        TRY(selection_call(s, *bound, stack));
      } else if (call) {
        Outcome* target = arrow != NO_ARROW && pos == arrow && stack.empty() && pending.empty()
                              ? target_given_up(s, nodes, arrow, *call)
                              : nullptr;
        StatementOutcome o = TRY(target ? perform_call_over_target(s, *bound, *target) : perform_call(s, *bound));
        stack.emplace_back(std::move(o.outcome), bound->span, o.quiet, std::nullopt);
      }
    }
  after_call:
    if (entry_category(stack.back()) != Category::MonadicOp) {
      // With fewer than two entries below it the result would be shifted
      // straight back, after one more look for an interrupt.
      if (stack.size() <= 2) {
        TRY(s.control.check_interrupt(first));
        continue;
      }
      top_is_incoming = true;
    }
  }
}

[[gnu::hot]] Result<StatementResult> binding_loop(Session& s, const NodeList& input, bool tail,
                                     const std::optional<Substitution>& substitution, std::optional<RunEntry>& initial,
                                     WordTrain* keep) {
  std::optional<NodeList> rewritten;
  if (!substitution) rewritten = desugar_paths(s, input);
  const NodeList& nodes = rewritten ? *rewritten : input;
  RunStack stack;
  PendingStack pending;
  if (initial) stack.push_back(std::move(*initial));
  return loop_from(s, nodes, tail, substitution, keep, stack, pending, nodes.size(), LoopAt::Start);
}

}  // namespace

[[gnu::hot]] Result<StatementResult> statement_loop(Session& s, const NodeList& input, bool tail,
                                       std::optional<Substitution> substitution, std::optional<RunEntry> initial,
                                       WordTrain* keep) {
  KV_CHECK(!input.empty(), "an empty statement");
  if (!substitution && !initial && quick_roads_on()) {
    Result<StatementResult> direct;
    if (direct_statement(s, input, direct)) return direct;
  }
  return binding_loop(s, input, tail, substitution, initial, keep);
}

Result<StatementResult> resume_binding_loop(Session& s, const NodeList& nodes, bool tail, WordTrain* keep,
                                            RunStack& stack, PendingStack& pending, size_t pos, LoopAt at) {
  return loop_from(s, nodes, tail, std::nullopt, keep, stack, pending, pos, at);
}

Result<StatementOutcome> call_word_train(Session& s, std::span<const Operand> parts, const Item& right,
                                         const SourceSpan& span) {
  return apply_word_train(s, parts, right, span);
}

Result<Outcome> word_train_after_last(Session& s, std::span<const Operand> parts, const Item& right, const Item& hy,
                                      const SourceSpan& span) {
  return train_after_last(s, parts, right, hy, span);
}

Result<StatementResult> finish_run(RunStack& stack, WordTrain* keep) { return finish_statement(stack, keep); }

NameScope current_scope(Session& s) {
  if (s.current_frame) return NameScope(s.frames[*s.current_frame].names);
  return NameScope(code_module_names(s));
}

NameLookup lookup_name(Session& s, std::string_view name) { return lookup_name(s, HashedName{name, name_hash(name)}); }

[[gnu::hot]] NameLookup lookup_name(Session& s, const HashedName& hashed) {
  const std::string_view name = hashed.name;
  const uint64_t hash = hashed.hash;
  static constexpr uint64_t ALPHA = name_hash("⍺");
  if (hash == ALPHA && name == "⍺") {
    if (!s.current_frame) return {};
    FrameNames& m = s.frames[*s.current_frame].names;
    auto it = m.find(name, hash);
    if (it == m.end()) return {};
    return {&it->second, s.current_frame};
  }
  return lookup_name_from(s, hashed, s.current_frame);
}

[[gnu::hot]] NameLookup lookup_name_from(Session& s, const HashedName& hashed, std::optional<size_t> f) {
  while (f) {
    FrameNames& m = s.frames[*f].names;
    auto it = m.find(hashed.name, hashed.hash);
    if (it != m.end()) return {&it->second, f};
    f = s.frames[*f].parent;
  }
  NameMap& scope = code_module_names(s);
  auto it = scope.find(hashed);
  if (it == scope.end()) return {};
  return {&it->second, std::nullopt};
}

Result<Item> expect_value(Outcome o, const SourceSpan& span) {
  switch (o.index()) {
    case 0: return fail(span, ErrorCode::Value, "expression produced no value");
    case 1: return fail(span, ErrorCode::Value, ALPHA_ABSENT);
    case 2: return std::move(std::get<Item>(o));
    case 3: return Item::function(std::move(std::get<Ref<FunctionValue>>(o)));
    default: return Item::op(std::move(std::get<Ref<OperatorValue>>(o)));
  }
}

Result<Ref<FunctionValue>> expect_function(Outcome o, const SourceSpan& span) {
  if (auto* f = std::get_if<Ref<FunctionValue>>(&o)) return std::move(*f);
  return fail(span, ErrorCode::Syntax, "call requires a function expression");
}

namespace {

// Out of line: the loop's arguments would take room in the frame below.
[[gnu::hot, gnu::noinline]] Result<StatementResult> looped_statement(Session& s, const NodeList& nodes, WordTrain* keep) {
  return statement_loop(s, nodes, false, std::nullopt, std::nullopt, keep);
}

Result<StatementResult> statement_level(Session& s, const NodeList& nodes, WordTrain* keep, const PlanSlot* plan) {
  return with_stack_guard(s.control.stack, [&] {
    if (plan) return planned_loop(s, *plan, nodes, false);
    return looped_statement(s, nodes, keep);
  });
}

// The level's outcome, taken out of its result out of line: a recursion
// through a statement of its own stacks one result, not two.
[[gnu::hot, gnu::noinline]] Result<StatementOutcome> entered_statement(Session& s, const NodeList& nodes, WordTrain* keep,
                                                             const PlanSlot* plan) {
  auto r = statement_level(s, nodes, keep, plan);
  s.depth.leave();
  if (!r) return std::unexpected(std::move(r.error()));
  return std::move(r->outcome);
}

[[gnu::noinline]] Result<StatementOutcome> checked_statement(Session& s, const NodeList& nodes, WordTrain* keep,
                                                             const PlanSlot* plan) {
  const SourceSpan& span = nodes.front().span;
  TRY(s.control.check_interrupt(span));
  TRY(s.depth.enter(span));
  return entered_statement(s, nodes, keep, plan);
}

// A statement on its own level; a word's final train may be kept unfolded.
// The look and the depth level taken at once while neither can fail.
[[gnu::hot]] Result<StatementOutcome> run_statement(Session& s, const NodeList& nodes, WordTrain* keep,
                                       const PlanSlot* plan = nullptr) {
  KV_CHECK(!nodes.empty(), "an empty statement");
  if (!enter_unchecked(s)) [[unlikely]]
    return checked_statement(s, nodes, keep, plan);
  return entered_statement(s, nodes, keep, plan);
}

}  // namespace

[[gnu::hot]] Result<StatementOutcome> eval_statement(Session& s, const NodeList& nodes, const PlanSlot* plan) {
  return run_statement(s, nodes, nullptr, plan);
}

[[gnu::hot]] bool run_primitive_statement(Session& s, const NodeList& nodes, RunResult& r) {
  if (!quick_roads_on()) return false;
  // The arguments are lent: nothing the statement runs can rebind a name or
  // change a literal before the call has them.
  const Item *left, *right;
  if (!primitive_call_values(s, nodes, left, right)) return false;
  const size_t n = nodes.size();
  const SyntaxNode& function = nodes[n - 2];
  if (!applies_as_primitive(function.primitive, n == 3)) return false;
  // The statement's level, entered where run_statement and its stack guard
  // would enter it without a check that can fail.
  if (!stack_room(s.control.stack) || !enter_unchecked(s)) return false;
  const SourceSpan& first = nodes.front().span;
  Result<Item> v = [&]() -> Result<Item> {
    // primitive_call's looks.
    TRY(s.control.check_interrupts(first, n == 3 ? 6 : 3));
    Item out = TRY(apply_primitive_lent(s, function.primitive, left, *right, function.span));
    TRY(s.control.check_interrupts(first, 2));
    return out;
  }();
  s.depth.leave();
  if (v) r.value = std::move(*v);
  else r.error = std::move(v.error());
  return true;
}

Result<Outcome> word_value(Session& s, const SyntaxNode& word, WordTrain* keep) {
  std::optional<NodeList> rewritten = desugar_paths(s, word.nodes);
  const NodeList& run = rewritten ? *rewritten : word.nodes;
  Result<StatementOutcome> st = run_statement(s, run, keep);
  if (!st) return std::unexpected(std::move(st.error()));
  if (outcome_is_operator(st->outcome) && !(run.size() == 1 && run[0].kind == NodeKind::Group))
    return fail(word.span, ErrorCode::Syntax, "a run must reduce to one value: an array, a function or an operator glyph");
  return std::move(st->outcome);
}

namespace {

// An assignment is never a tail call. Out of line, as the checks below, so
// that a dfn's last statement stacks only the loop's frame.
[[gnu::noinline]] Result<StatementResult> assigning_statement(Session& s, const NodeList& run) {
  auto a = eval_statement(s, run);
  if (!a) return std::unexpected(std::move(a.error()));
  return StatementResult{std::move(*a), std::nullopt, std::nullopt};
}

}  // namespace

[[gnu::noinline]] void check_dfn_result(Result<StatementResult>& r, const NodeList& run, bool unwrapped) {
  StatementOutcome* st = &r->outcome;
  const SourceSpan& first = run.front().span;
  if (std::holds_alternative<AbsentAlpha>(st->outcome))
    r = fail(first, ErrorCode::Value, ALPHA_ABSENT);
  else if (outcome_is_operator(st->outcome))
    r = fail(first, ErrorCode::Syntax, "a dfn can't return an operator");
  else
    st->quiet = st->quiet && !unwrapped;
}

namespace {

// Out of line: the loop's arguments would take room in the frame below.
[[gnu::noinline]] Result<StatementResult> general_tail_run(Session& s, const NodeList& run, bool tail) {
  return statement_loop(s, run, tail);
}

// The run of a last statement that assigns nothing, in eval_tail_statement's
// frame, which a recursion stacks per level: its result is made in the
// caller's place.
[[gnu::always_inline]] inline Result<StatementResult> tail_run(Session& s, const NodeList& run, bool unwrapped,
                                                               bool tail, const PlanSlot* plan) {
  Result<StatementResult> r = plan ? planned_loop(s, *plan, run, tail) : general_tail_run(s, run, tail);
  if (r) [[likely]] {
    if (r->call)
      r->call->parenthesised = unwrapped;
    else
      check_dfn_result(r, run, unwrapped);
  }
  return r;
}

}  // namespace

Result<StatementResult> eval_tail_statement(Session& s, const NodeList& nodes, bool tail, const PlanSlot* plan) {
  const NodeList* run = &nodes;
  bool unwrapped = false;
  while (run->size() == 1 && run->front().kind == NodeKind::Group) {
    run = &run->front().nodes;
    unwrapped = true;
  }
  if (std::any_of(run->begin(), run->end(), [](const SyntaxNode& n) { return n.kind == NodeKind::Assign; }))
    return assigning_statement(s, *run);
  return tail_run(s, *run, unwrapped, tail, plan);
}

Result<Item> eval_statement_value(Session& s, const NodeList& nodes, const PlanSlot* plan) {
  Result<StatementOutcome> st = eval_statement(s, nodes, plan);
  if (!st) return std::unexpected(std::move(st.error()));
  // The common value, an array, is moved out without a copy of its outcome.
  if (Item* item = std::get_if<Item>(&st->outcome)) return std::move(*item);
  return expect_value(std::move(st->outcome), nodes.front().span);
}

Result<std::optional<Item>> eval_statement_item(Session& s, const NodeList& nodes) {
  StatementOutcome st = TRY(eval_statement(s, nodes));
  if (std::holds_alternative<AbsentAlpha>(st.outcome)) return std::optional<Item>();
  return std::optional<Item>(TRY(expect_value(std::move(st.outcome), nodes.front().span)));
}

namespace {

Result<Item> keyed_vector_new(std::vector<Text> keys, std::vector<Item> items, const SourceSpan& span) {
  auto v = kavrel::keyed_vector_new(std::move(keys), std::move(items));
  if (!v) {
    const bool repeated = v.error().code() == ErrorCode::Domain;
    return fail(span, v.error(), repeated ? "keys must be unique" : "invalid array literal");
  }
  return std::move(*v);
}

bool is_key_value_item(const NodeList& item, size_t& colon) {
  const PrimitiveCode code = prim::colon;
  for (size_t i = 1; i + 1 < item.size(); ++i) {
    if (item[i].kind == NodeKind::Primitive && item[i].primitive == code) {
      colon = i;
      for (size_t j = 0; j < i; ++j) {
        NodeKind k = item[j].kind;
        if (k != NodeKind::Literal && k != NodeKind::Name && k != NodeKind::Group && k != NodeKind::Brackets)
          return false;
      }
      return true;
    }
  }
  return false;
}

Result<Outcome> eval_keyed_brackets(Session& s, const SyntaxNode& node) {
  std::vector<Text> keys;
  std::vector<Item> items;
  for (const NodeList& part : node.items) {
    size_t colon = 0;
    if (!is_key_value_item(part, colon)) {
      auto it = TRY(eval_statement_item(s, part));
      if (!it) continue;
      keys.push_back(Text());
      items.push_back(std::move(*it));
      continue;
    }
    NodeList value_nodes(part.begin() + ptrdiff_t(colon) + 1, part.end());
    auto value = TRY(eval_statement_item(s, value_nodes));
    if (!value) continue;
    // K:Y of one text key is a record of one entry holding Y whole: a key
    // written as a text needs neither a statement nor the call.
    if (colon == 1 && part[0].kind == NodeKind::Literal)
      if (std::optional<Text> text = value_as_text(part[0].literal)) {
        keys.push_back(std::move(*text));
        items.push_back(std::move(*value));
        continue;
      }
    NodeList key_nodes(part.begin(), part.begin() + ptrdiff_t(colon));
    Item key = TRY(eval_statement_value(s, key_nodes));
    Outcome pair = TRY(apply_function(s, FunctionValue::make_primitive(part[colon].primitive), key, *value,
                                      part[colon].span));
    const Item* kv = std::get_if<Item>(&pair);
    const Array* a = kv && kv->is(Tag::Array) ? &kv->as_array() : nullptr;
    const AxisInfo* info = a ? a->axis_info() : nullptr;
    const bool keyed = a && a->rank() == 1 && (a->count() == 0 || (info && !info->keys.empty() && info->keys[0]));
    if (!keyed) return fail(node.span, ErrorCode::Domain, "key:value items must give keyed vectors");
    for (size_t i = 0; i < a->count(); ++i) {
      keys.push_back(info ? info->keys[0]->keys[i] : Text());
      items.push_back(value_ravel_item(*kv, i));
    }
  }
  return Outcome(TRY(keyed_vector_new(std::move(keys), std::move(items), node.span)));
}

Result<Outcome> eval_brackets(Session& s, const SyntaxNode& node) {
  if (node.keyed) return eval_keyed_brackets(s, node);
  std::vector<Item> items;
  items.reserve(node.items.size());
  for (const NodeList& part : node.items) {
    auto it = TRY(eval_statement_item(s, part));
    if (it) items.push_back(std::move(*it));
  }
  const uint64_t n = items.size();
  KindResult<Item> built = n == 0                            ? array_empty({0}, Item::integer(0), false)
                           : node.form == BracketForm::Cells ? array_mix_cells_joining_kinds({n}, items, Item::integer(0))
                                                             : array_from_items({n}, std::move(items));
  if (!built) return fail(node.span, built.error(), "invalid array literal");
  return Outcome(std::move(*built));
}

}  // namespace

namespace {

// Whether an item holds no function that an index or a path could give:
// a function item, or an array of items (whose items may be).
bool holds_no_function(const Item& v) {
  if (v.is(Tag::Array)) return !v.as_array().store().is_mixed();
  return !v.is(Tag::Function) && !v.is(Tag::Operator);
}

// Whether a dfn's ⍺, ⍶ or ⍹ cannot read the frame's ⍵ when the statement
// calls it or what a call of it gives: nothing, an array that holds no
// function, or a glyph's function other than ⍎. A dfn's frame is its own,
// but its result may be ⍎.
bool reads_no_omega(const Outcome* o) {
  if (!o) return true;
  if (const auto* v = std::get_if<Item>(o)) return holds_no_function(*v);
  const auto* fn = std::get_if<Ref<FunctionValue>>(o);
  if (!fn) return !std::holds_alternative<Ref<OperatorValue>>(*o);
  return (*fn)->kind == FunctionKind::Primitive && (*fn)->primitive != prim::execute;
}

// A dfn's ⍵ at its last read in the last statement, with no guard set (see
// SyntaxNode::takes): taken out of the frame, so that what it goes to may
// hold it alone. None where ⍺, ⍶ or ⍹ might read it after, or where an item
// of ⍵ might be a function called after (⍎ among them).
[[gnu::noinline]] std::optional<Item> take_omega(Session& s) {
  FrameNames& names = s.frames[*s.current_frame].names;
  // The frame's own binding of a name, at its slot or searched.
  const auto own = [&](std::string_view name) -> Outcome* {
    if (Outcome* at = names.argument(FrameNames::argument_slot(name))) return at;
    FrameNames::Entry* e = names.find(name);
    return e != names.end() ? &e->second : nullptr;
  };
  Outcome* omega = own("⍵");
  Item* held = omega ? std::get_if<Item>(omega) : nullptr;
  if (!held || !holds_no_function(*held)) return std::nullopt;
  for (const std::string_view other : {"⍺", "⍶", "⍹"})
    if (!reads_no_omega(own(other))) return std::nullopt;
  std::optional<Item> taken(std::move(*held));
  *omega = NoValue{};
  return taken;
}

}  // namespace

[[gnu::hot]] Result<Outcome> eval_node(Session& s, const SyntaxNode& node) {
  switch (node.kind) {
    case NodeKind::Literal: return Outcome(node.literal);
    case NodeKind::Primitive: return Outcome(FunctionValue::shared_primitive(node.primitive));
    case NodeKind::Operator: {
      return Outcome(OperatorValue::make_builtin(builtin_operator(node.op.code, node.op.value)));
    }
    case NodeKind::Name: {
      if (node.takes && s.hand_on_frame && s.hand_on_frame == s.current_frame) [[unlikely]]
        if (std::optional<Item> taken = take_omega(s)) return Outcome(std::move(*taken));
      NameLookup found = lookup_name(s, node.text);
      if (found.binding) return *found.binding;
      if (node.text == "$e")
        return fail(node.span, ErrorCode::Value, "$e is the error a handler caught, and exists only in a handler");
      if (node.text == "⍺" && s.current_frame) return Outcome(AbsentAlpha{});
      return fail(node.span, ErrorCode::Value, fmt::format("undefined name: {}", node.text));
    }
    case NodeKind::SystemName:
      if (Ref<FunctionValue> f = system_function_value(node.text)) return Outcome(std::move(f));
      return fail(node.span, ErrorCode::Unsupported, fmt::format("{} is not supported yet", node.text));
    case NodeKind::Assign:
    case NodeKind::Subscript:
    case NodeKind::Separator:
    case NodeKind::Semicolon: return fail(node.span, ErrorCode::Syntax, "unexpected assignment symbol");
    case NodeKind::Pipeline: {
      StatementOutcome st = TRY(eval_statement(s, node.items.front()));
      Outcome current = std::move(st.outcome);
      for (size_t i = 1; i < node.items.size(); ++i) {
        const NodeList& stage = node.items[i];
        Item arg = TRY(expect_value(std::move(current), stage.front().span));
        StatementOutcome fs = TRY(eval_statement(s, stage));
        Ref<FunctionValue> fn = TRY(expect_function(std::move(fs.outcome), stage.front().span));
        current = TRY(apply_function(s, fn, std::nullopt, arg, stage.front().span));
      }
      return current;
    }
    case NodeKind::Quad: {
      auto line = TRY(read_input_line(s.control, node.span));
      if (!line) {
        // The end of input is ⍬, whose prototype is the float 0.
        auto empty = array_empty({0}, Item::real(0.0), false);
        if (!empty) return fail(node.span, empty.error(), "invalid array literal");
        return Outcome(std::move(*empty));
      }
      return Outcome(char_vector_of_text(*line));
    }
    case NodeKind::Group: return TRY(eval_statement(s, node.nodes)).outcome;
    case NodeKind::Word: return word_value(s, node, nullptr);
    case NodeKind::Brackets: return eval_brackets(s, node);
    case NodeKind::Pair: {
      // A dot application: the value's keys become names for the expression.
      Outcome scope = TRY(eval_node(s, node.nodes[0]));
      Item keyed = TRY(expect_value(std::move(scope), node.nodes[0].span));
      return scope_evaluate(s, keyed, node.span, node.nodes[1]);
    }
    case NodeKind::Dfn: return eval_dfn_literal(s, node);
    default: break;
  }
  return fail(node.span, ErrorCode::Unsupported, "this expression is not supported yet");
}

}  // namespace kavrel
