#include "eval/selection.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <unordered_map>

#include "array/amend.hpp"
#include "array/array.hpp"
#include "array/cells.hpp"
#include "array/elements.hpp"
#include "array/rebuild.hpp"
#include "array/shaped_results.hpp"
#include "base/stack.hpp"
#include "eval/apply_function.hpp"
#include "eval/fail.hpp"
#include "keyed/extension.hpp"
#include "number/convert.hpp"
#include "primitive/dispatch.hpp"
#include "selection/amend_selection.hpp"
#include "selection/named.hpp"
#include "selection/positions.hpp"
#include "selection/views.hpp"
#include "symbols/enums.hpp"

namespace kavrel {

namespace {

bool is_primitive_node(const SyntaxNode& n, PrimitiveCode c) { return n.kind == NodeKind::Primitive && n.primitive == c; }

// ---------------------------------------------------------------------------
// Which functions select.

bool primitive_selects(PrimitiveCode c, bool dyadic) {
  using namespace prim;
  if (c == right || c == squad || c == take || c == reverse || c == reverse_first || c == transpose) return true;
  if (c == left || c == member || c == catenate || c == table) return !dyadic;
  if (c == reshape || c == enclose || c == nest || c == pick || c == drop || c == prim::replicate || c == windows)
    return dyadic;
  return false;
}

const FunctionValue& through_axes(const FunctionValue& f) {
  const FunctionValue* p = &f;
  while (p->kind == FunctionKind::Axis) p = p->f.get();
  return *p;
}

bool is_replicate(const FunctionValue& f) {
  const FunctionValue& g = through_axes(f);
  return g.kind == FunctionKind::Primitive && g.primitive == prim::replicate;
}

bool is_dyadic_op(const FunctionValue& f, OperatorKind k) {
  return f.kind == FunctionKind::DerivedDyadic && f.op.kind == k;
}

// A power count that selection accepts: whole, finite and not negative.
std::optional<uint64_t> power_count(const Item& operand) {
  Item c = operand;
  if (c.is(Tag::Array)) {
    if (value_rank(c) != 0) return std::nullopt;
    c = value_ravel_item(c, 0);
  }
  if (!c.is_number()) return std::nullopt;
  if (c.is(Tag::Float) && !std::isfinite(c.as_f64())) return std::nullopt;
  auto n = item_to_integer(c);
  if (!n || *n < 0) return std::nullopt;
  return uint64_t(*n);
}

// Whether I⌷S or I⊃S picks a single item out of S.
bool picks_single(const Item& index, const Item& sel) {
  std::vector<Item> parts = axis_refs_from_value(index);
  return parts.size() == value_rank(sel) && items_are_axis_refs(parts);
}

bool flag_after(const FunctionValue& f, const std::optional<Item>& left, const Item& sel, bool array) {
  if (f.kind != FunctionKind::Primitive) return true;
  const PrimitiveCode c = f.primitive;
  if (c == prim::right || (!left && (c == prim::left || c == prim::squad))) return array;
  if (left && (c == prim::squad || c == prim::pick)) {
    if (c == prim::pick && left->is(Tag::Array) && value_count(*left) == 0) return array;
    return !picks_single(*left, sel);
  }
  if (!left && c == prim::take && value_rank(sel) <= 1) return false;
  return true;
}

// ---------------------------------------------------------------------------
// Finding the selected positions.

using Path = std::vector<uint64_t>;

struct Selection {
  ArrayBinding binding;
  std::vector<Path> paths;
  std::optional<Dims> shape;  // none: a single item
};

Result<Item> evaluate_node_once(Session& s, SyntaxNode& node) {
  NodeList one{node};
  StatementOutcome st = TRY(eval_statement(s, one));
  Item v = TRY(expect_value(std::move(st.outcome), node.span));
  SyntaxNode lit;
  lit.kind = NodeKind::Literal;
  lit.literal = v;
  lit.span = node.span;
  node = std::move(lit);
  return v;
}

struct StaticPath {
  ArrayBinding root;
  std::vector<Path> paths;
  std::optional<Dims> shape;
  Item at;  // the item at the one path, while there is one
};

// Selectors are evaluated in place, so that a later labelled evaluation of the
// same run does not run them again.
using MutableNodes = std::span<SyntaxNode>;

Result<std::optional<StaticPath>> static_selection_path(Session& s, MutableNodes run);
Result<std::optional<StaticPath>> static_selection_step(Session& s, MutableNodes run, std::optional<StaticPath> inner);

const SyntaxNode* single_name(MutableNodes run) {
  const SyntaxNode* n = run.size() == 1 ? &run[0] : nullptr;
  while (n && n->kind == NodeKind::Group) n = n->nodes.size() == 1 ? &n->nodes[0] : nullptr;
  return n && n->kind == NodeKind::Name ? n : nullptr;
}

Result<std::optional<StaticPath>> resolve_selection_root(Session& s, MutableNodes run) {
  if (const SyntaxNode* name = single_name(run)) {
    const SyntaxNode& n = *name;
    ArrayBinding b = TRY(existing_array_binding(s, n.text, n.span));
    Item at = b.value;
    return StaticPath{std::move(b), {Path{}}, std::nullopt, std::move(at)};
  }
  return static_selection_path(s, run);
}

Result<std::optional<StaticPath>> static_selection_path(Session& s, MutableNodes run) {
  // A chain of paths nests a group per step.
  if (run.size() == 1) {
    if (run[0].kind == NodeKind::Group || run[0].kind == NodeKind::Word)
      return with_stack_guard([&] { return static_selection_path(s, run[0].nodes); });
    return std::optional<StaticPath>();
  }
  if (run.size() < 3 || !(is_primitive_node(run[1], prim::pick) || is_primitive_node(run[1], prim::squad)) || !node_is_array(s, run[0]))
    return std::optional<StaticPath>();
  std::optional<StaticPath> inner =
      TRY(with_stack_guard([&] { return resolve_selection_root(s, run.subspan(2)); }));
  return static_selection_step(s, run, std::move(inner));
}

// The static path of run, a selection of at least three nodes, from the path of
// what it selects from.
Result<std::optional<StaticPath>> static_selection_step(Session& s, MutableNodes run, std::optional<StaticPath> inner) {
  if (run.size() < 3 || !(is_primitive_node(run[1], prim::pick) || is_primitive_node(run[1], prim::squad)) || !node_is_array(s, run[0]))
    return std::optional<StaticPath>();
  const bool pick = is_primitive_node(run[1], prim::pick);
  if (!inner || inner->shape || inner->paths.size() != 1) return std::optional<StaticPath>();
  Item sel = TRY(evaluate_node_once(s, run[0]));
  Path prefix = std::move(inner->paths[0]);
  const Item current = std::move(inner->at);
  std::vector<Path> steps;
  std::optional<Dims> shape;
  if (pick) {
    if (!value_as_text(sel) || !current.is(Tag::Array) || value_rank(current) != 1) return std::optional<StaticPath>();
    Item pos = TRY(named_selection(sel, current, 0, run[1].span));
    if (!pos.is(Tag::Integer)) return std::optional<StaticPath>();
    steps.push_back({uint64_t(pos.as_int())});
  } else {
    if (!value_is_simple(sel)) return std::optional<StaticPath>();
    PositionSet set = TRY(squad_positions(sel, current, std::nullopt, CallContext{s, run[1].span}));
    if (set.shape) shape = set.shape->dims;
    if (set.is_paths) steps = std::move(set.paths);
    else
      for (uint64_t o : set.offsets) steps.push_back({o});
  }
  StaticPath out{std::move(inner->root), {}, std::move(shape), Item()};
  if (steps.size() == 1 && !out.shape) {
    // One path further down: the path grows in place and its item is read
    // from the last one, so that a long chain costs no walk from the root.
    Item at = current;
    for (uint64_t p : steps[0]) {
      if (at.is(Tag::Array)) at = item_at(at.as_array().store(), size_t(p));
      prefix.push_back(p);
    }
    out.at = std::move(at);
    out.paths.push_back(std::move(prefix));
    return std::optional<StaticPath>(std::move(out));
  }
  out.paths.reserve(steps.size());
  for (const Path& step : steps) {
    Path full = prefix;
    full.insert(full.end(), step.begin(), step.end());
    out.paths.push_back(std::move(full));
  }
  return std::optional<StaticPath>(std::move(out));
}

// The value grown by the keys it lacks; inside a path the new items are empty
// records, so that the path can go on.
KindResult<Item> grown_by_keys(Item value, std::vector<std::vector<Text>> keys, bool nested) {
  TRY(extend_named_axes(value, std::move(keys), nested));
  return value;
}

// What an extension learnt of the run it worked on, when it went as far as
// to look: the run's static path once extended, none when it has none.
struct ExtendedRun {
  bool known = false;
  std::optional<StaticPath> path;
};

// The axes a named selection at nodes[at..] reaches, extended by the keys
// they lack, innermost first. The run is changed in place: each selector
// becomes the literal of its value, so that it runs once, and the inner runs
// are worked on where they stand. Each level's static path is one step from
// the path of the level inside it, so that a chain of n selections costs n
// steps, not n².
Result<ExtendedRun> extend_target_axes_at(Session& s, NodeList& list, size_t at, bool nested) {
  NodeList* r = &list;
  while (r->size() - at == 1 && (*r)[at].kind == NodeKind::Group) {
    r = &(*r)[at].nodes;
    at = 0;
  }
  NodeList& nodes = *r;
  size_t g = at;
  while (g < nodes.size() && !is_primitive_node(nodes[g], prim::squad) && !is_primitive_node(nodes[g], prim::pick)) ++g;
  if (g == at || g + 1 >= nodes.size()) return ExtendedRun{};
  for (size_t i = at; i < g; ++i) {
    NodeKind k = nodes[i].kind;
    if (k != NodeKind::Literal && k != NodeKind::Name && k != NodeKind::Group && k != NodeKind::Brackets)
      return ExtendedRun{};
  }
  const SourceSpan glyph_span = nodes[g].span;
  TRY(s.control.check_interrupt(glyph_span));
  NodeList before(nodes.begin() + ptrdiff_t(at), nodes.begin() + ptrdiff_t(g));
  Item sel = TRY(eval_statement_value(s, before));
  SyntaxNode lit;
  lit.kind = NodeKind::Literal;
  lit.literal = sel;
  lit.span = join_spans(before.front().span, before.back().span);
  if (g == at + 1) {
    nodes[at] = std::move(lit);
  } else {
    nodes.erase(nodes.begin() + ptrdiff_t(at), nodes.begin() + ptrdiff_t(g));
    nodes.insert(nodes.begin() + ptrdiff_t(at), std::move(lit));
  }
  std::vector<Item> parts = axis_refs_from_value(sel);
  bool names_keys = false;
  for (const Item& p : parts) {
    // A text, or an array of texts (several keys of one axis); an invalid
    // selector reports its kind below.
    const KindResult<Selector> k = selector_from_value(p);
    names_keys = names_keys || !k || k->kind != Selector::Kind::Plain;
  }
  if (!names_keys) return ExtendedRun{};
  ExtendedRun inner = TRY(with_stack_guard([&] { return extend_target_axes_at(s, nodes, at + 2, true); }));
  MutableNodes run(nodes.data() + at, nodes.size() - at);
  MutableNodes rest = run.subspan(2);
  std::optional<StaticPath> root = inner.known ? std::move(inner.path) : TRY(resolve_selection_root(s, rest));
  auto extended = [&](std::optional<StaticPath> from) -> Result<ExtendedRun> {
    return ExtendedRun{true, TRY(static_selection_step(s, run, std::move(from)))};
  };
  Item target;
  if (root) {
    if (root->shape || root->paths.size() != 1) return extended(std::move(root));
    target = root->at;
  } else {
    target = TRY(eval_statement_value(s, NodeList(rest.begin(), rest.end())));
  }
  if (!target.is(Tag::Array) || value_rank(target) == 0)
    return fail(glyph_span, ErrorCode::Rank, "invalid named axis extension");
  std::vector<std::optional<Item>> selectors(parts.begin(), parts.end());
  auto lacking = missing_selection_keys(target, selectors);
  if (!lacking) return fail(glyph_span, lacking.error(), "invalid named axis extension");
  std::vector<std::vector<Text>> missing = std::move(*lacking);
  if (std::all_of(missing.begin(), missing.end(), [](const auto& k) { return k.empty(); }))
    return extended(std::move(root));
  if (root) {
    const Path path = root->paths[0];
    target = Item();
    root->at = Item();  // held once while it changes
    KindResult<Item> failure = Item();
    Item grown_item;
    change_bound(s, root->root, [&](Item& held) {
      Item inner_item = item_at_path(held, path);
      auto grown = grown_by_keys(std::move(inner_item), std::move(missing), nested);
      if (!grown) {
        failure = std::unexpected(grown.error());
        return;
      }
      grown_item = *grown;
      value_amend_at_path(held, path, std::move(*grown));
    });
    if (!failure) return fail(glyph_span, failure.error(), "invalid named axis extension");
    // The binding and the item at the path as they are now.
    root->root.value = std::get<Item>(binding_scope(s, root->root).at(root->root.name));
    root->at = std::move(grown_item);
    return extended(std::move(root));
  }
  auto grown = grown_by_keys(std::move(target), std::move(missing), nested);
  if (!grown) return fail(glyph_span, grown.error(), "invalid named axis extension");
  TRY(selective_assign(s, rest, nullptr, Outcome(std::move(*grown))));
  return ExtendedRun{true, std::nullopt};
}

// What the labels of a target's labelled copy stand for. A simple array's
// label k is its position k - 1; a nested one's labels index `labels`, and
// its nested arrays are labelled arrays of their own, known by identity.
// Their paths are kept as steps, each a position under an earlier step, and
// written out only for what a selection names: a target nested n deep holds
// n steps, not paths of n² positions.
struct LabelTable {
  static constexpr size_t TOP = SIZE_MAX;
  struct Step {
    size_t parent;  // TOP for a position of the target itself
    uint64_t position;
  };
  Item root;  // the labelled copy, kept so that the identities stay valid
  bool flat = true;
  uint64_t count = 0;
  std::vector<Step> steps;
  std::vector<size_t> labels;  // the step of label k at k - 1
  std::unordered_map<const Array*, size_t> nested;

