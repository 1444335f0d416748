// Compact texts of tokens and syntax nodes for the syntax tests.
#pragma once

#include <string>

#include "array/array.hpp"
#include "number/text.hpp"
#include "syntax/parser.hpp"

namespace kavrel::testing_syntax {

// Scalars print through number_text, and a float gets a trailing f so that it cannot read the same
// as an integer of equal value. Arrays recurse item by item in ravel order; their dimensions are
// not printed, so a matrix and a vector of the same items give the same text.
inline std::string describe_item(const Item& it) {
  if (it.is_number()) {
    std::string s = number_text(it);
    if (it.is(Tag::Float)) s += "f";
    return s;
  }
  if (it.is(Tag::Char)) {
    std::string s = "'";
    append_utf8(s, it.as_char());
    return s + "'";
  }
  if (it.is(Tag::Array)) {
    size_t n = value_count(it);
    // An empty array must not count as text: with n at 0 the loop would leave the flag true and
    // the array would print as a pair of quotes. One item that is not a character ends the loop
    // and sends the whole array to the bracketed form.
    bool chars = n > 0;
    for (size_t i = 0; i < n && chars; ++i) chars = value_ravel_item(it, i).is(Tag::Char);
    if (chars) {
      std::string s = "\"";
      for (size_t i = 0; i < n; ++i) append_utf8(s, value_ravel_item(it, i).as_char());
      return s + "\"";
    }
    std::string s = "<";
    for (size_t i = 0; i < n; ++i) s += (i ? " " : "") + describe_item(value_ravel_item(it, i));
    // With no items to show, the fill item stands between the brackets, so empty arrays with
    // different fills stay distinguishable.
    if (n == 0) s += describe_item(fill_item(it));
    return s + ">";
  }
  return "?";
}

inline std::string describe_op(const OperatorForm& op) {
  switch (op.tag) {
    case OperatorForm::Tag::Power: return "^" + std::to_string(op.value);
    case OperatorForm::Tag::Transpose: return "ᵀ";
    case OperatorForm::Tag::Unique: return "ᵘ";
    default: return std::string(operator_metadata(op.code).glyph);
  }
}

// The letters L, O, N and S keep literals, operators, names and system names apart. The switch has
// no default, which lets a compiler warn about an unhandled kind; the return after it covers
// values outside the enum.
inline std::string describe_token(const Token& t) {
  switch (t.kind) {
    case TokenKind::Pipe: return "→";
    case TokenKind::OpenBrace: return "{";
    case TokenKind::CloseBrace: return "}";
    case TokenKind::Literal: return "L" + describe_item(t.literal);
    case TokenKind::Primitive: return std::string(primitive_metadata(t.primitive).glyph);
    case TokenKind::Operator: return "O" + describe_op(t.op);
    case TokenKind::Subscript: return "_" + std::to_string(t.subscript);
    case TokenKind::OpenParen: return "(";
    case TokenKind::CloseParen: return t.closed_exact ? ")ₓ" : ")";
    case TokenKind::OpenBracket: return "[";
    case TokenKind::CloseBracket: return t.closed_exact ? "]ₓ" : "]";
    case TokenKind::Separator: return "⋄";
    case TokenKind::Semicolon: return ";";
    case TokenKind::Name: return "N" + t.text;
    case TokenKind::SystemName: return "S" + t.text;
    case TokenKind::Assign: return "←";
    case TokenKind::Quad: return "⎕";
    case TokenKind::ErrorGuard: return "::";
    case TokenKind::Predicate: return "?";
  }
  return "?";
}

inline std::string describe_tokens(const std::vector<Token>& ts) {
  std::string s;
  for (const Token& t : ts) s += (s.empty() ? "" : " ") + describe_token(t);
  return s;
}

// Declared ahead because describe_node and describe_nodes call each other to walk nested groups.
std::string describe_nodes(const NodeList& nodes);

inline std::string describe_node(const SyntaxNode& n) {
  switch (n.kind) {
    case NodeKind::Literal: return "L" + describe_item(n.literal);
    case NodeKind::Primitive: return std::string(primitive_metadata(n.primitive).glyph);
    case NodeKind::Operator: return "O" + describe_op(n.op);
    // Both kinds of name give their bare text here, without the N or S that describe_token puts in
    // front.
    case NodeKind::Name:
    case NodeKind::SystemName: return n.text;
    case NodeKind::Assign: return "←";
    case NodeKind::Pipe: return "→";
    case NodeKind::Quad: return "⎕";
    case NodeKind::ErrorGuard: return "::";
    case NodeKind::Subscript: return "_" + std::to_string(n.subscript);
    case NodeKind::Group: return "(" + describe_nodes(n.nodes) + ")";
    case NodeKind::Word: return "W(" + describe_nodes(n.nodes) + ")";
    case NodeKind::Pair: return "Pair(" + describe_nodes(n.nodes) + ")";
    case NodeKind::Pipeline: {
      std::string s = "P(";
      for (size_t i = 0; i < n.items.size(); ++i) s += (i ? " | " : "") + describe_nodes(n.items[i]);
      return s + ")";
    }
    case NodeKind::Brackets: {
      std::string s = n.form == BracketForm::Items ? "[" : n.form == BracketForm::Cells ? "[C " : "[R ";
      if (n.keyed) s += "K ";
      for (size_t i = 0; i < n.items.size(); ++i) s += (i ? "; " : "") + describe_nodes(n.items[i]);
      return s + "]";
    }
    // Bodies are separated by " ;" and every statement is a kind letter with its nodes in
    // parentheses. Two bodies of one E statement each, with no operands, give "{0: E(x) ; E(y)}".
    case NodeKind::Dfn: {
      std::string s = "{" + std::to_string(n.dfn->operand_count) + ":";
      for (size_t b = 0; b < n.dfn->bodies.size(); ++b) {
        if (b) s += " ;";
        for (const DfnStatement& st : n.dfn->bodies[b]) {
          // Indexed by the numeric value of the statement kind, so the letters must stay in the
          // enum's order and a new kind needs its own letter, or the read runs past the table.
          static const char* K[] = {"E", "A", "C", "G"};
          s += " " + std::string(K[uint8_t(st.kind)]);
          if (st.kind == DfnStatementKind::Guarded) s += std::to_string(st.guard_index);
          s += "(" + describe_nodes(st.nodes) + ")";
        }
      }
      return s + "}";
    }
    default: return "<parser-only>";
  }
}

// An empty list gives an empty string, so an empty group prints as "()".
inline std::string describe_nodes(const NodeList& nodes) {
  std::string s;
  for (const SyntaxNode& n : nodes) s += (s.empty() ? "" : " ") + describe_node(n);
  return s;
}

inline std::string describe_program(const Program& p) {
  std::string s;
  for (size_t i = 0; i < p.size(); ++i) s += (i ? " ⋄ " : "") + describe_nodes(p[i]);
  return s;
}

}  // namespace kavrel::testing_syntax
