/*
 * Turns a token sequence into runs of syntax nodes, one run per non-empty top-level statement.
 * Delimiters are matched by recursion over one shared token position, and a group is built as soon
 * as its closer is found, so inner groups are finished before the ones around them. The builders
 * split a group's flat nodes at separators, hand the pieces to build_run and wrap the result as a
 * group, bracket or dfn node. Errors travel up unchanged through every level, with a mark that
 * tells text that merely ends too early from text that is wrong.
 */
#include "syntax/parser.hpp"

#include <algorithm>

#include "array/array.hpp"
#include "execution/control.hpp"
#include "symbols/enums.hpp"

namespace kavrel {

void ref_destroy(DfnDefinition* p) noexcept { delete p; }
// Relaxed order is enough here, since whoever adds a reference already reaches the object through
// one that keeps it alive.
void ref_acquire(const DfnDefinition* p) noexcept { p->refs.fetch_add(1, std::memory_order_relaxed); }
// The drop that finds a count of 1 deletes. Acquire-release order makes the other holders' earlier
// writes visible before the deletion.
void ref_drop(DfnDefinition* p) noexcept {
  if (p->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) ref_destroy(p);
}

namespace {

EvalError syntax_error(const SourceSpan& span, std::string_view msg) {
  return make_error(span, ErrorCode::Syntax, msg);
}
std::unexpected<EvalError> fail(const SourceSpan& span, std::string_view msg) {
  return kavrel::fail(span, ErrorCode::Syntax, msg);
}

// Moves the payload and span out of the token, which is spent afterwards. Openers and closers
// never come here: nest consumes them itself, and group_node still needs their spans.
SyntaxNode node_from_token(Token&& t) {
  SyntaxNode n;
  n.span = std::move(t.span);
  switch (t.kind) {
    case TokenKind::Literal:
      n.kind = NodeKind::Literal;
      n.literal = std::move(t.literal);
      break;
    case TokenKind::Primitive:
      n.kind = NodeKind::Primitive;
      n.primitive = t.primitive;
      break;
    case TokenKind::Operator:
      n.kind = NodeKind::Operator;
      n.op = t.op;
      break;
    case TokenKind::Subscript:
      n.kind = NodeKind::Subscript;
      n.subscript = t.subscript;
      break;
    case TokenKind::Name:
      n.kind = NodeKind::Name;
      n.text = std::move(t.text);
      break;
    case TokenKind::SystemName:
      n.kind = NodeKind::SystemName;
      n.text = std::move(t.text);
      break;
    case TokenKind::Assign: n.kind = NodeKind::Assign; break;
    case TokenKind::Pipe: n.kind = NodeKind::Pipe; break;
    case TokenKind::Quad: n.kind = NodeKind::Quad; break;
    case TokenKind::ErrorGuard: n.kind = NodeKind::ErrorGuard; break;
    case TokenKind::Separator: n.kind = NodeKind::Separator; break;
    case TokenKind::Semicolon: n.kind = NodeKind::Semicolon; break;
    case TokenKind::Predicate: n.kind = NodeKind::Predicate; break;
    default: internal_fault("delimiter token reached node conversion");
  }
  return n;
}

bool is_colon(const SyntaxNode& n) { return n.kind == NodeKind::Primitive && n.primitive == prim::colon; }

// Keyed means a colon with at least one node before it, and before it only literals, names, groups
// or brackets: `a:b` is keyed, while `:b` and `a+b:c` are not, the latter because + is met first.
bool item_is_keyed(const NodeList& item) {
  for (size_t i = 0; i < item.size(); ++i) {
    if (is_colon(item[i])) return i > 0;
    NodeKind k = item[i].kind;
    if (k != NodeKind::Literal && k != NodeKind::Name && k != NodeKind::Group && k != NodeKind::Brackets) return false;
  }
  return false;
}

bool has_kind(const NodeList& nodes, NodeKind k) {
  return std::any_of(nodes.begin(), nodes.end(), [k](const SyntaxNode& n) { return n.kind == k; });
}

// The items of a space-separated row: touching nodes form one item.
Result<std::vector<NodeList>> row_items(NodeList nodes) {
  std::vector<NodeList> items;
  for (size_t i = 0; i < nodes.size(); ++i) {
    if (i == 0 || !nodes_touch(nodes[i - 1], nodes[i])) items.emplace_back();
    items.back().push_back(std::move(nodes[i]));
  }
  // Each item becomes a run of its own: in `a+b c` the run of a+b knows nothing of c.
  for (NodeList& item : items) item = TRY(build_run(std::move(item)));
  return items;
}

SyntaxNode brackets_node(BracketForm form, std::vector<NodeList> items, const SourceSpan& span) {
  SyntaxNode n;
  n.kind = NodeKind::Brackets;
  n.form = form;
  n.span = span;
  // Must look at the items before they are moved into the node. One keyed item is enough to mark
  // the whole node; rows and cells leave the mark at its default.
  if (form == BracketForm::Items)
    n.keyed = std::any_of(items.begin(), items.end(), [](const NodeList& it) { return item_is_keyed(it); });
  n.items = std::move(items);
  return n;
}

// Rows of a diamond-separated list, the trailing empty row dropped.
Result<std::vector<NodeList>> diamond_rows(NodeList nodes, bool semicolons, const SourceSpan& span) {
  auto rows = TRY(split_statements(std::move(nodes), semicolons));
  // Only one trailing empty row is forgiven: `a ⋄` keeps the single row a, but `a ⋄ ⋄` still holds
  // an empty row and fails below, as does a lone `⋄`.
  if (rows.size() >= 2 && rows.back().empty()) rows.pop_back();
  for (const NodeList& r : rows)
    if (r.empty()) return fail(span, "empty row between diamonds");
  return rows;
}

// The row must not be empty, which diamond_rows ensures. The span is joined first, because
// row_items takes the nodes away.
Result<SyntaxNode> row_node(NodeList row) {
  SourceSpan span = join_spans(row.front().span, row.back().span);
  auto items = TRY(row_items(std::move(row)));
  return brackets_node(BracketForm::Items, std::move(items), span);
}

// Searches depth first from the left and returns a pointer into the given list, valid only while
// that list stays in place. Colons pass, so keyed items may be made of literals too.
const SyntaxNode* first_non_literal(const NodeList& nodes) {
  for (const SyntaxNode& n : nodes) {
    switch (n.kind) {
      case NodeKind::Literal: break;
      case NodeKind::Primitive:
        if (!is_colon(n)) return &n;
        break;
      case NodeKind::Group:
      case NodeKind::Word:
        if (auto* bad = first_non_literal(n.nodes)) return bad;
        break;
      case NodeKind::Brackets:
        for (const NodeList& item : n.items)
          if (auto* bad = first_non_literal(item)) return bad;
        break;
      default: return &n;
    }
  }
  return nullptr;
}

// Gives 2 where ⍹ occurs, else 1 where ⍶ occurs, else 0. A dfn written inside falls to the default
// case, so its operands are its own: `⍶ ({⍹ ⍵} a)` gives 1.
uint8_t operand_level(const NodeList& nodes) {
  uint8_t level = 0;
  for (const SyntaxNode& n : nodes) {
    switch (n.kind) {
      case NodeKind::Name:
        if (n.text == "⍹") return 2;
        if (n.text == "⍶") level = 1;
        break;
      case NodeKind::Group:
      case NodeKind::Word:
      case NodeKind::Pair: level = std::max(level, operand_level(n.nodes)); break;
      case NodeKind::Brackets:
      case NodeKind::Pipeline:
        for (const NodeList& item : n.items) level = std::max(level, operand_level(item));
        break;
      default: break;
    }
    if (level == 2) return 2;
  }
  return level;
}

// The top level has depth 0, so 1000 delimiters may stand open at once and the next one is
// refused.
constexpr unsigned MAX_NESTING = 1000;

bool is_closer(TokenKind k) {
  return k == TokenKind::CloseBrace || k == TokenKind::CloseParen || k == TokenKind::CloseBracket;
}

}  // namespace

// Returns at least one list and keeps empty ones: n separators give n+1 lists, so `a ⋄ ⋄ b` gives
// three with an empty middle. Callers rely on the first list being there and decide for themselves
// whether an empty one is an error.
Result<std::vector<NodeList>> split_statements(NodeList nodes, bool semicolons_allowed) {
  std::vector<NodeList> out(1);
  for (SyntaxNode& n : nodes) {
    if (KernelPolling::stop()) return fail(n.span, PARSE_STOPPED);
    switch (n.kind) {
      case NodeKind::Separator: out.emplace_back(); break;
      case NodeKind::Semicolon:
        if (!semicolons_allowed)
          return fail(n.span, "; separates items in brackets and bodies in braces, and nowhere else");
        out.emplace_back();
        break;
      // A dfn's own ? never gets here, since build_dfn_bodies does its splitting itself.
      case NodeKind::Predicate: return fail(n.span, "? ends a predicate, which belongs in a dfn");
      default: out.back().push_back(std::move(n));
    }
  }
  return out;
}

// A single ⋄ decides the form: `(a b ⋄ c d)` becomes a Rows node with two items, each holding one
// bracket node, and `(a b ⋄)` is still a Rows node with one. Without ⋄ the content is one run in a
// Group.
Result<SyntaxNode> build_parenthesized(NodeList nodes, const SourceSpan& span) {
  if (has_kind(nodes, NodeKind::Separator)) {
    auto rows = TRY(diamond_rows(std::move(nodes), false, span));
    std::vector<NodeList> items;
    items.reserve(rows.size());
    for (NodeList& r : rows) {
      NodeList one;
      one.push_back(TRY(row_node(std::move(r))));
      items.push_back(std::move(one));
    }
    SyntaxNode n = brackets_node(BracketForm::Rows, std::move(items), span);
    return n;
  }
  auto stmts = TRY(split_statements(std::move(nodes), false));
  KV_CHECK(stmts.size() == 1, "a group without separators split into statements");
  if (stmts[0].empty()) return fail(span, "empty grouping is not a value");
  SyntaxNode n;
  n.kind = NodeKind::Group;
  n.nodes = TRY(build_run(std::move(stmts[0])));
  n.span = span;
  return n;
}

// Separators choose among three readings: ⋄ makes cells, ; makes items that may each be a whole
// expression, and with neither the items are split where nodes do not touch.
Result<SyntaxNode> build_bracketed(NodeList nodes, const SourceSpan& span) {
  bool diamond = has_kind(nodes, NodeKind::Separator);
  bool semicolon = has_kind(nodes, NodeKind::Semicolon);
  if (diamond && semicolon) return fail(span, "; and ⋄ cannot both separate items in one pair of brackets");
  if (diamond) {
    auto rows = TRY(diamond_rows(std::move(nodes), true, span));
    std::vector<NodeList> items;
    items.reserve(rows.size());
    for (NodeList& r : rows) {
      SyntaxNode row = TRY(row_node(std::move(r)));
      // A row of one item stands for that item itself, so `[a ⋄ b]` has the cells a and b, while
      // each row of `[a b ⋄ c d]` stays wrapped in a bracket node.
      if (row.items.size() == 1) {
        items.push_back(std::move(row.items[0]));
      } else {
        NodeList one;
        one.push_back(std::move(row));
        items.push_back(std::move(one));
      }
    }
    return brackets_node(BracketForm::Cells, std::move(items), span);
  }
  if (semicolon) {
    auto items = TRY(split_statements(std::move(nodes), true));
    // Tested ahead of the general check so that `[a;]` gets the more specific message; `[;a]` gets
    // the general one.
    if (items.back().empty()) return fail(span, "a trailing ; leaves an empty item: [x] is already a one-item vector");
    for (const NodeList& it : items)
      if (it.empty()) return fail(span, "empty item between semicolons");
    for (NodeList& it : items) it = TRY(build_run(std::move(it)));
    return brackets_node(BracketForm::Items, std::move(items), span);
  }
  auto stmts = TRY(split_statements(std::move(nodes), true));  // rejects a stray ?
  // `[]` leaves the first list empty, which gives a bracket node without items; check_exact_group
  // recognizes the exact empty vector by that.
  auto items = TRY(row_items(std::move(stmts[0])));
  return brackets_node(BracketForm::Items, std::move(items), span);
}

// Takes a Group or Brackets node whose closer carries the exact mark. It only restricts what the
// node may hold: a node that passes comes back as it was, except that an empty bracket becomes a
// literal empty vector.
Result<SyntaxNode> check_exact_group(SyntaxNode node, const SourceSpan& span) {
  if (node.kind == NodeKind::Brackets && node.items.empty()) {
    auto empty = array_empty(Dims{0}, Item::integer(0), false);
    KV_CHECK(empty.has_value(), "empty vector construction failed");
    SyntaxNode lit;
    lit.kind = NodeKind::Literal;
    lit.literal = std::move(*empty);
    lit.span = span;
    return lit;
  }
  NodeList wrapper;
  wrapper.push_back(std::move(node));
  // Points into the node held by the wrapper, so its span has to be read before that node is moved
  // out.
  const SyntaxNode* bad = nullptr;
  const SyntaxNode& inner = wrapper[0];
  if (inner.kind == NodeKind::Group) {
    bad = first_non_literal(inner.nodes);
  } else {
    for (const NodeList& item : inner.items)
      if ((bad = first_non_literal(item))) break;
  }
  if (bad) return fail(bad->span, "ₓ needs every item to be a literal");
  return std::move(wrapper[0]);
}

// Splits a dfn's nodes in one pass: ; ends a statement and its body, ⋄ ends a statement, and ?
// ends a statement and makes it a condition, so no ⋄ is needed after it. The rules about whole
// bodies are checked once all are known.
Result<std::vector<DfnBody>> build_dfn_bodies(NodeList nodes, const SourceSpan& span) {
  std::vector<DfnBody> bodies(1);
  // Where body i ends, for error messages: the semicolon after it, or the whole dfn for the last
  // body.
  std::vector<SourceSpan> ends;
  NodeList current;

  // Closes the statement gathered in `current`. `qspan` is read only when `condition` is set, so
  // other callers pass null. An empty statement is skipped unless a ? asked for one; the returned
  // bool carries nothing, only the error counts.
  auto finish = [&](bool condition, const SourceSpan* qspan) -> Result<bool> {
    NodeList stmt = std::move(current);
    current.clear();
    if (stmt.empty()) {
      if (condition) return fail(*qspan, "a predicate needs a condition before ?");
      return true;
    }
    DfnStatement s;
    s.nodes = TRY(build_run(std::move(stmt)));
    // Has to come before the loop below, which would otherwise record a guard at index 0 with
    // nothing on its left.
    if (s.nodes.front().kind == NodeKind::ErrorGuard) return fail(s.nodes.front().span, "error guard needs error numbers");
    size_t guards = 0;
    for (size_t i = 0; i < s.nodes.size(); ++i) {
      if (s.nodes[i].kind != NodeKind::ErrorGuard) continue;
      if (++guards == 2) return fail(s.nodes[i].span, "a statement can contain only one error guard");
      s.kind = DfnStatementKind::Guarded;
      // The index counts nodes of the built run, not of the nodes as they were gathered.
      s.guard_index = i;
    }
    if (guards == 0 && s.nodes.size() >= 2 && s.nodes[0].kind == NodeKind::Name && s.nodes[0].text == "⍺" &&
        s.nodes[1].kind == NodeKind::Assign) {
      s.kind = DfnStatementKind::AlphaDefault;
      // A copy: `nodes` keeps the whole statement, which operand_level and mark_argument_reads go
      // through.
      s.expression.assign(s.nodes.begin() + 2, s.nodes.end());
    }
    if (condition) {
      if (s.kind != DfnStatementKind::Expression) return fail(*qspan, "a predicate must be an expression");
      s.kind = DfnStatementKind::Condition;
    }
    // A name's assignment of a run that assigns nothing, or its modification
    // by a glyph's function: the run is the expression its form holds.
    const size_t arrow = s.nodes.size() >= 3 && s.nodes[1].kind == NodeKind::Primitive &&
                                 s.nodes[1].primitive.id != prim::execute.id
                             ? 2
                             : 1;
    // `x←⍵+1` has its arrow at 1 and the expression ⍵+1; `x+←⍵` has it at 2 and the expression ⍵.
    // `x←y←1` has a second arrow and keeps an empty expression. The kind stays Expression, so a
    // filled `expression` is what tells these forms apart, and mark_argument_reads passes over
    // them when it marks the last ⍵.
    if (s.kind == DfnStatementKind::Expression && s.nodes.size() >= arrow + 2 && s.nodes[0].kind == NodeKind::Name &&
        !is_dfn_special_name(s.nodes[0].text) && s.nodes[arrow].kind == NodeKind::Assign &&
        std::none_of(s.nodes.begin() + ptrdiff_t(arrow) + 1, s.nodes.end(),
                     [](const SyntaxNode& n) { return n.kind == NodeKind::Assign; }))
      s.expression.assign(s.nodes.begin() + ptrdiff_t(arrow) + 1, s.nodes.end());
    bodies.back().push_back(std::move(s));
    return true;
  };

  for (SyntaxNode& n : nodes) {
    switch (n.kind) {
      case NodeKind::Semicolon:
        TRY(finish(false, nullptr));
        ends.push_back(n.span);
        bodies.emplace_back();
        break;
      case NodeKind::Separator: TRY(finish(false, nullptr)); break;
      case NodeKind::Predicate: TRY(finish(true, &n.span)); break;
      default: current.push_back(std::move(n));
    }
  }
  // The last statement has no separator after it to close it.
  TRY(finish(false, nullptr));
  ends.push_back(span);

  for (size_t i = 0; i < bodies.size(); ++i) {
    // `{}` passes, as it has just one body; with two or more, none may be empty.
    if (bodies.size() >= 2 && bodies[i].empty()) return fail(ends[i], "empty dfn body");
    bool has_condition = std::any_of(bodies[i].begin(), bodies[i].end(),
                                     [](const DfnStatement& s) { return s.kind == DfnStatementKind::Condition; });
    if (i + 1 < bodies.size() && !has_condition)
      return fail(ends[i], "a body without a predicate always returns, so the bodies after it never run");
  }
  return bodies;
}

namespace {

ParseResult<NodeList> nest(std::span<Token> tokens, size_t& pos, std::optional<TokenKind> closer, unsigned depth);

}  // namespace

// `pos` goes in as the first token of the level, just after its opener if a closer is given, and
// comes out past that closer, or at the end of the tokens when there is none.
ParseResult<NodeList> check_delimiters(std::span<Token> tokens, size_t& pos, std::optional<TokenKind> closer) {
  KV_CHECK(!closer || (pos > 0 && pos <= tokens.size()), "a nested level needs its opener before it");
  return nest(tokens, pos, closer, 0);
}

namespace {

// Out of line, as the builder below: every level of a deep nesting stacks
// nest's own frame, which then holds neither an error nor a node.
[[gnu::noinline]] std::unexpected<ParseError> nest_error(const SourceSpan& span, std::string_view msg, bool incomplete) {
  return std::unexpected(ParseError{syntax_error(span, msg), incomplete});
}

// The node of a group whose nodes `inner` holds, between the opener at `open`
// and the closer just before `pos`.
[[gnu::noinline]] Result<SyntaxNode> group_node(std::span<Token> tokens, size_t open, size_t pos, TokenKind inner_closer,
                                                NodeList&& inner) {
  const Token& close = tokens[pos - 1];
  SourceSpan span = join_spans(tokens[open].span, close.span);
  if (inner_closer == TokenKind::CloseBrace) {
    auto bodies = TRY(build_dfn_bodies(std::move(inner), span));
    auto def = make_ref<DfnDefinition>();
    // The highest level over all bodies counts, so one ⍹ anywhere in the dfn's own statements
    // gives 2.
    uint8_t count = 0;
    for (const DfnBody& b : bodies)
      for (const DfnStatement& s : b) count = std::max(count, operand_level(s.nodes));
    def->bodies = std::move(bodies);
    def->span = span;
    def->operand_count = count;
    // Needs the bodies in their final place, as it writes its marks into them. Dfns inside were
    // built earlier and already carry their `reads` and `opaque`, which this call adds to the
    // outer dfn's.
    mark_argument_reads(*def);
    SyntaxNode n;
    n.kind = NodeKind::Dfn;
    n.dfn = std::move(def);
    n.span = span;
    return n;
  }
  SyntaxNode n = inner_closer == TokenKind::CloseParen ? TRY(build_parenthesized(std::move(inner), span))
                                                       : TRY(build_bracketed(std::move(inner), span));
  if (close.closed_exact) return check_exact_group(std::move(n), span);
  return n;
}

// Both delimiters were present, so more text could not cure the error: never incomplete.
[[gnu::noinline]] std::unexpected<ParseError> group_failed(EvalError& e) {
  return std::unexpected(ParseError{std::move(e), false});
}

// Reads one level up to its closer and calls itself for each opener. All levels advance the same
// `pos`, so after the inner call it stands just past the inner closer.
ParseResult<NodeList> nest(std::span<Token> tokens, size_t& pos, std::optional<TokenKind> closer, unsigned depth) {
  // Used only to place errors. Without a closer the depth is 0 and neither error that reads it can
  // arise.
  size_t opener = pos - (closer ? 1 : 0);
  // Each level costs stack here, in the builders and in the evaluator; a
  // bound keeps a pathological text from overflowing it.
  if (depth > MAX_NESTING) return nest_error(tokens[opener].span, "delimiters nest too deeply", false);
  NodeList nodes;
  while (pos < tokens.size()) {
    Token& t = tokens[pos];
    if (KernelPolling::stop()) return nest_error(t.span, PARSE_STOPPED, false);
    // Covers a wrong closer, as in `(a]`, and one at the top level with nothing open.
    if (is_closer(t.kind)) {
      if (closer && t.kind == *closer) {
        ++pos;
        return nodes;
      }
      return nest_error(t.span, "mismatched closing delimiter", false);
    }
    // Only the innermost delimiter counts: a guard in parentheses is refused even when a dfn
    // surrounds them.
    if (t.kind == TokenKind::ErrorGuard && closer != TokenKind::CloseBrace)
      return nest_error(t.span, "error guards belong to dfns", false);
    TokenKind inner_closer;
    switch (t.kind) {
      case TokenKind::OpenBrace: inner_closer = TokenKind::CloseBrace; break;
      case TokenKind::OpenParen: inner_closer = TokenKind::CloseParen; break;
      case TokenKind::OpenBracket: inner_closer = TokenKind::CloseBracket; break;
      default:
        nodes.push_back(node_from_token(std::move(t)));
        ++pos;
        continue;
    }
    // The opener stays unmoved at `open`, as group_node joins its span with that of the closer at
    // pos - 1.
    size_t open = pos++;
    auto inner = nest(tokens, pos, inner_closer, depth + 1);
    if (!inner) return inner;
    Result<SyntaxNode> built = group_node(tokens, open, pos, inner_closer, std::move(*inner));
    if (!built) return group_failed(built.error());
    nodes.push_back(std::move(*built));
  }
  // The innermost open delimiter is reported: `{(a` points at the parenthesis. This is the one
  // error of nest marked incomplete, since more text could close it.
  if (closer) return nest_error(tokens[opener].span, "unclosed delimiter", true);
  return nodes;
}

}  // namespace

// Tokenizes, nests, splits at the top level and builds each run, stopping at the first error. Read
// the status before the program: runs built before a later statement failed are still in it.
ParseOutcome parse_source(const Ref<SourceText>& source) {
  using S = ParseOutcome::Status;
  ParseOutcome out;
  // Moves `out` away, so it may be called only as the function returns.
  auto fail_with = [&](S status, EvalError e) {
    out.status = status;
    out.error = std::move(e);
    return std::move(out);
  };
  auto tokens = tokenize(source);
  if (!tokens) return fail_with(tokens.error().curable ? S::Incomplete : S::Invalid, std::move(tokens.error().error));
  size_t pos = 0;
  auto nodes = check_delimiters(*tokens, pos, std::nullopt);
  if (!nodes) return fail_with(nodes.error().incomplete ? S::Incomplete : S::Invalid, std::move(nodes.error().error));
  auto stmts = split_statements(std::move(*nodes), false);
  if (!stmts) return fail_with(S::Invalid, std::move(stmts.error()));
  for (NodeList& s : *stmts) {
    // Empty statements leave no run, so blank text parses to an empty program.
    if (s.empty()) continue;
    auto run = build_run(std::move(s));
    if (!run) return fail_with(S::Invalid, std::move(run.error()));
    out.program.push_back(std::move(*run));
  }
  return out;
}

ParseOutcome parse_source_polled(const Ref<SourceText>& source, EvalControl& control, const SourceSpan& span) {
  // Must exist before parsing starts, for the stop checks in nest and split_statements to heed
  // this control.
  KernelPolling polling(control, span);
  ParseOutcome out = parse_source(source);
  // A failed outcome replaces whatever the parse returned, be it success or the stop message, and
  // the program is emptied so that no partial one goes along with the error.
  if (auto looked = polling.outcome(); !looked) {
    out.status = ParseOutcome::Status::Invalid;
    out.error = std::move(looked.error());
    out.program.clear();
  }
  return out;
}

}  // namespace kavrel