  Path path_of(size_t step) const {
    Path p;
    for (; step != TOP; step = steps[step].parent) p.push_back(steps[step].position);
    std::reverse(p.begin(), p.end());
    return p;
  }
  bool is_nested(const Item& it) const { return it.is(Tag::Array) && nested.contains(&it.as_array()); }
  std::optional<Path> nested_path(const Item& it) const {
    if (!it.is(Tag::Array)) return std::nullopt;
    auto found = nested.find(&it.as_array());
    if (found == nested.end()) return std::nullopt;
    return path_of(found->second);
  }
  std::optional<Path> label_path(uint64_t k) const {
    if (k == 0 || k > (flat ? count : labels.size())) return std::nullopt;
    return flat ? Path{k - 1} : path_of(labels[k - 1]);
  }
};

constexpr uint64_t LABEL_LIMIT = 1000000000;

bool holds_arrays(const Item& v) {
  if (!v.is(Tag::Array)) return false;
  for (size_t i = 0; i < value_count(v); ++i)
    if (value_ravel_item(v, i).is(Tag::Array)) return true;
  return false;
}

// The labelled copy of y, whose positions are steps under `parent`.
Result<Item> label_nested(const Item& y, size_t parent, LabelTable& t, const SourceSpan& span) {
  const size_t n = value_count(y);
  std::vector<Item> items;
  items.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    if (t.labels.size() + t.nested.size() + 1 > LABEL_LIMIT)
      return fail(span, ErrorCode::Limit, "selection is too large");
    Item e = value_ravel_item(y, i);
    const size_t step = t.steps.size();
    t.steps.push_back(LabelTable::Step{parent, i});
    if (e.is(Tag::Array) && value_count(e) > 0) {
      Item sub = TRY(with_stack_guard([&] { return label_nested(e, step, t, span); }));
      t.nested.emplace(&sub.as_array(), step);
      items.push_back(std::move(sub));
    } else if (e.is(Tag::Array)) {
      // An empty item has no labels inside; it is known by identity alone.
      Item sub = labelled_copy(e);
      t.nested.emplace(&sub.as_array(), step);
      items.push_back(std::move(sub));
    } else {
      t.labels.push_back(step);
      items.push_back(Item::integer(int64_t(t.labels.size())));
    }
  }
  return array_item_with_shape(array_shape_clone(y.as_array().shape),
                               storage_from_items(std::move(items)));
}

Result<LabelTable> label_target(const Item& y, const SourceSpan& span) {
  LabelTable t;
  if (y.is(Tag::Array) && value_count(y) > LABEL_LIMIT) return fail(span, ErrorCode::Limit, "selection is too large");
  if (!holds_arrays(y)) {
    t.count = y.is(Tag::Array) ? value_count(y) : 1;
    t.root = labelled_copy(y);
    return t;
  }
  t.flat = false;
  t.root = TRY(label_nested(y, LabelTable::TOP, t, span));
  return t;
}

struct Labelled {
  ArrayBinding binding;
  std::shared_ptr<LabelTable> labels;
  Item result;
  bool array = false;
};

Result<Labelled> select_target_by_labels(Session& s, NodeList& run) {
  if (std::optional<NodeList> rewritten = desugar_paths(s, run)) run = std::move(*rewritten);
  const SyntaxNode& last = run.back();
  if (run.size() == 1 && (last.kind == NodeKind::Group || last.kind == NodeKind::Word))
    return with_stack_guard([&] { return select_target_by_labels(s, run.back().nodes); });
  std::optional<Labelled> inner;
  Substitution sub;
  sub.position = run.size() - 1;
  if (last.kind == NodeKind::Name) {
    ArrayBinding b = TRY(existing_array_binding(s, last.text, last.span));
    auto labels = std::make_shared<LabelTable>(TRY(label_target(b.value, last.span)));
    sub.item = labels->root;
    inner = Labelled{std::move(b), std::move(labels), Item(), false};
  } else if (last.kind == NodeKind::Group || last.kind == NodeKind::Word) {
    inner = TRY(with_stack_guard([&] { return select_target_by_labels(s, run.back().nodes); }));
    sub.item = std::move(inner->result);
    sub.selection = inner->array;
  } else {
    if (run.size() >= 2 && node_is_array(s, run[run.size() - 2]) && node_is_array(s, last))
      return fail(join_spans(run[run.size() - 2].span, last.span), ErrorCode::Syntax, STRAND_TARGET);
    return fail(last.span, ErrorCode::Syntax, "selection must end in an array name");
  }
  StatementResult r = TRY(statement_loop(s, run, false, std::move(sub)));
  inner->result = TRY(expect_value(std::move(r.outcome.outcome), run.front().span));
  inner->array = r.selection.value_or(false);
  return std::move(*inner);
}

std::optional<SourceSpan> find_arrow_in_selection(Session& s, const NodeList& run) {
  std::optional<NodeList> rewritten = desugar_paths(s, run);
  const NodeList& nodes = rewritten ? *rewritten : run;
  for (const SyntaxNode& n : nodes)
    if (n.kind == NodeKind::Assign) return n.span;
  const SyntaxNode& last = nodes.back();
  if ((last.kind == NodeKind::Group || last.kind == NodeKind::Word) && !last.nodes.empty())
    return with_stack_guard([&] { return find_arrow_in_selection(s, last.nodes); });
  return std::nullopt;
}

// The keys of a rank-1 keyed array, when every position has one.
const AxisKeys* vector_keys(const Item& v) {
  if (!v.is(Tag::Array) || value_rank(v) != 1) return nullptr;
  const AxisInfo* info = v.as_array().axis_info();
  const AxisKeys* keys = info && !info->keys.empty() ? info->keys[0].get() : nullptr;
  if (!keys) return nullptr;
  for (const Text& k : keys->keys)
    if (!k) return nullptr;
  return keys;
}

// A keyed replacement follows the selection's keys instead of its order.
Result<Item> align_by_keys(const std::vector<Text>& keys, const Item& y, const SourceSpan& span) {
  const AxisKeys* have = vector_keys(y);
  if (!have) return y;
  std::vector<Item> items;
  items.reserve(keys.size());
  for (const Text& k : keys) {
    std::optional<uint64_t> pos = have->find(k->text);
    if (!pos) return fail(span, ErrorCode::Index, "replacement does not supply selected keys");
    items.push_back(value_ravel_item(y, size_t(*pos)));
  }
  auto v = array_from_items_or_empty({keys.size()}, std::move(items), fill_item(y));
  if (!v) return fail(span, v.error(), "invalid replacement");
  return std::move(*v);
}

// The keys of the selected positions of a vector selection, when all have one.
std::optional<std::vector<Text>> selected_keys(const Selection& sel) {
  if (!sel.shape || sel.shape->size() != 1) return std::nullopt;
  std::vector<Text> keys;
  for (const Path& p : sel.paths) {
    const Item holder = item_at_path(sel.binding.value, std::span<const uint64_t>(p).first(p.size() - 1));
    const AxisKeys* k = vector_keys(holder);
    if (!k) return std::nullopt;
    keys.push_back(k->keys[size_t(p.back())]);
  }
  return keys;
}

// Y' and one replacement item per position: Y whole for a single item, its one
// item for every position, or its items matched to the selection's shape.
Result<std::vector<Item>> aligned_replacement(const std::optional<Dims>& shape, size_t n, const Item& y,
                                              const SourceSpan& span) {
  if (!shape || !y.is(Tag::Array)) return std::vector<Item>(n, y);
  if (value_count(y) == 1) return std::vector<Item>(n, value_ravel_item(y, 0));
  auto d = value_dims(y);
  if (!std::equal(d.begin(), d.end(), shape->begin(), shape->end()))
    return fail(span, ErrorCode::Length, "replacement shape does not match selection");
  return value_ravel_items(y);
}

Result<uint64_t> label_of(const Item& it, const SourceSpan& span) {
  auto v = item_to_integer(it);
  if (!v || *v < 0) return fail(span, v ? ErrorKind(ErrorCode::Domain) : v.error(), "invalid selection label");
  return uint64_t(*v);
}

// Every item of R names a position, or is a labelled array of its own: a
// nested item of the target, replaced whole, or one the selection built,
// whose items pair with the items of the replacement item.
Result<void> walk_labels(const LabelTable& t, const Item& r, const Item& y, Selection& sel, std::vector<Item>& values,
                         const SourceSpan& span) {
  const std::vector<Item> items = r.is(Tag::Array) ? value_ravel_items(r) : std::vector<Item>{r};
  auto d = value_dims(r);
  const std::optional<Dims> shape = Dims(d.begin(), d.end());
  std::vector<Item> ys = TRY(aligned_replacement(shape, items.size(), y, span));
  for (size_t i = 0; i < items.size(); ++i) {
    const Item& it = items[i];
    if (std::optional<Path> p = t.nested_path(it)) {
      sel.paths.push_back(std::move(*p));
      values.push_back(std::move(ys[i]));
    } else if (it.is(Tag::Array)) {
      TRY(with_stack_guard([&] { return walk_labels(t, it, ys[i], sel, values, span); }));
    } else if (it.is_number()) {
      const uint64_t label = TRY(label_of(it, span));
      // What lands on fill that the selection introduced is dropped.
      if (label == 0) continue;
      std::optional<Path> p = t.label_path(label);
      if (!p) return fail(span, ErrorCode::Index, "cannot assign to fill introduced by a selection");
      sel.paths.push_back(std::move(*p));
      values.push_back(std::move(ys[i]));
    } else {
      return fail(span, ErrorCode::Domain, "invalid selection");
    }
  }
  return {};
}

// The positions a labelled result names, with their replacement items.
Result<std::pair<Selection, std::vector<Item>>> assign_selection(Labelled l, const Item& y, const SourceSpan& span) {
  Selection sel{std::move(l.binding), {}, std::nullopt};
  std::vector<Item> values;
  const LabelTable& t = *l.labels;
  const Item& r = l.result;
  // The target itself, whatever kept its flag, is an array of items.
  const bool whole_target = r.is(Tag::Array) && value_rank(r) > 0 && !t.is_nested(r);
  if (!l.array && !whole_target) {
    // One item picked out: a nested item whole, or one label.
    if (std::optional<Path> p = t.nested_path(r)) {
      sel.paths.push_back(std::move(*p));
    } else {
      const Item it = r.is(Tag::Array) && value_rank(r) == 0 ? value_ravel_item(r, 0) : r;
      if (it.is(Tag::Array) || !it.is_number()) return fail(span, ErrorCode::Index, "cannot assign to a missing item");
      std::optional<Path> at = t.label_path(TRY(label_of(it, span)));
      if (!at) return fail(span, ErrorCode::Index, "cannot assign to a missing item");
      sel.paths.push_back(std::move(*at));
    }
    values.push_back(y);
    return std::pair{std::move(sel), std::move(values)};
  }
  if (r.is(Tag::Array)) {
    auto d = value_dims(r);
    sel.shape = Dims(d.begin(), d.end());
  }
  Item aligned = y;
  if (vector_keys(y)) {
    // By the result's keys, else by the keys of the positions it names.
    if (const AxisKeys* keys = vector_keys(r)) {
      aligned = TRY(align_by_keys(keys->keys, y, span));
    } else {
      Selection named{sel.binding, {}, sel.shape};
      std::vector<Item> ignored;
      TRY(walk_labels(t, r, Item::integer(0), named, ignored, span));
      if (std::optional<std::vector<Text>> keys = selected_keys(named)) aligned = TRY(align_by_keys(*keys, y, span));
    }
  }
  TRY(walk_labels(t, r, aligned, sel, values, span));
  return std::pair{std::move(sel), std::move(values)};
}

// A scalar function over distinct single positions runs once on all of them.
bool scalar_over_distinct(const FunctionValue& f, const Selection& sel) {
  if (f.kind != FunctionKind::Primitive || !sel.shape) return false;
  const auto& dyadic = primitive_metadata(f.primitive).dyadic;
  if (!dyadic || !dyadic->pervasive) return false;
  std::vector<uint64_t> seen;
  seen.reserve(sel.paths.size());
  for (const Path& p : sel.paths) {
    if (p.size() != 1) return false;
    seen.push_back(p[0]);
  }
  std::sort(seen.begin(), seen.end());
  return std::adjacent_find(seen.begin(), seen.end()) == seen.end();
}

Result<std::vector<Item>> modified_at_once(Session& s, const Ref<FunctionValue>& f, const Selection& sel,
                                           const Item& y, const SourceSpan& span) {
  const Item& a = sel.binding.value;
  std::vector<Item> olds;
  olds.reserve(sel.paths.size());
  for (const Path& p : sel.paths) olds.push_back(value_ravel_item(a, size_t(p[0])));
  const uint64_t n = olds.size();
  auto gathered = array_from_items_or_empty(*sel.shape, std::move(olds), fill_item(a));
  if (!gathered) return fail(span, gathered.error(), "invalid modified selection");
  Item right = y;
  auto yd = value_dims(y);
  const bool same_shape = std::equal(yd.begin(), yd.end(), sel.shape->begin(), sel.shape->end());
  if (y.is(Tag::Array) && value_count(y) == 1 && !same_shape) {
    right = value_ravel_item(y, 0);
    if (right.is(Tag::Array)) {
      auto enclosed = item_to_rank0_array(right);
      if (!enclosed) return fail(span, enclosed.error(), "invalid modified selection");
      right = std::move(*enclosed);
    }
  }
  Item r = TRY(apply_function_value(s, f, *gathered, right, span));
  if (value_count(r) != n || (n && !r.is(Tag::Array)))
    return fail(span, ErrorCode::Length, "invalid modified selection");
  std::vector<Item> out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) out.push_back(value_ravel_item(r, i));
  return out;
}

}  // namespace

