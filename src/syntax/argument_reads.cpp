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
//
// A name after a dot is a key of the array before it, never read as a
// name: so `r.i` reads i only where r is no array when it runs. Where r is
// a name that no later statement assigns, it is named first among the vets
// and must hold an array, and i is not named at all; r stays that array up
// to the read, as in a dfn only its own statements rebind its names (a dfn
// inside may modify r, which keeps it an array).
#include <algorithm>
#include <utility>

#include "symbols/enums.hpp"
#include "syntax/parser.hpp"
#include "syntax/token.hpp"

namespace kavrel {

namespace {

// More names than this and a statement is taken as opaque: the check runs
// at every call.
constexpr size_t MAX_VETS = 8;

struct Field {
  std::string base;  // a name; empty where the base is always an array
  std::string name;
  bool operator==(const Field&) const = default;
};

bool has(const std::vector<std::string>& v, const std::string& n) { return std::find(v.begin(), v.end(), n) != v.end(); }

void add(std::vector<std::string>& v, const std::string& n) {
  if (!has(v, n)) v.push_back(n);
}

struct Reads {
  bool opaque = false;
  bool omega = false;  // ⍵ read, or ∇ called
  std::vector<std::string> names;     // every name read, keys after dots among them
  std::vector<std::string> plain;     // read as a name somewhere
  std::vector<Field> fields;          // read as a key after a dot
  std::vector<std::string> assigned;  // written before an arrow

  void name(const std::string& n) {
    if (opaque || has(names, n)) return;
    if (names.size() == MAX_VETS) {
      opaque = true;
      return;
    }
    names.push_back(n);
  }
  void read(const std::string& n) {
    name(n);
    add(plain, n);
  }
  void field(const std::string& base, const std::string& n) {
    name(n);
    if (std::find(fields.begin(), fields.end(), Field{base, n}) == fields.end()) fields.push_back(Field{base, n});
  }
};

bool is_dot(const SyntaxNode& n) { return n.kind == NodeKind::Operator && n.op.code.kind == OperatorKind::Dot; }

bool is_argument_name(std::string_view n) { return n == "⍵" || n == "⍺" || n == "⍶" || n == "⍹"; }

// The names an assignment may bind to anything, a function among them: the
// node just before its arrow, and every name inside it. A target before that
// is modified (`r f←`, `r.i+←`), which leaves an array an array.
void mark_assigned(const SyntaxNode& target, Reads& r) {
  std::vector<const SyntaxNode*> todo{&target};
  while (!todo.empty()) {
    const SyntaxNode& n = *todo.back();
    todo.pop_back();
    if (n.kind == NodeKind::Name) add(r.assigned, n.text);
    for (const SyntaxNode& c : n.nodes) todo.push_back(&c);
    for (const NodeList& item : n.items)
      for (const SyntaxNode& c : item) todo.push_back(&c);
  }
}

// The base of a key path: an array whatever it holds (a literal, a bracket
// list) gives the empty name; a name other than the dfn's own gives itself.
std::optional<std::string> path_base(const SyntaxNode& n) {
  if (n.kind == NodeKind::Literal || n.kind == NodeKind::Brackets) return std::string();
  if (n.kind == NodeKind::Name && !is_dfn_special_name(n.text)) return n.text;
  return std::nullopt;
}

// The reads of a run, list by list without recursion: a chain of paths
// nests as deep as the text is long.
void add_reads(const NodeList& run, Reads& r) {
  std::vector<const NodeList*> todo{&run};
  std::vector<const SyntaxNode*> nodes;
  while (!todo.empty() && !r.opaque) {
    const NodeList& list = *todo.back();
    todo.pop_back();
    for (size_t a = 1; a < list.size(); ++a)
      if (list[a].kind == NodeKind::Assign) mark_assigned(list[a - 1], r);
    for (size_t i = 0; i < list.size() && !r.opaque; ++i) {
      const SyntaxNode& n = list[i];
      if (i + 2 < list.size() && is_dot(list[i + 1]) && list[i + 2].kind == NodeKind::Name)
        if (std::optional<std::string> base = path_base(n)) {
          if (!base->empty()) r.read(*base);
          for (i += 1; i + 1 < list.size() && is_dot(list[i]) && list[i + 1].kind == NodeKind::Name; i += 2)
            r.field(*base, list[i + 1].text);
          --i;
          continue;
        }
      switch (n.kind) {
        case NodeKind::Name:
          if (n.text == "⍵" || n.text == "∇")
            r.omega = true;
          else
            r.read(n.text);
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
          for (const std::string& name : n.dfn->reads) r.read(name);
          break;
        default:
          if (!n.nodes.empty()) todo.push_back(&n.nodes);
          for (const NodeList& item : n.items) todo.push_back(&item);
      }
    }
  }
}

// What the frame checks before it lets ⍵ go: first the bases of key paths
// that nothing after assigns, then every other name read, a key among them
// only where its base may be rebound.
void set_vets(const Reads& r, DfnStatement& st) {
  st.vets.clear();
  for (const Field& f : r.fields)
    if (!f.base.empty() && !has(r.assigned, f.base)) add(st.vets, f.base);
  st.vet_bases = uint8_t(st.vets.size());
  for (const std::string& n : r.names) {
    const bool read = has(r.plain, n) || std::any_of(r.fields.begin(), r.fields.end(), [&](const Field& f) {
                        return f.name == n && !f.base.empty() && has(r.assigned, f.base);
                      });
    if (read) add(st.vets, n);
  }
}

// Whether a group's or a word's value may be a function that a call made in
// it: a dfn's or ∇'s result (a node before another may be called there), or
// a path's field. Called in the frame after ⍵ is taken, such a function may
// be ⍎ (({⍎}0) "≢⍵"); ⍺, ⍶ and ⍹ are looked at when ⍵ is taken.
bool may_make_function(const SyntaxNode& group) {
  std::vector<const NodeList*> todo{&group.nodes};
  while (!todo.empty()) {
    const NodeList& list = *todo.back();
    todo.pop_back();
    for (size_t i = 0; i < list.size(); ++i) {
      const SyntaxNode& n = list[i];
      const bool callable = n.kind == NodeKind::Dfn || (n.kind == NodeKind::Name && !is_argument_name(n.text));
      if (is_dot(n) || (callable && i + 1 < list.size())) return true;
      todo.push_back(&n.nodes);
      for (const NodeList& item : n.items) todo.push_back(&item);
    }
  }
  return false;
}

// The last read of ⍵ in a statement's run, which the loop reads from the
// right, each node whole where it stands: the first ⍵ from the left, not
// counting a dfn written inside (its ⍵ is its own). Null where something in
// the run may read ⍵ after it or by its text: a name other than the dfn's own
// (⍺, ⍶ and ⍹ are looked at when ⍵ is taken), an assignment, ⍎, a system
// name, ⎕, a pipeline, a bracket list that reads ⍵ (its items go from the
// left), a dot before anything but a key (T.(…) reads T first), or a group
// or word that may give a call's function where it may be called: before
// another node, or after an operator.
class LastOmega {
 public:
  SyntaxNode* find(NodeList& run) {
    walk(run);
    return clean_ ? first_ : nullptr;
  }

