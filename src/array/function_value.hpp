// Function and operator values: plain shared records that the evaluator builds
// and the value model compares, counts and releases. They hold the parser's
// dfn definitions and expressions without seeing the syntax tree.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "array/error.hpp"
#include "array/item.hpp"
#include "base/core.hpp"
#include "symbols/vocabulary.hpp"

namespace kavrel {

// The parser's records (syntax/tree.hpp). Dfn definitions are counted out of
// line, so that a value can hold one where the tree is not known.
struct SyntaxNode;
using Program = std::vector<std::vector<SyntaxNode>>;
struct DfnDefinition;
void ref_acquire(const DfnDefinition* p) noexcept;
void ref_drop(DfnDefinition* p) noexcept;
void ref_destroy(DfnDefinition* p) noexcept;

// A module's names (defined with the session); dfns written in a module hold
// it, so that clearing the session leaves them nothing dangling.
struct ModuleScope;
using ModuleRef = std::shared_ptr<ModuleScope>;

// An operand of a derived function or an operator value, in an item's room: an
// item, a function (an item holding one) or, for an optional operand, nothing.
class Operand {
 public:
  static constexpr uint8_t FUNCTION = 255;
  static constexpr uint8_t ABSENT = 254;

  Operand() noexcept = default;
  static Operand item(Item v) { return Operand(std::move(v)); }
  static Operand function(Ref<FunctionValue> f) { return Operand(Item::function(std::move(f))); }

  // The item's tag byte, FUNCTION or ABSENT.
  uint8_t tag() const noexcept {
    if (v_.is_none()) return ABSENT;
    if (v_.is(Tag::Function)) return FUNCTION;
    return uint8_t(v_.tag());
  }
  bool is_absent() const noexcept { return v_.is_none(); }
  bool is_function() const noexcept { return v_.is(Tag::Function); }
  bool is_item() const noexcept { return !is_absent() && !is_function(); }
  const Item& as_item() const {
    if (!is_item()) internal_fault("operand is not an item");
    return v_;
  }
  FunctionValue& as_function() const { return v_.as_function(); }

 private:
  explicit Operand(Item v) : v_(std::move(v)) {}
  Item v_;
};
static_assert(sizeof(Operand) == sizeof(Item));

// A built-in operator with the data its identity includes.
struct OperatorIdentity {
  OperatorKind kind{};  // the first row
  PrimitiveCode code;  // the primitive an operator carries; zero otherwise
  uint8_t mode = 0;    // a superscript's OperatorCode::Super
  FoldForm fold;       // Fold
  int64_t word = 0;    // the superscript number (mode Integer)
};

// A built-in operator without data.
inline OperatorIdentity builtin_operator(OperatorKind k) {
  OperatorIdentity id;
  id.kind = k;
  return id;
}
// The operator a glyph or superscript names, with a superscript's number.
inline OperatorIdentity builtin_operator(OperatorCode code, int64_t word = 0) {
  OperatorIdentity id = builtin_operator(code.kind);
  id.mode = code.flags;
  id.fold = code.fold;
  id.word = word;
  return id;
}
// The code of the operator's table row.
inline OperatorCode operator_code(const OperatorIdentity& op) { return OperatorCode{op.kind, op.mode, op.fold}; }

struct Session;
struct CallContext;

// What an item handler gives: the item (a function or operator item stands for
// that outcome) and whether the call is quiet.
struct SystemReply {
  Item value;
  bool quiet = false;
};

// The three forms of a system name's handler.
using PlainHandler = Result<Item> (*)(const std::optional<Item>& left, const Item& right, const CallContext& ctx);
using ItemHandler = Result<SystemReply> (*)(const std::optional<Item>& left, const Item& right,
                                            const CallContext& ctx);
using SessionHandler = Result<Item> (*)(Session& s, const std::optional<Item>& left, const Item& right,
                                        const SourceSpan& span);

// A table row's handler, in the form its kind calls; all null: not built yet.
struct SystemHandler {
  PlainHandler plain = nullptr;
  ItemHandler item = nullptr;
  SessionHandler session = nullptr;
};

// What a callable made at run time (a compiled regex, a distribution, a
// generator, an element function) shares among its copies: what its maker
// built and the routine that applies it with the value's mode byte. The maker's
// own state sits behind `state`, freed by `free_state` with the record.
struct SystemPayload;
using PayloadRoutine = Result<Item> (*)(const SystemPayload& payload, uint8_t mode, const std::optional<Item>& left,
                                        const Item& right, const CallContext& ctx);
struct SystemPayload : RefCounted {
  PayloadRoutine apply = nullptr;
  Text text;                    // Regex: its pattern; ElementFunction: the tag
  uint8_t variety = 0;          // Distribution: its kind
  std::vector<double> numbers;  // Distribution: its parameters
  void* state = nullptr;
  void (*free_state)(void*) noexcept = nullptr;

