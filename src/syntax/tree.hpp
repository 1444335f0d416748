// The syntax tree the evaluator runs: statements of nodes with spans.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "array/error.hpp"
#include "array/function_value.hpp"
#include "array/item.hpp"
#include "symbols/vocabulary.hpp"
#include "syntax/token.hpp"

namespace kavrel {

enum class NodeKind : uint8_t {
  Literal = 0,
  Primitive = 1,
  Operator = 2,
  Name = 3,
  SystemName = 4,
  Assign = 5,
  Pipe = 6,
  Pipeline = 7,
  Quad = 8,
  ErrorGuard = 9,
  Group = 10,
  Word = 11,
  Subscript = 12,
  Pair = 13,
  Brackets = 14,
  Dfn = 15,
  // Parser-only: they never reach the evaluator.
  Separator = 16,
  Semicolon = 17,
  Predicate = 18,
};

enum class BracketForm : uint8_t { Items = 0, Cells = 1, Rows = 2 };

struct SyntaxNode;
using NodeList = std::vector<SyntaxNode>;

// One node. Copying is the deep copy: vectors and texts are copied, shared
// arrays, dfn definitions and source texts gain a count. A chain of paths
// nests a node per step, as deep as the text is long: past a few levels the
// copy and the release of the nodes inside go level by level rather than one
// native frame each.
struct SyntaxNode {
  NodeKind kind = NodeKind::Literal;
  BracketForm form = BracketForm::Items;  // Brackets
  bool keyed = false;                     // Brackets
  // Name: a dfn statement's last read of ⍵, where nothing after it in the
  // statement may read ⍵ (see syntax/argument_reads.cpp).
  bool takes = false;
  PrimitiveCode primitive{};              // Primitive
  OperatorForm op{};                      // Operator
  int64_t subscript = 0;                  // Subscript
  Item literal;                           // Literal
  std::string text;                       // Name, SystemName
  NodeList nodes;                         // Group, Word; Pair: left then right
  std::vector<NodeList> items;            // Brackets items; Pipeline stages
  Ref<DfnDefinition> dfn;                 // Dfn
  SourceSpan span;

  SyntaxNode() = default;
  SyntaxNode(const SyntaxNode& o);
  SyntaxNode(SyntaxNode&& o) noexcept = default;
  SyntaxNode& operator=(const SyntaxNode& o);
  SyntaxNode& operator=(SyntaxNode&& o) noexcept = default;
  ~SyntaxNode() {
    if (!nodes.empty() || !items.empty()) release_children();
  }

 private:
  void release_children() noexcept;
};

enum class DfnStatementKind : uint8_t { Expression = 0, AlphaDefault = 1, Condition = 2, Guarded = 3 };

// The evaluator's bound forms of a statement (eval/form.hpp), newest first,
// made on its runs and freed with it. They point into the statement's nodes:
// a copy starts with none, and a statement written over drops its own.
struct StatementPlan;
class PlanSlot {
 public:
  PlanSlot() noexcept = default;
  PlanSlot(const PlanSlot&) noexcept {}
  PlanSlot& operator=(const PlanSlot&) noexcept {
    release();
    return *this;
  }
  ~PlanSlot() { release(); }
  mutable std::atomic<StatementPlan*> newest{nullptr};

 private:
  void release() noexcept;
};

struct DfnStatement {
  DfnStatementKind kind = DfnStatementKind::Expression;
  size_t guard_index = 0;  // Guarded: position of the ErrorGuard node
  NodeList nodes;          // never empty
  // AlphaDefault: the nodes after ⍺←, whose run `plan` holds; the same for
  // an Expression that assigns a run to a name or modifies it by a glyph's
  // function (name←run, name f←run).
  NodeList expression;
  PlanSlot plan;
  // Nothing the statements after this one may run reads the call's ⍵, once
  // each name in `vets` holds no function (see syntax/argument_reads.cpp):
  // the frame may let its ⍵ go after this statement. The first
  // `vet_bases` names are the bases of key paths, which must hold arrays.
  bool omega_read_last = false;
  uint8_t vet_bases = 0;
  std::vector<std::string> vets;
};

using DfnBody = std::vector<DfnStatement>;

// The evaluator's scalar code of a dfn (eval/scalar_dfn.hpp), made once its
// statements' forms stand, and freed with the definition; a copy starts
// with none.
struct ScalarCode;
class ScalarSlot {
 public:
  ScalarSlot() noexcept = default;
  ScalarSlot(const ScalarSlot&) noexcept {}
  ScalarSlot& operator=(const ScalarSlot&) noexcept {
    release();
    return *this;
  }
  ~ScalarSlot() { release(); }
  mutable std::atomic<ScalarCode*> code{nullptr};
  // The dfn has no scalar code, and never will.
  mutable std::atomic<bool> none{false};

 private:
  void release() noexcept;
};

struct DfnDefinition : RefCounted {
  std::vector<DfnBody> bodies;
  SourceSpan span;           // from { to } inclusive
  uint8_t operand_count = 0;  // 0 function, 1 ⍶ only, 2 ⍹
  // What a call of this dfn may read of the frames around it: the names its
  // statements read, or `opaque` where it may run text or read names by
  // theirs (see syntax/argument_reads.cpp).
  bool opaque = false;
  std::vector<std::string> reads;
  ScalarSlot scalar;
};

using Statement = NodeList;
using Program = std::vector<Statement>;

}  // namespace kavrel
