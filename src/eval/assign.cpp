/*
 * Carries out assignments: plain names, output, destructuring into brackets, selections and
 * modified assignment through a function. assign_written_target finds where the target begins in
 * the nodes left of the arrow, and assign_to_target then picks the form and hands it to the
 * matching routine. Both rest on target_run_start, which reads a run from its right end, and on
 * node_category, which looks names up in the session, so the same text can be read differently as
 * bindings change. Paths are rewritten into ordinary groups before a group is classified.
 */
#include "eval/assign.hpp"

#include <fmt/format.h>

#include "array/array.hpp"
#include "array/elements.hpp"
#include "array/list_walks.hpp"
#include "array/rebuild.hpp"
#include "base/stack.hpp"
#include "display/display_value.hpp"
#include "display/poll.hpp"
#include "eval/apply_function.hpp"
#include "eval/fail.hpp"
#include "eval/modules.hpp"
#include "eval/outcome.hpp"
#include "eval/selection.hpp"
#include "primitive/catenate.hpp"
#include "symbols/enums.hpp"

namespace kavrel {

namespace {

// The element that each of `names` target names receives: the element at the
// same position, or the one element of a scalar or one-element array for all.
// The caller has checked that the counts agree.
std::vector<Item> elements_for_targets(const Item& value, size_t names) {
  std::vector<Item> out;
  out.reserve(names);
  // Any one-element array spreads, whatever its rank: for three names the one-element vector 7
  // gives 7 7 7, since index 0 is read each time.
  bool single = !value.is(Tag::Array) || value.as_array().count() == 1;
  for (size_t i = 0; i < names; i++) out.push_back(value_ravel_item(value, single ? 0 : i));
  return out;
}

// An assignment target of a destructuring: its name when it is a single plain
// name, else none.
struct DestructureTarget {
  std::optional<std::string_view> name;
  SourceSpan span;
};

// The item of the record under each target's name; `find(name)` is the
// record's lookup by key (none when the record lacks the key).
template <class Find>
Result<std::vector<Item>> destructure_record(std::span<const DestructureTarget> targets, Find find) {
  // All items are gathered before the caller assigns any, so a missing key or a target that is no
  // plain name leaves every name as it was.
  std::vector<Item> out;
  out.reserve(targets.size());
  for (const DestructureTarget& t : targets) {
    if (!t.name) return std::unexpected(make_error(t.span, ErrorCode::Syntax, "a keyed value destructures into names"));
    std::optional<Item> it = find(*t.name);
    if (!it) return std::unexpected(make_error(t.span, ErrorCode::Value, "no item has the key " + std::string(*t.name)));
    out.push_back(std::move(*it));
  }
  return out;
}


constexpr const char* SPECIAL_NAME = "arguments and operands cannot be assigned here";
constexpr const char* NEEDS_NAME = "assignment needs a name or selection";

bool is_dot(const SyntaxNode& n) {
  return n.kind == NodeKind::Operator && n.op.code.kind == OperatorKind::Dot;
}
bool is_primitive(const SyntaxNode& n, PrimitiveCode c) { return n.kind == NodeKind::Primitive && n.primitive == c; }

SyntaxNode primitive_node(PrimitiveCode c, const SourceSpan& span) {
  SyntaxNode n;
  n.kind = NodeKind::Primitive;
  n.primitive = c;
  n.span = span;
  return n;
}

SyntaxNode literal_node(Item v, const SourceSpan& span) {
  SyntaxNode n;
  n.kind = NodeKind::Literal;
  n.literal = std::move(v);
  n.span = span;
  return n;
}

SyntaxNode group_node(NodeList nodes) {
  SyntaxNode g;
  g.kind = NodeKind::Group;
  // The span is read before the nodes are moved away, and the list must not be empty.
  g.span = join_spans(nodes.front().span, nodes.back().span);
  g.nodes = std::move(nodes);
  return g;
}

// The `;` form is told apart from the spaced form by the text between items.
bool semicolon_form(const SyntaxNode& b) {
  if (b.form != BracketForm::Items || b.items.size() < 2 || b.items[0].empty() || b.items[1].empty()) return false;
  const SourceSpan& a = b.items[0].back().span;
  const SourceSpan& c = b.items[1].front().span;
  // Without a source text, or with spans out of order, there is no text to search, and the spaced
  // form is assumed.
  if (!a.source || a.end > c.start) return false;
  // When no semicolon follows, find gives npos, which is larger than any start, so the comparison
  // is false.
  return a.source->text.find(';', a.end) < c.start;
}

bool operator_is_dyadic_glyph(const SyntaxNode& n) {
  return !operator_is_monadic(n.op.code.kind);
}

Category operator_category(const OperatorValue& o) {
  return is_monadic_operator(o) ? Category::MonadicOp : Category::DyadicOp;
}

// Looks the key up on the only axis of a keyed vector. None stands for a missing key as well as
// for a value that is no vector or has no keys, so callers cannot tell these apart.
std::optional<Item> keyed_find(const Item& v, std::string_view key) {
  if (!v.is(Tag::Array)) return std::nullopt;
  const Array& a = v.as_array();
  const AxisInfo* info = a.axis_info();
  if (a.rank() != 1 || !info || info->keys.empty() || !info->keys[0]) return std::nullopt;
  auto pos = info->keys[0]->find(key);
  if (!pos) return std::nullopt;
  return value_ravel_item(v, size_t(*pos));
}

// One item without a key is enough to make this false, and destructure_value then goes by position
// instead of by name.
bool fully_keyed_vector(const Item& v) {
  if (!v.is(Tag::Array)) return false;
  const Array& a = v.as_array();
  const AxisInfo* info = a.axis_info();
  if (a.rank() != 1 || !info || info->keys.empty() || !info->keys[0]) return false;
  for (const Text& k : info->keys[0]->keys)
    if (!k) return false;
  return true;
}

// Peels nested groups of one node, so that ((a)) becomes a. It stops at a group of several nodes
// and returns that group itself, not its contents.
Nodes children_of_single_groups(Nodes run) {
  while (run.size() == 1 && run[0].kind == NodeKind::Group && run[0].nodes.size() == 1) run = run[0].nodes;
  return run;
}

// Binds in the current scope, while a modified assignment writes to the scope where the name was
// found. Of the special names only ⍵ can be set, and only inside a dfn's frame.
Result<void> plain_assign(Session& s, const SyntaxNode& name, Outcome value) {
  if (is_dfn_special_name(name.text) && !(name.text == "⍵" && s.current_frame))
    return fail(name.span, ErrorCode::Syntax, SPECIAL_NAME);
  if (auto* v = std::get_if<Item>(&value)) value = outcome_to_value(std::move(*v));
  current_scope(s).insert_or_assign(name.text, std::move(value));
  return {};
}

Result<void> output_assign(Session& s, const SyntaxNode& quad, const Outcome& value) {
  const Item* v = std::get_if<Item>(&value);
  // A function or an operator can arrive as an outcome of its own or wrapped in an item, so both
  // forms are refused.
  if (!v || v->is(Tag::Function) || v->is(Tag::Operator))
    return fail(quad.span, ErrorCode::Domain, "output requires a subject");
  // The text is made in full before it is emitted, so an error while displaying sends no partial
  // output.
  std::string text = TRY(polled_display(s.control, quad.span, [&] {
    return display_value(explicit_output_settings(s.display), *v, s.current_frame.has_value());
  }));
  emit_after_flush(s.control, plain_output_event(OutputKind::Explicit, std::move(text)));
  return {};
}

// One target with the item it receives. The run is a view of the target's nodes, which must
// outlive it; the item is held here.
struct TargetItem {
  Nodes run;
  Item item;
};

// Pairs each target with its item without assigning anything. A vector with a key for each item
// goes by name, another array by position, and a value that is no array goes whole to each target.
Result<std::vector<TargetItem>> destructure_value(const std::vector<NodeList>& targets, const Item& value,
                                                  const SourceSpan& span) {
  std::vector<TargetItem> out;
  const size_t n = targets.size();
  out.reserve(n);
  if (fully_keyed_vector(value)) {
    std::vector<DestructureTarget> dt;
    for (const NodeList& t : targets) {
      DestructureTarget d;
      d.span = t.front().span;
      if (t.size() == 1 && t[0].kind == NodeKind::Name) d.name = t[0].text;
      dt.push_back(d);
    }
    std::vector<Item> items =
        TRY(destructure_record(dt, [&](std::string_view k) { return keyed_find(value, k); }));
    for (size_t i = 0; i < n; ++i) out.push_back(TargetItem{targets[i], std::move(items[i])});
    return out;
  }
  if (value.is(Tag::Array)) {
    const uint64_t count = value_count(value);
    // Matching by position needs a vector: three names take a vector of three, but a matrix of one
    // row and three columns is refused although its count is 3 too.
    if (count != 1 && !(value_rank(value) == 1 && count == n))
      return fail(span, ErrorCode::Length, "destructuring needs one item for each name");
    std::vector<Item> items = elements_for_targets(value, n);
    for (size_t i = 0; i < n; ++i) out.push_back(TargetItem{targets[i], std::move(items[i])});
    return out;
  }
  for (size_t i = 0; i < n; ++i) out.push_back(TargetItem{targets[i], value});
  return out;
}

// Modifies existing names: the bound value is f's left argument and y its right, so with 5 in x,
// subtracting 3 through it leaves 2. Brackets spread y and recurse for each target.
Result<void> modify_named(Session& s, Nodes run, const Item& y, const Ref<FunctionValue>& f) {
  run = children_of_single_groups(run);
  const SyntaxNode& n = run[0];
  if (n.kind == NodeKind::Brackets) {
    // The items are paired before the first name changes, but the names then change one by one
    // from the left, so an error at a later name leaves the earlier ones modified.
    std::vector<TargetItem> pairs = TRY(destructure_value(n.items, y, n.span));
    for (TargetItem& p : pairs) TRY(modify_named(s, p.run, p.item, f));
    return {};
  }
  ArrayBinding b = TRY(existing_array_binding(s, n.text, n.span));
  // Joining onto a name grows the bound array in place where it can, instead of building a new one
  // and binding it. Where no plan comes back, the general call below does the work.
  if (f->kind == FunctionKind::Primitive &&
      (f->primitive == prim::catenate || f->primitive == prim::table)) {
    const bool first = f->primitive == prim::table;
    // A number or a character onto a vector without keys or names: the
    // plan below would make it a vector of one and join that.
    const bool simple = (y.is_number() && !y.is(Tag::Rational)) || y.is(Tag::Char);
    if (simple && b.value.is(Tag::Array) && b.value.as_array().rank() == 1 && !b.value.as_array().axis_info()) {
      change_bound(s, b, [&](Item& held) { vector_grow(held, y, 0, 1); });
      return {};
    }
    std::optional<AppendPlan> plan;
    if (!y.is(Tag::Function) && !y.is(Tag::Operator))
      plan = TRY(catenate_keyed_axes(b.value, y, first, CallContext{s, n.span}));
    if (plan) {
      // Only the addition is checked, before the bound array is touched, so a refusal leaves it as
      // it was.
      TRY(check_closure(b, plan->addition, n.span));
      // Held once unless another name shares it: then array_grow copies.
      change_bound(s, b, [&](Item& held) {
        if (plan->keys)
          array_grow(held, plan->addition, std::span<const Text>(*plan->keys));
        else
          array_grow(held, plan->addition);
      });
      return {};
    }
  }
  Item v = TRY(apply_function_value(s, f, b.value, y, n.span));
  // The check comes before the write, so a refused result leaves the old binding in place.
  TRY(check_closure(b, v, n.span));
  b.value = Item();
  binding_scope(s, b).insert_or_assign(b.name, Outcome(std::move(v)));
  return {};
}

}  // namespace

// The scope the name was found in: a frame's names, or the code module's when the binding carries
// no frame. The frame is an index into s.frames, so it must still be on the stack.
NameScope binding_scope(Session& s, const ArrayBinding& b) {
  if (b.frame) return NameScope(s.frames[*b.frame].names);
  return NameScope(code_module_names(s));
}

// Refuses a value whose closure level lies deeper than the scope that would keep it. A value of
// level 2 may be bound in frame 2 or 3, but not in frame 1 nor at module level; a value without a
// level passes anywhere.
Result<void> check_closure(const ArrayBinding& b, const Item& value, const SourceSpan& span) {
  ClosureLevel level = item_closure_level(value);
  if (level && !(b.frame && *b.frame >= *level))
    return fail(span, ErrorCode::Domain, "array would export a local closure");
  return {};
}

// Finds the binding that a modified assignment changes. An unbound name fails like one bound to a
// function or an operator, because there is no array to start from.
Result<ArrayBinding> existing_array_binding(Session& s, const std::string& name, const SourceSpan& span) {
  if (is_dfn_special_name(name) && !(name == "⍵" && s.current_frame))
    return fail(span, ErrorCode::Syntax, SPECIAL_NAME);
  NameLookup found = lookup_name(s, name);
  const Item* v = found.binding ? std::get_if<Item>(found.binding) : nullptr;
  if (!v || v->is(Tag::Function) || v->is(Tag::Operator))
    return fail(span, ErrorCode::Value, "assignment target must be an existing array");
  return ArrayBinding{found.frame, name, *v};
}

Category node_category(Session& s, const SyntaxNode& n) {
  switch (n.kind) {
    case NodeKind::Primitive:
    case NodeKind::SystemName: return Category::Function;
    case NodeKind::Operator: return operator_is_dyadic_glyph(n) ? Category::DyadicOp : Category::MonadicOp;
    case NodeKind::Dfn:
      if (!n.dfn || n.dfn->operand_count == 0) return Category::Function;
      return n.dfn->operand_count == 2 ? Category::DyadicOp : Category::MonadicOp;
    case NodeKind::Name: {
      NameLookup found = lookup_name(s, n.text);
      // A name not bound yet counts as an array, which lets a first assignment to it be read as
      // one.
      if (!found.binding) return Category::Array;
      // The cases are the positions of the alternatives in the binding's variant, so a change to
      // their order must be made here too.
      switch (found.binding->index()) {
        case 0: return Category::None;
        case 1: return Category::AbsentAlpha;
        case 2: return Category::Array;
        case 3: return Category::Function;
        default: return operator_category(*std::get<Ref<OperatorValue>>(*found.binding));
      }
    }
    default: return Category::Array;
  }
}

// A group has the category of the run that ends at its last node, read after its paths are
// rewritten. An error while reading that run counts as no array and is not passed on.
bool node_is_array(Session& s, const SyntaxNode& n) {
  if (n.kind != NodeKind::Group) return node_category(s, n) == Category::Array;
  if (n.nodes.empty()) return false;
  std::optional<NodeList> rewritten = desugar_paths(s, n.nodes);
  const NodeList& inner = rewritten ? *rewritten : n.nodes;
  auto r = target_run_start(s, inner, inner.size());
  return r && r->category == Category::Array;
}

// Finds where the expression that ends just before e begins, and its category, taking in the
// operands to its left. In x, f, a dyadic operator, g with e = 4, g sits at 3, the operator at 2
// takes it, and f at 1 is the left operand, so the start is 1 and the category Function. The nodes
// must not be empty.
Result<TargetExtent> target_run_start(Session& s, Nodes nodes, size_t e) {
  if (e == 0) return fail(nodes.front().span, ErrorCode::Syntax, "missing assignment operand");
  const size_t i = e - 1;
  const SyntaxNode& n = nodes[i];
  TargetExtent ext{i, Category::Array};
  if (n.kind == NodeKind::Group) {
    if (n.nodes.empty()) return fail(n.span, ErrorCode::Syntax, "empty assignment operand");
    std::optional<NodeList> rewritten = desugar_paths(s, n.nodes);
    const NodeList& inner = rewritten ? *rewritten : n.nodes;
    // A chain of paths nests a group per step.
    ext.category = TRY(with_stack_guard([&] { return target_run_start(s, inner, inner.size()); })).category;
    // A group that comes to a monadic operator takes its operand from the left, as a bare operator
    // does. At index 0 there is none, and the category stays MonadicOp.
    if (ext.category == Category::MonadicOp && i > 0) {
      ext.start = TRY(target_run_start(s, nodes, i)).start;
      ext.category = Category::Function;
    }
  } else {
    ext.category = node_category(s, n);
    if (ext.category == Category::MonadicOp && i > 0) {
      TargetExtent operand = TRY(target_run_start(s, nodes, i));
      ext.start = operand.start;
      // A superscript operator can yield an array rather than a function: its Unique form does so
      // always, the others when their operand is an array.
      const bool super = n.kind == NodeKind::Operator && n.op.is_superscript();
      if (super && n.op.tag == OperatorForm::Tag::Unique)
        ext.category = Category::Array;
      else if (super)
        ext.category = operand.category == Category::Array ? Category::Array : Category::Function;
      else
        ext.category = Category::Function;
    }
  }
  while (ext.start > 0 &&
         binding_rule(node_category(s, nodes[ext.start - 1]), ext.category) == Action::TakeRight) {
    // The operator sits at start - 1, which is thus the end of its left operand. With the operator
    // at index 0 the call gets e = 0 and reports the missing operand.
    ext.start = TRY(target_run_start(s, nodes, ext.start - 1)).start;
    ext.category = Category::Function;
  }
  return ext;
}

// Whether the run can be assigned as names alone: a name not bound to a function or an operator,
// or brackets of such targets, in any number of one-node groups. Otherwise assign_to_target treats
// a group as a selection.
bool is_name_target(Session& s, Nodes run) {
  if (run.size() != 1) return false;
  const SyntaxNode* n = &run[0];
  while (n->kind == NodeKind::Group) {
    if (n->nodes.size() != 1) return false;
    n = &n->nodes[0];
  }
  if (n->kind == NodeKind::Name) {
    // Accepted here whatever it is bound to; plain_assign decides which special names may be set.
    if (is_dfn_special_name(n->text) && s.current_frame) return true;
    NameLookup found = lookup_name(s, n->text);
    return !found.binding || !(outcome_is_function(*found.binding) || outcome_is_operator(*found.binding));
  }
  if (n->kind == NodeKind::Brackets) {
    if (n->keyed || n->form != BracketForm::Items) return false;
    // A plain name inside brackets is accepted without a lookup, so destructuring may rebind a
    // name that now holds a function.
    for (const NodeList& item : n->items)
      if (!(item.size() == 1 && item[0].kind == NodeKind::Name) && !is_name_target(s, item)) return false;
    return true;
  }
  return false;
}

// A cheap look at the shape alone. It may say yes for a dot whose left side is no array, and
// rewrite_paths then copies that dot unchanged.
bool run_has_paths(const NodeList& run) {
  for (size_t i = 0; i < run.size(); ++i) {
    if (run[i].kind == NodeKind::Subscript) return true;
    if (is_dot(run[i]) && i + 1 < run.size()) {
      NodeKind k = run[i + 1].kind;
      if (k == NodeKind::Name || k == NodeKind::Group || k == NodeKind::Brackets) return true;
    }
  }
  return false;
}

// Turns paths into groups the evaluator already knows, working from the left so that each step
// wraps the one before: a.b.c becomes ('c' pick ('b' pick a)). None means that the run has no
// candidate and the caller keeps its own nodes.
std::optional<NodeList> rewrite_paths(Session& s, const NodeList& run) {
  if (!run_has_paths(run)) return std::nullopt;
  NodeList out;
  out.reserve(run.size());
  // The last node of out is a path this loop built on an array, so an array
  // too: a chain of paths is not classified again at each step, which would
  // walk the whole chain each time.
  bool back_is_path = false;
  for (size_t i = 0; i < run.size(); ++i) {
    const SyntaxNode& n = run[i];
    if (n.kind == NodeKind::Subscript) {
      // A subscript does not check that its item is an array, so a dot after it must classify the
      // new group.
      back_is_path = false;
      KV_CHECK(!out.empty(), "the parser puts an item before each subscript");
      NodeList g;
      g.push_back(literal_node(Item::integer(n.subscript), n.span));
      g.push_back(primitive_node(prim::squad, n.span));
      g.push_back(std::move(out.back()));
      SyntaxNode grp = group_node(std::move(g));
      // The group holds the subscript before the item, the reverse of the source, so the span is
      // joined again in source order.
      grp.span = join_spans(grp.nodes[2].span, n.span);
      out.back() = std::move(grp);
      continue;
    }
    if (is_dot(n) && i + 1 < run.size() && !out.empty()) {
      const SyntaxNode& next = run[i + 1];
      const SyntaxNode& a = out.back();
      const bool path_kind =
          next.kind == NodeKind::Name || next.kind == NodeKind::Group || next.kind == NodeKind::Brackets;
      bool array = false;
      switch (a.kind) {
        case NodeKind::Literal:
        case NodeKind::Pair:
        case NodeKind::Brackets: array = true; break;
        case NodeKind::Name:
        case NodeKind::SystemName: array = node_category(s, a) == Category::Array; break;
        case NodeKind::Group: array = back_is_path || node_is_array(s, a); break;
        default: break;
      }
      if (path_kind && array) {
        // Taken before the moves below, since a refers to the last node of out, which they empty.
        const SourceSpan whole = join_spans(a.span, next.span);
        SyntaxNode replaced;
        if (next.kind == NodeKind::Name) {
          NodeList g;
          g.push_back(literal_node(char_vector_of_text(next.text), next.span));
          g.push_back(primitive_node(prim::pick, n.span));
          g.push_back(std::move(out.back()));
          replaced = group_node(std::move(g));
        } else if (next.kind == NodeKind::Brackets && !semicolon_form(next)) {
          NodeList g;
          g.push_back(next);
          g.push_back(primitive_node(prim::squad, n.span));
          g.push_back(std::move(out.back()));
          replaced = group_node(std::move(g));
        } else {
          // A group or a semicolon form after the dot stays beside its base in a Pair node, not
          // turned into a primitive's call.
          replaced.kind = NodeKind::Pair;
          replaced.nodes.push_back(std::move(out.back()));
          replaced.nodes.push_back(next);
        }
        replaced.span = whole;
        out.back() = std::move(replaced);
        back_is_path = true;
        // The node after the dot is now part of the path and must not be copied again.
        ++i;
        continue;
      }
    }
    out.push_back(n);
    back_is_path = false;
  }
  return out;
}

// Reads a name's value, or a path's by keys, without evaluating anything. It knows the three-node
// group that rewrite_paths builds for a name after a dot, so the two must change together; any
// other form gives none.
std::optional<Item> peek_path_value(Session& s, const SyntaxNode& n) {
  if (n.kind == NodeKind::Name) {
    NameLookup found = lookup_name(s, n.text);
    if (!found.binding) return std::nullopt;
    if (auto* v = std::get_if<Item>(found.binding)) return *v;
    return std::nullopt;
  }
  if (n.kind == NodeKind::Group && n.nodes.size() == 3 && n.nodes[0].kind == NodeKind::Literal &&
      is_primitive(n.nodes[1], prim::pick)) {
    std::optional<Item> base = peek_path_value(s, n.nodes[2]);
    std::optional<Text> key = value_as_text(n.nodes[0].literal);
    if (!base || !key) return std::nullopt;
    return keyed_find(*base, (*key)->text);
  }
  return std::nullopt;
}

// Assigns to the target at the right end of w, which must not be empty, and returns the index
// where that target starts, so nodes before it remain for the caller.
Result<size_t> assign_written_target(Session& s, Nodes w, Outcome value) {
  const size_t last = w.size() - 1;
  // A name alone is the whole target: most assignments are to one.
  if (last == 0 && w[0].kind == NodeKind::Name) {
    TRY(assign_to_target(s, w, std::move(value)));
    return 0;
  }
  TargetExtent ext = TRY(target_run_start(s, w, w.size()));
  size_t y = last;
  if (ext.start > 0 && ext.category == Category::Function) {
    // In x + the function starts at 1, so the target starts at 0 and takes in both nodes. If the
    // node before the function is no array and the run can itself be assigned as a name, the last
    // node alone is the target.
    y = ext.start - 1;
    if (!node_is_array(s, w[y]) && is_name_target(s, w.subspan(ext.start))) y = last;
  }
  // Two arrays side by side would be a strand: a b with both names unbound is refused here, as
  // unbound names count as arrays.
  if (y > 0 && node_is_array(s, w[y]) && node_is_array(s, w[y - 1]))
    return fail(join_spans(w[y - 1].span, w[y].span), ErrorCode::Syntax, STRAND_TARGET);
  TRY(assign_to_target(s, w.subspan(y), std::move(value)));
  return y;
}

Result<void> assign_to_target(Session& s, Nodes run, Outcome value) {
  while (run.size() == 1 && run[0].kind == NodeKind::Group) {
    // A group that is no name target is a selection; the null function marks it as not modified.
    if (!is_name_target(s, run[0].nodes)) return selective_assign(s, run[0].nodes, nullptr, std::move(value));
    run = run[0].nodes;
  }
  if (run.size() == 1) {
    const SyntaxNode& n = run[0];
    switch (n.kind) {
      case NodeKind::Name: return plain_assign(s, n, std::move(value));
      case NodeKind::SystemName: {
        // The name is evaluated first, so an error of its own is reported before the one for
        // read-only names.
        TRY(eval_node(s, n));
        return fail(n.span, ErrorCode::Syntax, "system names are read-only");
      }
      case NodeKind::Quad: return output_assign(s, n, value);
      case NodeKind::Brackets:
        if (is_name_target(s, run)) {
          Item v = TRY(expect_value(std::move(value), n.span));
          std::vector<TargetItem> pairs = TRY(destructure_value(n.items, v, n.span));
          // Assigned from the right, so where a name occurs twice the leftmost item stays: a a
          // given 1 2 leaves 1 in a.
          for (size_t i = pairs.size(); i-- > 0;) TRY(assign_to_target(s, pairs[i].run, Outcome(std::move(pairs[i].item))));
          return {};
        }
        break;
      default: break;
    }
  }
  TargetExtent ext = TRY(target_run_start(s, run, run.size()));
  if (ext.start > 0 && ext.category == Category::Function) {
    // What is left is a target followed by a function. The function is evaluated before the target
    // is looked up, so its error comes first.
    NodeList fn_nodes(run.begin() + ptrdiff_t(ext.start), run.end());
    StatementOutcome fo = TRY(eval_statement(s, fn_nodes));
    auto* f = std::get_if<Ref<FunctionValue>>(&fo.outcome);
    if (!f) return fail(run[ext.start].span, ErrorCode::Syntax, "modified assignment needs a function");
    Nodes target = run.first(ext.start);
    // A name bound to a function or an operator is a modified target too,
    // which modify_named refuses as no existing array.
    if (is_name_target(s, target) || (target.size() == 1 && target[0].kind == NodeKind::Name)) {
      Item y = TRY(expect_value(std::move(value), run.front().span));
      return modify_named(s, target, y, *f);
    }
    // A modified selection must be one group directly before the function; any other target falls
    // through to the error below.
    if (ext.start == 1 && run[0].kind == NodeKind::Group) return selective_assign(s, run[0].nodes, *f, std::move(value));
  }
  return fail(run.front().span, ErrorCode::Syntax, NEEDS_NAME);
}

}  // namespace kavrel
