#include <fmt/format.h>

#include <algorithm>

#include "array/array.hpp"
#include "array/folds.hpp"
#include "array/rebuild.hpp"
#include "eval/session.hpp"
#include "eval/stack.hpp"
#include "eval/system_names.hpp"

namespace kavrel {

namespace {

constexpr const char* ALPHA_ABSENT =
    "⍺ is absent in a call with one argument: it can only be an argument, or get a default from ⍺←";

std::unexpected<EvalError> fail(const SourceSpan& span, ErrorKind kind, std::string_view msg) {
  return std::unexpected(make_error(span, kind, msg));
}

SourceSpan join(const SourceSpan& a, const SourceSpan& b) { return SourceSpan{a.source, a.start, b.end}; }

enum class Category : uint8_t { None, Array, Function, MonadicOp, DyadicOp, BoundFunction, Train, AbsentAlpha };
enum class Action : uint8_t {
  Derive, TakeRight, BindLeft, Strand, DropLeft, DropRight, AlphaMisuse, Apply, Train, Wait, NoValue, Invalid
};

constexpr uint8_t STRENGTH[] = {5, 6, 4, 3, 4, 4, 0, 2, 1, 0, 0, 0};
constexpr uint8_t strength(Action a) { return STRENGTH[uint8_t(a)]; }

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

constexpr Action binding_rule(Category l, Category r) {
  if (l == Category::None || r == Category::None) return Action::NoValue;
  return RULES[uint8_t(l) - 1][uint8_t(r) - 1];
}

struct BoundFn {
  Item left;
  Ref<FunctionValue> fn;
};
using Strand = std::vector<Item>;

struct Entry {
  std::variant<Outcome, BoundFn, Strand> kind;
  SourceSpan span;
  bool quiet = false;
};

bool is_monadic_operator(const OperatorValue& o) {
  if (o.kind == OperatorNodeKind::Bound) return true;
  if (o.kind == OperatorNodeKind::Builtin) return o.op.kind == OperatorKind::Superscript || operator_is_monadic(o.op.kind);
  return true;
}

Category category(const Entry& e) {
  if (std::holds_alternative<BoundFn>(e.kind)) return Category::BoundFunction;
  if (std::holds_alternative<Strand>(e.kind)) return Category::Array;
  const Outcome& o = std::get<Outcome>(e.kind);
  switch (o.index()) {
    case 0: return Category::None;
    case 1: return Category::AbsentAlpha;
    case 2: return Category::Array;
    case 3: return Category::Function;
    default: return is_monadic_operator(*std::get<Ref<OperatorValue>>(o)) ? Category::MonadicOp : Category::DyadicOp;
  }
}

bool is_superscript(const Entry& e) {
  auto* o = std::get_if<Outcome>(&e.kind);
  if (!o) return false;
  auto* op = std::get_if<Ref<OperatorValue>>(o);
  return op && (*op)->kind == OperatorNodeKind::Builtin && (*op)->op.kind == OperatorKind::Superscript;
}

Result<Outcome> finish_entry(Entry e) {
  if (auto* st = std::get_if<Strand>(&e.kind)) {
    const uint64_t n = st->size();
    auto a = array_from_items({n}, std::move(*st));
    if (!a) return fail(e.span, a.error(), "invalid array literal");
    return Outcome(std::move(*a));
  }
  if (std::holds_alternative<BoundFn>(e.kind))
    return fail(e.span, ErrorCode::Unsupported, "a function with a bound left argument is not supported yet");
  return std::move(std::get<Outcome>(e.kind));
}

Result<Ref<FunctionValue>> entry_to_function(Entry e) {
  SourceSpan span = e.span;
  Outcome o = TRY(finish_entry(std::move(e)));
  if (auto* f = std::get_if<Ref<FunctionValue>>(&o)) return std::move(*f);
  return fail(span, ErrorCode::Syntax, "call requires a function expression");
}

// Reduces the two top entries: pushes the result back, or asks for a call.
Result<std::optional<PendingCall>> bind_run(std::vector<Entry>& stack) {
  Entry l = std::move(stack.back());
  stack.pop_back();
  Entry r = std::move(stack.back());
  stack.pop_back();
  const SourceSpan span = l.span;
  switch (binding_rule(category(l), category(r))) {
    case Action::Strand: {
      Strand items;
      for (Entry* e : {&l, &r}) {
        if (auto* st = std::get_if<Strand>(&e->kind))
          for (Item& it : *st) items.push_back(std::move(it));
        else
          items.push_back(std::move(std::get<Item>(std::get<Outcome>(e->kind))));
      }
      stack.push_back(Entry{std::move(items), span, false});
      return std::nullopt;
    }
    case Action::BindLeft: {
      Outcome lv = TRY(finish_entry(std::move(l)));
      SourceSpan rspan = r.span;
      Ref<FunctionValue> fn = TRY(entry_to_function(std::move(r)));
      stack.push_back(Entry{BoundFn{std::move(std::get<Item>(lv)), std::move(fn)}, rspan, false});
      return std::nullopt;
    }
    case Action::DropLeft: stack.push_back(std::move(r)); return std::nullopt;
    case Action::DropRight: stack.push_back(std::move(l)); return std::nullopt;
    case Action::AlphaMisuse: return fail(span, ErrorCode::Value, ALPHA_ABSENT);
    case Action::Apply: {
      if (category(r) == Category::AbsentAlpha) {
        stack.push_back(Entry{Outcome(AbsentAlpha{}), span, false});
        return std::nullopt;
      }
      PendingCall call;
      call.span = span;
      if (auto* b = std::get_if<BoundFn>(&l.kind)) {
        call.fn = std::move(b->fn);
        call.left = std::move(b->left);
      } else {
        call.fn = TRY(entry_to_function(std::move(l)));
      }
      Outcome rv = TRY(finish_entry(std::move(r)));
      call.right = std::move(std::get<Item>(rv));
      return call;
    }
    case Action::TakeRight: {
      Outcome lo = TRY(finish_entry(std::move(l)));
      Outcome ro = TRY(finish_entry(std::move(r)));
      Operand operand = outcome_is_function(ro) ? Operand::function(std::move(std::get<Ref<FunctionValue>>(ro)))
                                                : Operand::item(std::move(std::get<Item>(ro)));
      auto bound = OperatorValue::make_bound(std::move(std::get<Ref<OperatorValue>>(lo)), std::move(operand));
      stack.push_back(Entry{Outcome(std::move(bound)), span, false});
      return std::nullopt;
    }
    case Action::Derive:
    case Action::Train: return fail(span, ErrorCode::Unsupported, "operators and trains are not supported yet");
    case Action::NoValue: return fail(span, ErrorCode::Value, "expression produced no value");
    case Action::Wait:
    case Action::Invalid: break;
  }
  return fail(span, ErrorCode::Syntax, "these grammatical categories do not bind");
}

// Whether the node stands for an array, judged without running code.
bool node_is_array(Session& s, const SyntaxNode& n) {
  switch (n.kind) {
    case NodeKind::Literal:
    case NodeKind::Brackets:
    case NodeKind::Quad: return true;
    case NodeKind::Name: {
      NameLookup found = lookup_name(s, n.text);
      return found.binding && outcome_is_value(*found.binding);
    }
    default: return false;
  }
}

Result<Outcome> assign_to_target(Session& s, const SyntaxNode& target, const SyntaxNode& arrow, Outcome value) {
  if (target.kind != NodeKind::Name || is_dfn_special_name(target.text) || target.text == "$e")
    return fail(target.span, ErrorCode::Syntax, "assignment needs a name or selection");
  (void)arrow;
  current_scope(s).insert_or_assign(target.text, value);
  return value;
}

// A run whose last node is a dyadic operator takes its right operand from the
// entry after the run.
bool ends_with_dyadic_operator(Session& s, const SyntaxNode& word) {
  if (word.kind != NodeKind::Word || word.nodes.empty()) return false;
  const SyntaxNode& last = word.nodes.back();
  switch (last.kind) {
    case NodeKind::Operator: return last.op.code.kind != OperatorKind::Superscript && !operator_is_monadic(last.op.code.kind);
    case NodeKind::Name: {
      NameLookup found = lookup_name(s, last.text);
      if (!found.binding) return false;
      auto* op = std::get_if<Ref<OperatorValue>>(found.binding);
      return op && !is_monadic_operator(**op);
    }
    case NodeKind::Dfn: return last.dfn && last.dfn->operand_count == 2;
    default: return false;
  }
}

Result<StatementResult> statement_loop(Session& s, const NodeList& nodes, bool tail,
                                       std::optional<Entry> initial = std::nullopt) {
  KV_CHECK(!nodes.empty(), "an empty statement");
  const SourceSpan& first = nodes.front().span;
  std::vector<Entry> stack, pending;
  if (initial) stack.push_back(std::move(*initial));
  size_t pos = nodes.size();
  bool scanning = true;
  std::optional<size_t> arrow;
  while (true) {
    TRY(s.control.check_interrupt(first));
    std::optional<Entry> incoming;
    if (!pending.empty()) {
      incoming = std::move(pending.back());
      pending.pop_back();
    } else if (scanning) {
      if (pos == 0) {
        scanning = false;
      } else if (nodes[pos - 1].kind == NodeKind::Assign) {
        --pos;
        scanning = false;
        arrow = pos;
      } else if (ends_with_dyadic_operator(s, nodes[pos - 1])) {
        --pos;
        if (stack.empty())
          return fail(nodes[pos].span, ErrorCode::Syntax, "an operator at the end of a run needs a right operand after it");
        Entry operand = std::move(stack.back());
        stack.pop_back();
        StatementResult inner = TRY(statement_loop(s, nodes[pos].nodes, false, std::move(operand)));
        incoming = Entry{std::move(inner.outcome.outcome), nodes[pos].span, false};
      } else {
        --pos;
        Outcome o = TRY(eval_node(s, nodes[pos]));
        incoming = Entry{std::move(o), nodes[pos].span, false};
      }
    }
    if (incoming) {
      bool shift = stack.size() < 2 || is_superscript(*incoming);
      if (!shift) {
        const Entry& top = stack.back();
        const Action r1 = binding_rule(category(top), category(stack[stack.size() - 2]));
        const Action r2 = binding_rule(category(*incoming), category(top));
        shift = r1 == Action::Wait || (!(r1 == Action::Strand && r2 == Action::Strand) && strength(r1) <= strength(r2));
      }
      if (shift) {
        stack.push_back(std::move(*incoming));
        continue;
      }
      pending.push_back(std::move(*incoming));
    } else if (stack.size() < 2) {
      if (arrow) {
        // Assignment: the value is right of the arrow, the target left of it.
        const SyntaxNode& arrow_node = nodes[*arrow];
        size_t seg_start = *arrow;
        while (seg_start > 0 && nodes[seg_start - 1].kind != NodeKind::Assign) --seg_start;
        if (stack.empty() || seg_start == *arrow)
          return fail(arrow_node.span, ErrorCode::Syntax, "assignment needs a target and value");
        Outcome value = TRY(finish_entry(std::move(stack.back())));
        stack.pop_back();
        if (std::holds_alternative<AbsentAlpha>(value)) return fail(arrow_node.span, ErrorCode::Value, ALPHA_ABSENT);
        if (std::holds_alternative<NoValue>(value))
          return fail(arrow_node.span, ErrorCode::Value, "assignment requires a value");
        const size_t t = *arrow - 1;
        if (t > seg_start && node_is_array(s, nodes[t]) && node_is_array(s, nodes[t - 1]))
          return fail(join(nodes[t - 1].span, nodes[t].span), ErrorCode::Syntax,
                      "a strand can't be assigned: write A.[I]← or (I⌷A)← to assign a selection, or [a b]← to "
                      "assign several names");
        Outcome assigned = TRY(assign_to_target(s, nodes[t], arrow_node, std::move(value)));
        pending.push_back(Entry{std::move(assigned), arrow_node.span, true});
        pos = t;
        scanning = true;
        arrow.reset();
        continue;
      }
      KV_CHECK(stack.size() == 1, "a statement left no entry");
      const bool quiet = stack.back().quiet;
      Outcome o = TRY(finish_entry(std::move(stack.back())));
      return StatementResult{StatementOutcome{std::move(o), quiet}, std::nullopt};
    }
    // Reduce, then weigh the result again against what lies below it.
    auto call = TRY(bind_run(stack));
    if (call && tail && pos == 0 && !arrow && stack.empty() && pending.empty() &&
        (call->fn->kind == FunctionKind::Dfn || call->fn->kind == FunctionKind::DerivedDefined))
      return StatementResult{StatementOutcome{}, std::move(*call)};
    if (call) {
      Outcome o = TRY(apply_function(s, call->fn, call->left, call->right, call->span));
      stack.push_back(Entry{std::move(o), call->span, false});
    }
    if (category(stack.back()) != Category::MonadicOp) {
      pending.push_back(std::move(stack.back()));
      stack.pop_back();
    }
  }
}

}  // namespace

NameMap& current_scope(Session& s) {
  if (s.current_frame) return s.frames[*s.current_frame].names;
  if (s.current_module == 0) return s.globals;
  return s.module_scopes[s.current_module - 1]->names;
}

NameLookup lookup_name(Session& s, const std::string& name) {
  if (name == "⍺") {
    if (!s.current_frame) return {};
    NameMap& m = s.frames[*s.current_frame].names;
    auto it = m.find(name);
    if (it == m.end()) return {};
    return {&it->second, s.current_frame};
  }
  std::optional<size_t> f = s.current_frame;
  uint64_t module = s.current_module;
  ModuleScope* held = nullptr;
  if (f) module = s.frames[*f].module_scope, held = s.frames[*f].module.get();
  while (f) {
    NameMap& m = s.frames[*f].names;
    auto it = m.find(name);
    if (it != m.end()) return {&it->second, f};
    f = s.frames[*f].parent;
  }
  NameMap& scope = module == 0 ? s.globals : held ? held->names : s.module_scopes[module - 1]->names;
  auto it = scope.find(name);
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

Result<StatementOutcome> eval_statement(Session& s, const NodeList& nodes) {
  KV_CHECK(!nodes.empty(), "an empty statement");
  const SourceSpan& span = nodes.front().span;
  TRY(s.control.check_interrupt(span));
  TRY(s.depth.enter(span));
  auto r = with_stack_guard([&] { return statement_loop(s, nodes, false); });
  s.depth.leave();
  if (!r) return std::unexpected(std::move(r.error()));
  return std::move(r->outcome);
}

Result<StatementResult> eval_tail_statement(Session& s, const NodeList& nodes, bool tail) {
  const NodeList* run = &nodes;
  bool unwrapped = false;
  while (run->size() == 1 && run->front().kind == NodeKind::Group) {
    run = &run->front().nodes;
    unwrapped = true;
  }
  const bool assigns =
      std::any_of(run->begin(), run->end(), [](const SyntaxNode& n) { return n.kind == NodeKind::Assign; });
  // An assignment is never a tail call.
  if (assigns) {
    auto a = eval_statement(s, *run);
    if (!a) return std::unexpected(std::move(a.error()));
    return StatementResult{std::move(*a), std::nullopt};
  }
  Result<StatementResult> r = statement_loop(s, *run, tail);
  if (!r) return r;
  if (r->call) return r;
  StatementOutcome* st = &r->outcome;
  const SourceSpan& first = run->front().span;
  if (std::holds_alternative<AbsentAlpha>(st->outcome)) return fail(first, ErrorCode::Value, ALPHA_ABSENT);
  if (outcome_is_operator(st->outcome)) return fail(first, ErrorCode::Syntax, "a dfn can't return an operator");
  st->quiet = st->quiet && !unwrapped;
  return r;
}

Result<Item> eval_statement_value(Session& s, const NodeList& nodes) {
  StatementOutcome st = TRY(eval_statement(s, nodes));
  return expect_value(std::move(st.outcome), nodes.front().span);
}

Result<std::optional<Item>> eval_statement_item(Session& s, const NodeList& nodes) {
  StatementOutcome st = TRY(eval_statement(s, nodes));
  if (std::holds_alternative<AbsentAlpha>(st.outcome)) return std::optional<Item>();
  return std::optional<Item>(TRY(expect_value(std::move(st.outcome), nodes.front().span)));
}

static Result<Outcome> eval_brackets(Session& s, const SyntaxNode& node) {
  if (node.keyed) return fail(node.span, ErrorCode::Unsupported, "keyed bracket lists are not supported yet");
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

Result<Outcome> eval_node(Session& s, const SyntaxNode& node) {
  switch (node.kind) {
    case NodeKind::Literal: return Outcome(node.literal);
    case NodeKind::Primitive: return Outcome(FunctionValue::make_primitive(node.primitive));
    case NodeKind::Operator: {
      OperatorIdentity id;
      id.kind = node.op.code.kind;
      id.mode = node.op.code.flags;
      id.word = node.op.value;
      return Outcome(OperatorValue::make_builtin(id));
    }
    case NodeKind::Name: {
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
        auto* fn = std::get_if<Ref<FunctionValue>>(&fs.outcome);
        if (!fn) return fail(stage.front().span, ErrorCode::Syntax, "call requires a function expression");
        current = TRY(apply_function(s, *fn, std::nullopt, arg, stage.front().span));
      }
      return current;
    }
    case NodeKind::Quad: {
      auto line = TRY(read_input_line(s.control, node.span));
      if (!line) {
        auto empty = array_empty({0}, Item::integer(0), false);
        if (!empty) return fail(node.span, empty.error(), "invalid array literal");
        return Outcome(std::move(*empty));
      }
      return Outcome(char_vector_of_text(*line));
    }
    case NodeKind::Group: return TRY(eval_statement(s, node.nodes)).outcome;
    case NodeKind::Word: {
      StatementOutcome st = TRY(eval_statement(s, node.nodes));
      if (outcome_is_operator(st.outcome) && !(node.nodes.size() == 1 && node.nodes[0].kind == NodeKind::Group))
        return fail(node.span, ErrorCode::Syntax,
                    "a run must reduce to one value: an array, a function or an operator glyph");
      return std::move(st.outcome);
    }
    case NodeKind::Brackets: return eval_brackets(s, node);
    default: break;
  }
  return fail(node.span, ErrorCode::Unsupported, "this expression is not supported yet");
}

}  // namespace kavrel
