// From source text to program: delimiter matching, group builders,
// statement splitting and run building.
#pragma once

#include <expected>
#include <span>
#include <variant>

#include "syntax/tree.hpp"

namespace kavrel {

struct EvalControl;

// The three outcomes of parse_source.
struct ParseOutcome {
  enum class Status : uint8_t { Complete, Incomplete, Invalid };
  Status status = Status::Complete;
  Program program;  // Complete
  EvalError error{ErrorCode::Syntax, {}, {}, {}};  // Incomplete, Invalid

  bool complete() const noexcept { return status == Status::Complete; }
};

ParseOutcome parse_source(const Ref<SourceText>& source);
// The same under a run's control, as a long source needs: told to stop, the
// parse ends Invalid with the Interrupt or Timeout error, at `span`.
ParseOutcome parse_source_polled(const Ref<SourceText>& source, EvalControl& control, const SourceSpan& span);

// A delimiter-level failure, marked incomplete when more text could cure it.
struct ParseError {
  EvalError error;
  bool incomplete = false;
};
template <class T>
using ParseResult = std::expected<T, ParseError>;

// Walks tokens from `pos`, nesting delimiters; `closer` is the kind that ends
// this level (none at top level). On success `pos` stands after the closer.
// Nesting deeper than 1000 levels is invalid ("delimiters nest too deeply").
ParseResult<NodeList> check_delimiters(std::span<Token> tokens, size_t& pos, std::optional<TokenKind> closer);

Result<SyntaxNode> build_parenthesized(NodeList nodes, const SourceSpan& span);
Result<SyntaxNode> build_bracketed(NodeList nodes, const SourceSpan& span);
Result<std::vector<DfnBody>> build_dfn_bodies(NodeList nodes, const SourceSpan& span);
// A dfn's statements after which its ⍵ is read no more, and what the dfn
// reads of the frames around it.
void mark_argument_reads(DfnDefinition& def);
Result<SyntaxNode> check_exact_group(SyntaxNode node, const SourceSpan& span);
Result<std::vector<NodeList>> split_statements(NodeList nodes, bool semicolons_allowed);

// Run building: strands, words, assignments, pipelines, subscript placement.
Result<NodeList> build_run(NodeList nodes);
// The stages between Pipe nodes (n pipes give n + 1 stages, empty ones kept).
std::vector<NodeList> split_pipe_stages(NodeList nodes);

// Two nodes touch when the second starts at the byte where the first ends.
inline bool nodes_touch(const SyntaxNode& a, const SyntaxNode& b) noexcept { return b.span.start == a.span.end; }

}  // namespace kavrel
