#include "syntax/tree.hpp"

namespace kavrel {

namespace {

// Levels copied or released on the caller's frames before the rest waits on
// the thread's lists, which the outermost copy or release works through.
constexpr unsigned DIRECT_LEVELS = 32;

struct PendingCopy {
  SyntaxNode* to;
  const SyntaxNode* from;
};

struct DeepNodes {
  unsigned depth = 0;
  std::vector<PendingCopy> copies;
  std::vector<NodeList> releases;
};

thread_local DeepNodes deep;

bool has_children(const SyntaxNode& n) { return !n.nodes.empty() || !n.items.empty(); }

void copy_children(SyntaxNode& to, const SyntaxNode& from) {
  to.nodes = from.nodes;
  to.items = from.items;
}

// Works through what waits, at the outermost copy or release: the copies
// first, while the nodes they fill are all in place.
void finish_waiting(DeepNodes& d) {
  while (!d.copies.empty()) {
    PendingCopy c = d.copies.back();
    d.copies.pop_back();
    copy_children(*c.to, *c.from);
  }
  while (!d.releases.empty()) {
    NodeList waiting = std::move(d.releases.back());
    d.releases.pop_back();
  }
}

}  // namespace

SyntaxNode::SyntaxNode(const SyntaxNode& o)
    : kind(o.kind),
      form(o.form),
      keyed(o.keyed),
      takes(o.takes),
      primitive(o.primitive),
      op(o.op),
      subscript(o.subscript),
      literal(o.literal),
      text(o.text),
      dfn(o.dfn),
      span(o.span) {
  if (!has_children(o)) return;
  DeepNodes& d = deep;
  if (d.depth >= DIRECT_LEVELS) {
    // Copied once the copy that holds this node is made; until then it stays where it was built.
    d.copies.push_back(PendingCopy{this, &o});
    return;
  }
  ++d.depth;
  try {
    copy_children(*this, o);
    if (d.depth == 1) finish_waiting(d);
  } catch (...) {
    // The waiting copies belong to nodes this failed copy is unwinding.
    if (d.depth == 1) d.copies.clear();
    --d.depth;
    throw;
  }
  --d.depth;
}

SyntaxNode& SyntaxNode::operator=(const SyntaxNode& o) {
  if (this != &o) {
    SyntaxNode copy(o);
    *this = std::move(copy);
  }
  return *this;
}

void SyntaxNode::release_children() noexcept {
  DeepNodes& d = deep;
  if (d.depth >= DIRECT_LEVELS) {
    try {
      d.releases.push_back(std::move(nodes));
      for (NodeList& item : items) d.releases.push_back(std::move(item));
      return;
    } catch (...) {
      // No room on the list: released here instead.
    }
  }
  ++d.depth;
  nodes.clear();
  items.clear();
  if (d.depth == 1) {
    try {
      finish_waiting(d);
    } catch (...) {
      // Only a waiting copy can fail, and none waits outside a copy.
    }
  }
  --d.depth;
}

}  // namespace kavrel