Item labelled_copy(const Item& array) {
  if (!array.is(Tag::Array)) return Item::integer(1);
  const Array& a = array.as_array();
  Buf<int64_t> labels(a.count());
  for (size_t i = 0; i < a.count(); ++i) labels.push_back(int64_t(i) + 1);
  return array_from_i64s_shaped(array_shape_clone(a.shape), std::move(labels)).value();
}

bool is_selecting_function(const FunctionValue& f, bool dyadic) {
  switch (f.kind) {
    case FunctionKind::Axis: return is_selecting_function(*f.f, dyadic);
    case FunctionKind::Primitive: return primitive_selects(f.primitive, dyadic);
    case FunctionKind::Inverse: {
      const FunctionValue& g = *f.f;
      if (dyadic) return is_replicate(g);
      return is_dyadic_op(g, OperatorKind::Before) && g.left.is_item() && g.right.is_function() &&
             is_replicate(g.right.as_function());
    }
    case FunctionKind::DerivedMonadic:
      return f.op.kind == OperatorKind::Each && f.left.is_function() && is_selecting_function(f.left.as_function(), dyadic);
    case FunctionKind::DerivedDyadic: {
      const Operand &l = f.left, &r = f.right;
      switch (f.op.kind) {
        case OperatorKind::Rank: return l.is_function() && r.is_item() && is_selecting_function(l.as_function(), dyadic);
        case OperatorKind::Before:
          return !dyadic && l.is_item() && r.is_function() && is_selecting_function(r.as_function(), true);
        case OperatorKind::Atop:
          return l.is_function() && r.is_function() && is_selecting_function(l.as_function(), false) &&
                 is_selecting_function(r.as_function(), dyadic);
        case OperatorKind::Over:
          return l.is_function() && r.is_function() && is_selecting_function(l.as_function(), dyadic) &&
                 is_selecting_function(r.as_function(), false);
        case OperatorKind::Power:
          return l.is_function() && r.is_item() && power_count(r.as_item()) &&
                 is_selecting_function(l.as_function(), dyadic);
        default: return false;
      }
    }
    default: return false;
  }
}