 private:
  SyntaxNode* first_ = nullptr;
  bool clean_ = true;

  // Whether a node before a dot is an array whatever it holds, so that a
  // name after the dot is a key: ⍵, a literal, a bracket list.
  static bool always_array(const SyntaxNode& n) {
    return n.kind == NodeKind::Literal || n.kind == NodeKind::Brackets || (n.kind == NodeKind::Name && n.text == "⍵");
  }

  void walk(NodeList& list) {
    bool key = false;  // the node before is a key after a dot
    for (size_t i = 0; i < list.size() && clean_; ++i) {
      SyntaxNode& n = list[i];
      const bool after_key = std::exchange(key, false);
      switch (n.kind) {
        case NodeKind::Name:
          if (n.text == "⍵") {
            if (!first_) first_ = &n;
          } else if (!is_dfn_special_name(n.text)) {
            clean_ = false;
          }
          break;
        case NodeKind::Primitive: clean_ = n.primitive.id != prim::execute.id; break;
        case NodeKind::Operator:
          if (!is_dot(n)) break;
          if (i + 1 == list.size() || list[i + 1].kind == NodeKind::Group || list[i + 1].kind == NodeKind::Brackets) {
            clean_ = false;
          } else if (list[i + 1].kind == NodeKind::Name && i > 0 && (after_key || always_array(list[i - 1]))) {
            ++i;  // a key, never read as a name
            key = true;
          }
          break;
        case NodeKind::Group:
        case NodeKind::Word:
          if ((i + 1 < list.size() || (i > 0 && list[i - 1].kind == NodeKind::Operator)) && may_make_function(n))
            clean_ = false;
          else
            walk(n.nodes);
          break;
        case NodeKind::Brackets: {
          SyntaxNode* before = first_;
          for (NodeList& item : n.items) walk(item);
          // Its items go from the left, and a keyed item's value first.
          if (first_ != before) clean_ = false;
          break;
        }
        case NodeKind::Literal:
        case NodeKind::Subscript:
        case NodeKind::Dfn: break;
        default: clean_ = false;
      }
    }
  }
};

}  // namespace

void mark_argument_reads(DfnDefinition& def) {
  for (DfnBody& body : def.bodies)
    for (DfnStatement& st : body)
      if (st.kind == DfnStatementKind::Expression && st.expression.empty())
        if (SyntaxNode* last = LastOmega().find(st.nodes)) last->takes = true;
  Reads after;
  for (size_t b = def.bodies.size(); b-- > 0;) {
    DfnBody& body = def.bodies[b];
    for (size_t i = body.size(); i-- > 0;) {
      DfnStatement& st = body[i];
      st.omega_read_last = !after.opaque && !after.omega;
      if (st.omega_read_last) set_vets(after, st);
      add_reads(st.nodes, after);
    }
  }
  def.opaque = after.opaque;
  def.reads = std::move(after.names);
}

}  // namespace kavrel
