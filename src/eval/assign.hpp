// Assignment targets: the extent of a target, its grammatical category, path
// rewriting, and binding a value to names, outputs and destructuring lists.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "eval/binding.hpp"

namespace kavrel {

using Nodes = std::span<const SyntaxNode>;

struct TargetExtent {
  size_t start = 0;
  Category category = Category::Array;
};

// The operand expression that ends at node e−1.
Result<TargetExtent> target_run_start(Session& s, Nodes nodes, size_t e);
Category node_category(Session& s, const SyntaxNode& node);
bool node_is_array(Session& s, const SyntaxNode& node);
bool is_name_target(Session& s, Nodes run);
// Subscripts and dot paths rewritten; none when the run has neither.
std::optional<NodeList> rewrite_paths(Session& s, const NodeList& run);
// Whether rewrite_paths rewrites the run: a subscript, or a dot before a
// name, a group or a bracket list.
bool run_has_paths(const NodeList& run);
// Only subscripts and dots make paths, and most runs hold neither.
inline std::optional<NodeList> desugar_paths(Session& s, const NodeList& run) {
  for (const SyntaxNode& n : run)
    if (n.kind == NodeKind::Subscript || n.kind == NodeKind::Operator) return rewrite_paths(s, run);
  return std::nullopt;
}
// The item a name or a key path denotes, found without running code.
std::optional<Item> peek_path_value(Session& s, const SyntaxNode& node);

Result<void> assign_to_target(Session& s, Nodes run, Outcome value);
// The assignment of a value to the nodes written before its arrow (w, back to
// the arrow before or the run's start): the target they make, which may be
// fewer of them; where in w that target starts.
Result<size_t> assign_written_target(Session& s, Nodes w, Outcome value);

// Where an existing array is bound, and a copy of it.
struct ArrayBinding {
  std::optional<size_t> frame;  // none: the module scope or the globals
  std::string name;
  Item value;
};
Result<ArrayBinding> existing_array_binding(Session& s, const std::string& name, const SourceSpan& span);
NameScope binding_scope(Session& s, const ArrayBinding& b);
// DOMAIN "array would export a local closure" unless the binding's frame is at
// least as deep as the value's.
Result<void> check_closure(const ArrayBinding& b, const Item& value, const SourceSpan& span);

// Changes the bound array in place: out of its scope while it changes, so
// that it is held once, and back under its name afterwards, even when the
// change throws.
template <class Change>
void change_bound(Session& s, ArrayBinding& b, Change&& change) {
  b.value = Item();
  Outcome& slot = binding_scope(s, b).at(b.name);
  struct PutBack {
    Outcome& slot;
    Item held;
    ~PutBack() { slot = Outcome(std::move(held)); }
  } back{slot, std::move(std::get<Item>(slot))};
  change(back.held);
}

}  // namespace kavrel