Result<std::optional<SelectionStep>> apply_in_selection(Session& s, const Ref<FunctionValue>& f,
                                                        const std::optional<Item>& left, const Item& sel,
                                                        const std::optional<Item>& values, bool array,
                                                        const SourceSpan& span) {
  using Out = std::optional<SelectionStep>;
  const FunctionValue& fv = *f;
  const bool atop = is_dyadic_op(fv, OperatorKind::Atop), over = is_dyadic_op(fv, OperatorKind::Over);
  if ((atop || over) && fv.left.is_function() && fv.right.is_function()) {
    Ref<FunctionValue> outer = Ref<FunctionValue>::share(&fv.left.as_function());
    Ref<FunctionValue> inner = Ref<FunctionValue>::share(&fv.right.as_function());
    std::optional<Item> outer_left, inner_left = left;
    if (over && left) {
      outer_left = TRY(apply_function_value(s, inner, std::nullopt, *left, span));
      inner_left.reset();
    }
    Out step = TRY(apply_in_selection(s, inner, inner_left, sel, values, array, span));
    if (!step) return Out();
    std::optional<Item> v2;
    if (values) v2 = TRY(apply_function_value(s, inner, inner_left, *values, span));
    return apply_in_selection(s, outer, outer_left, step->selection, v2, step->array, span);
  }
  if (is_dyadic_op(fv, OperatorKind::Power) && fv.left.is_function() && fv.right.is_item()) {
    std::optional<uint64_t> n = power_count(fv.right.as_item());
    if (!n) return Out();
    Ref<FunctionValue> g = Ref<FunctionValue>::share(&fv.left.as_function());
    SelectionStep cur{sel, array};
    std::optional<Item> v = values;
    for (uint64_t i = 0; i < *n; ++i) {
      Out step = TRY(apply_in_selection(s, g, left, cur.selection, v, cur.array, span));
      if (!step) return Out();
      cur = std::move(*step);
      if (v) v = TRY(apply_function_value(s, g, left, *v, span));
    }
    return Out(std::move(cur));
  }
  if (fv.kind == FunctionKind::Fork) {
    if (!values) return Out();
    Ref<FunctionValue> tine = fv.h, other = fv.f, middle = fv.g;
    if (middle->kind == FunctionKind::DerivedMonadic && middle->op.kind == OperatorKind::Commute &&
        middle->left.is_function()) {
      tine = fv.f;
      other = fv.h;
      middle = Ref<FunctionValue>::share(&middle->left.as_function());
    }
    Out step = TRY(apply_in_selection(s, tine, left, sel, values, array, span));
    if (!step) return Out();
    Item other_result = TRY(apply_function_value(s, other, left, *values, span));
    Item tine_values = TRY(apply_function_value(s, tine, left, *values, span));
    return apply_in_selection(s, middle, other_result, step->selection, tine_values, step->array, span);
  }
  if (!is_selecting_function(fv, left.has_value())) return Out();
  // A bind is its right function with the bound array on the left.
  if (!left && is_dyadic_op(fv, OperatorKind::Before) && fv.left.is_item() && fv.right.is_function())
    return apply_in_selection(s, Ref<FunctionValue>::share(&fv.right.as_function()), fv.left.as_item(), sel, values,
                              array, span);
  // Look through axis layers and binds to the primitive that decides the flag.
  const FunctionValue* core = &fv;
  std::optional<Item> core_left = left;
  while (true) {
    if (core->kind == FunctionKind::Axis) {
      core = core->f.get();
    } else if (is_dyadic_op(*core, OperatorKind::Before) && core->left.is_item() && core->right.is_function()) {
      core_left = core->left.as_item();
      core = &core->right.as_function();
    } else {
      break;
    }
  }
  const bool flag = flag_after(*core, core_left, sel, array);
  Item result = TRY(apply_function_value(s, f, left, sel, span));
  return Out(SelectionStep{std::move(result), flag});
}

