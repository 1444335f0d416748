// Where a dfn reads its ⍵ last, statement by statement: after that statement
// the frame may let the argument go, so that what it went to (a name that
// then holds it alone) may grow it in place. A statement qualifies when no
// statement that may run after it (the rest of its body and every later
// body, a guard's handler among them) reads ⍵ or calls ∇, whose result may
// be any function, and none runs text or reads names by theirs (⍎, system
// names, ⎕, pipelines). What it may still call is named: each name must
// hold no function when the frame lets ⍵ go, as a function (a dfn's result
// among them) may be ⍎. A dfn written inside counts by what it reads of the
// frames around it; its own ⍵ and ∇ are its own.
#include <algorithm>

#include "symbols/enums.hpp"
#include "syntax/parser.hpp"

namespace kavrel {

namespace {

// More names than this and a statement is taken as opaque: the check runs
// at every call.
constexpr size_t MAX_VETS = 8;

struct Reads {
  bool opaque = false;
  bool omega = false;  // ⍵ read, or ∇ called
  std::vector<std::string> names;

  void name(const std::string& n) {
    if (opaque || std::find(names.begin(), names.end(), n) != names.end()) return;
    if (names.size() == MAX_VETS) {
      opaque = true;
      return;
    }
    names.push_back(n);
  }
};

// The reads of a run, level by level without recursion: a chain of paths
// nests as deep as the text is long.
void add_reads(const NodeList& run, Reads& r) {
  std::vector<const SyntaxNode*> todo;
  for (const SyntaxNode& n : run) todo.push_back(&n);
  while (!todo.empty() && !r.opaque) {
    const SyntaxNode& n = *todo.back();
    todo.pop_back();
    switch (n.kind) {
      case NodeKind::Name:
        if (n.text == "⍵" || n.text == "∇")
          r.omega = true;
        else
          r.name(n.text);
        break;
      case NodeKind::SystemName:
      case NodeKind::Quad:
      case NodeKind::Pipe:
      case NodeKind::Pipeline: r.opaque = true; break;
      case NodeKind::Primitive:
        if (n.primitive.id == prim::execute.id) r.opaque = true;
        break;
      case NodeKind::Dfn:
        if (n.dfn->opaque) r.opaque = true;
        for (const std::string& name : n.dfn->reads) r.name(name);
        break;
      default:
        for (const SyntaxNode& c : n.nodes) todo.push_back(&c);
        for (const NodeList& item : n.items)
          for (const SyntaxNode& c : item) todo.push_back(&c);
    }
  }
}

}  // namespace

void mark_argument_reads(DfnDefinition& def) {
  Reads after;
  for (size_t b = def.bodies.size(); b-- > 0;) {
    DfnBody& body = def.bodies[b];
    for (size_t i = body.size(); i-- > 0;) {
      DfnStatement& st = body[i];
      st.omega_read_last = !after.opaque && !after.omega;
      if (st.omega_read_last) st.vets = after.names;
      add_reads(st.nodes, after);
    }
  }
  def.opaque = after.opaque;
  def.reads = std::move(after.names);
}

}  // namespace kavrel