  SystemPayload() = default;
  SystemPayload(const SystemPayload&) = delete;
  SystemPayload& operator=(const SystemPayload&) = delete;
  ~SystemPayload() {
    if (free_state) free_state(state);
  }
};
void ref_destroy(SystemPayload* p) noexcept;

// The callable behind a system-function value.
struct SystemCallable {
  enum class Kind : uint8_t {
    Plain = 0,
    ItemHandler = 1,
    SessionHandler = 2,
    Regex = 3,
    Distribution = 4,
    Generator = 5,
    ModuleLoad = 6,
    ElementFunction = 7,
    Mime = 8,
    Time = 9,
  };
  Kind kind = Kind::Plain;
  uint8_t mode = 0;           // run-time callables: the regex mode or the operation
  uint8_t valence = 2;        // 0 monadic only, 1 dyadic only, 2 either
  std::string_view name;      // static: the table's spelling, or the maker's name
  SystemHandler handler;      // Plain, ItemHandler and SessionHandler
  Ref<SystemPayload> payload; // Regex, Distribution, Generator and ElementFunction
};

enum class FunctionKind : uint8_t {
  Primitive = 0,
  System = 1,
  Name = 2,          // a reference to a defined name
  GlyphFold = 3,     // reduce or scan written with its glyph
  Inverse = 4,
  Axis = 5,
  Dfn = 6,
  DerivedDefined = 7,
  DerivedMonadic = 8,
  DerivedDyadic = 9,
  Fork = 10,
};

// One record for all kinds; a kind reads only its own parts. The closure level
// stays the first field: the value model reads it without knowing the kind.
struct FunctionValue : RefCounted {
  ClosureLevel closure_level;
  FunctionKind kind = FunctionKind::Primitive;
  PrimitiveCode primitive;        // Primitive
  FoldForm fold;                  // GlyphFold
  SystemCallable system;          // System
  Text name;                      // Name
  // Dfn: first and second; DerivedDefined: the operator's first, optional, second.
  uint64_t id_first = 0;
  std::optional<uint64_t> id_optional;
  uint64_t id_second = 0;
  OperatorIdentity op;            // DerivedMonadic, DerivedDyadic
  Operand left, right;            // Derived*: the single operand of a monadic one is `left`
  // GlyphFold, Inverse, Axis: f; Fork: f g h.
  Ref<FunctionValue> f, g, h;
  Item axis;                      // Axis
  bool has_late_bound = false;    // set by derive_function
  // Name: the parsed expression and the span of its whole text.
  std::shared_ptr<const Program> statements;
  SourceSpan late_span;
  // Dfn, DerivedDefined: the literal, the frame it was evaluated in, and the
  // module scope its global names resolve in (0 and none: the globals).
  Ref<DfnDefinition> dfn;
  std::optional<uint16_t> captured_frame;
  uint64_t module_scope = 0;
  ModuleRef module;

  static Ref<FunctionValue> make_primitive(PrimitiveCode code);
  // The one value of each primitive, shared by every use that only reads it:
  // a primitive's value holds its code alone, so no call need make its own.
  static Ref<FunctionValue> shared_primitive(PrimitiveCode code);
  static Ref<FunctionValue> make_system(SystemCallable callable);
  static Ref<FunctionValue> make_name(Text name);
  static Ref<FunctionValue> make_glyph_fold(FoldForm form, Ref<FunctionValue> operand);
  static Ref<FunctionValue> make_inverse(Ref<FunctionValue> fn);
  static Ref<FunctionValue> make_axis(Ref<FunctionValue> fn, Item axis);
  static Ref<FunctionValue> make_dfn(uint64_t first, ClosureLevel level, uint64_t second);
  static Ref<FunctionValue> make_derived_defined(uint64_t first, std::optional<uint64_t> optional, uint64_t second,
                                                 Operand left, Operand right = Operand());
  static Ref<FunctionValue> make_derived_monadic(OperatorIdentity op, Operand operand);
  static Ref<FunctionValue> make_derived_dyadic(OperatorIdentity op, Operand left, Operand right);
  static Ref<FunctionValue> make_fork(Ref<FunctionValue> f, Ref<FunctionValue> g, Ref<FunctionValue> h);
};

// A dfn, or a dfn operator bound to its operands: what a dfn call runs.
inline bool is_dfn_kind(const FunctionValue& f) {
  return f.kind == FunctionKind::Dfn || f.kind == FunctionKind::DerivedDefined;
}

enum class OperatorNodeKind : uint8_t { Defined = 0, Builtin = 1, Bound = 2 };

// One node of an operator value's chain.
struct OperatorValue : RefCounted {
  ClosureLevel closure_level;                // Defined: its own level
  OperatorNodeKind kind = OperatorNodeKind::Builtin;
  uint64_t id_first = 0, id_second = 0;      // Defined
  SourceSpan definition;                     // Defined: the span of its text
  Ref<DfnDefinition> dfn;                    // Defined
  uint64_t module_scope = 0;                 // Defined
  ModuleRef module;                          // Defined
  OperatorIdentity op;                       // Builtin
  Ref<OperatorValue> earlier;                // Bound
  Operand operand;                           // Bound

  static Ref<OperatorValue> make_defined(uint64_t first, ClosureLevel level, uint64_t second, SourceSpan definition);
  static Ref<OperatorValue> make_builtin(OperatorIdentity op);
  static Ref<OperatorValue> make_bound(Ref<OperatorValue> earlier, Operand operand);
};

ClosureLevel operand_closure_level(const Operand& o);

}  // namespace kavrel