Result<void> selective_assign(Session& s, Nodes run_in, Ref<FunctionValue> f, Outcome value) {
  NodeList input(run_in.begin(), run_in.end());
  if (std::optional<SourceSpan> arrow = find_arrow_in_selection(s, input))
    return fail(*arrow, ErrorCode::Syntax, "invalid selective-assignment expression");
  const SourceSpan first = input.front().span;
  Item y = TRY(expect_value(std::move(value), first));
  std::optional<NodeList> rewritten = desugar_paths(s, input);
  NodeList run = rewritten ? std::move(*rewritten) : std::move(input);
  // Each group a path nests is a level of the walks below, as its evaluation
  // would be a level of the evaluation's depth.
  size_t nesting = 0;
  for (const NodeList* r = &run; !r->empty() && (r->back().kind == NodeKind::Group || r->back().kind == NodeKind::Word);
       r = &r->back().nodes)
    if (++nesting > EVAL_DEPTH_LIMIT) return std::unexpected(depth_limit_error(first));
  if (!f) TRY(extend_target_axes_at(s, run, 0, false));

  std::optional<StaticPath> path = TRY(static_selection_path(s, run));
  Selection sel;
  std::vector<Item> replacement;
  if (path) {
    sel = Selection{std::move(path->root), std::move(path->paths), std::move(path->shape)};
    if (std::optional<std::vector<Text>> keys = selected_keys(sel)) y = TRY(align_by_keys(*keys, y, first));
    replacement = TRY(aligned_replacement(sel.shape, sel.paths.size(), y, first));
  } else {
    Labelled l = TRY(select_target_by_labels(s, run));
    std::tie(sel, replacement) = TRY(assign_selection(std::move(l), y, first));
  }
  if (f && scalar_over_distinct(*f, sel) && !vector_keys(y)) {
    replacement = TRY(modified_at_once(s, f, sel, y, first));
  } else if (f) {
    // Each distinct position runs f once; a repeat reuses its result.
    std::map<Path, Item> done;
    for (size_t i = 0; i < sel.paths.size(); ++i) {
      auto it = done.find(sel.paths[i]);
      if (it != done.end()) {
        replacement[i] = it->second;
        continue;
      }
      Item x = item_at_path(sel.binding.value, sel.paths[i]);
      Item v = TRY(apply_function_value(s, f, x, replacement[i], first));
      done.emplace(sel.paths[i], v);
      replacement[i] = std::move(v);
    }
    // The new items must form an array of the selection's shape.
    if (sel.shape) {
      uint64_t count = 1;
      for (uint64_t n : *sel.shape) count *= n;
      auto formed = count == replacement.size()
                        ? array_from_items_or_empty(*sel.shape, replacement, fill_item(sel.binding.value))
                        : kind_error(ErrorCode::Length);
      if (!formed) return fail(first, formed.error(), "invalid modified selection");
    }
  }
  for (const Item& r : replacement) TRY(check_closure(sel.binding, r, first));
  std::vector<PathEntry> entries;
  entries.reserve(sel.paths.size());
  for (size_t i = 0; i < sel.paths.size(); ++i)
    entries.push_back(PathEntry{std::move(sel.paths[i]), std::move(replacement[i])});
  Result<void> written;
  change_bound(s, sel.binding,
               [&](Item& held) { written = amend_path_entries(held, std::move(entries), CallContext{s, first}); });
  return written;
}

Result<std::optional<Item>> under_selection(Session& s, const Ref<FunctionValue>& g, const Item& y, const Item& v,
                                            const SourceSpan& span) {
  auto labels = std::make_shared<LabelTable>(TRY(label_target(y, span)));
  std::optional<SelectionStep> step = TRY(apply_in_selection(s, g, std::nullopt, labels->root, y, false, span));
  if (!step) return std::optional<Item>();
  Labelled l{ArrayBinding{std::nullopt, std::string(), y}, std::move(labels), std::move(step->selection), step->array};
  auto [sel, replacement] = TRY(assign_selection(std::move(l), v, span));
  const CallContext ctx{s, span};
  PositionSet set;
  for (const Path& p : sel.paths) position_set_push(set, p);
  // Shaped, so that each position pairs with its own value.
  set.shape = Shape(Dims{uint64_t(replacement.size())});
  KindResult<Item> values = array_from_items_or_empty({uint64_t(replacement.size())}, replacement, fill_item(v));
  if (!values) return fail(span, values.error(), "invalid replacement");
  TRY(merge_selected_values(set, *values, ctx));
  std::vector<PathEntry> entries;
  entries.reserve(sel.paths.size());
  for (size_t i = 0; i < sel.paths.size(); ++i)
    entries.push_back(PathEntry{std::move(sel.paths[i]), std::move(replacement[i])});
  return std::optional<Item>(TRY(amend_paths(y, entries, ctx)));
}

}  // namespace kavrel
