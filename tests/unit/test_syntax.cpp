/*
 * Runs source texts through the tokenizer and the parser and compares the results with expected
 * strings, error messages and byte spans. The describe functions turn tokens and nodes into
 * compact text, calling each other down through nested groups, brackets and dfns, so a whole tree
 * fits in one table cell. Two small wrappers, one for tokens and one for trees, feed a text in and
 * render either the result or the error message. Tests on spans, reference counts and the marks
 * for ⍵ skip that rendering and read the tokens or the tree directly. The rest feed in deeply
 * nested and random texts, where the point is a proper error instead of a crash.
 */
#include <gtest/gtest.h>

#include "array/array.hpp"
#include "base/utf8.hpp"
#include "number/text.hpp"
#include "syntax/parser.hpp"
#include "syntax/source.hpp"

namespace kavrel {
namespace {

// Compact texts of tokens and nodes, so that cases read as tables.

inline std::string describe_item(const Item& it) {
  // A float gets a trailing f and other numbers keep the text they have, so a case can tell 3 (3f)
  // from 3ₓ. Exact groups and literal folding change just this, and without the suffix those cases
  // would pass either way.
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
    // An empty array starts as not all characters, so it falls through to the angle form instead
    // of printing as an empty pair of quotes.
    bool chars = n > 0;
    for (size_t i = 0; i < n && chars; ++i) chars = value_ravel_item(it, i).is(Tag::Char);
    if (chars) {
      std::string s = "\"";
      for (size_t i = 0; i < n; ++i) append_utf8(s, value_ravel_item(it, i).as_char());
      return s + "\"";
    }
    std::string s = "<";
    // Each element is described in turn, so nesting shows: "aa" "bb" reads <"aa" "bb">. The
    // elements come in ravel order and the shape is not printed.
    for (size_t i = 0; i < n; ++i) s += (i ? " " : "") + describe_item(value_ravel_item(it, i));
    // With no elements to print, the fill item stands in, which keeps the empty arrays apart: ""
    // reads <' '> and ⍬ reads <0f>.
    if (n == 0) s += describe_item(fill_item(it));
    return s + ">";
  }
  return "?";
}

// Power is the one operator here whose text carries a number, so f⁻¹ shows ^-1 and f² shows ^2.
// Operators without a case of their own take their glyph from the metadata table.
inline std::string describe_op(const OperatorForm& op) {
  switch (op.tag) {
    case OperatorForm::Tag::Power: return "^" + std::to_string(op.value);
    case OperatorForm::Tag::Transpose: return "ᵀ";
    case OperatorForm::Tag::Unique: return "ᵘ";
    default: return std::string(operator_metadata(op.code).glyph);
  }
}

// The letters L, O, N and S in front mark literals, operators, names and system names, so that a
// name and an operator with similar text cannot be confused. On a closer, ₓ shows that it ends an
// exact group; the opener carries no such mark.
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

// Declared ahead because describe_node and describe_nodes call each other: a group, word or
// bracket item is itself a list of nodes.
inline std::string describe_nodes(const NodeList& nodes);

// Names print bare here, without the N and S of the token texts. Word, Pair and Pipeline get a
// label instead, since they come from spacing and pipes and have no brackets of their own in the
// source to show them.
inline std::string describe_node(const SyntaxNode& n) {
  switch (n.kind) {
    case NodeKind::Literal: return "L" + describe_item(n.literal);
    case NodeKind::Primitive: return std::string(primitive_metadata(n.primitive).glyph);
    case NodeKind::Operator: return "O" + describe_op(n.op);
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
      // The separator depends on the index and not on whether s is empty, since s already holds
      // the opening text. An empty stage would therefore still show up between two bars.
      for (size_t i = 0; i < n.items.size(); ++i) s += (i ? " | " : "") + describe_nodes(n.items[i]);
      return s + ")";
    }
    case NodeKind::Brackets: {
      // The letter after [ tells the forms apart: none for plain items, C for cells and R for the
      // remaining form. So [1 2 ⋄ 3] reads [C [L1f; L2f]; L3f], while (1 2 ⋄ 3) reads [R [L1f;
      // L2f]; [L3f]]. K follows when the brackets are keyed.
      std::string s = n.form == BracketForm::Items ? "[" : n.form == BracketForm::Cells ? "[C " : "[R ";
      if (n.keyed) s += "K ";
      for (size_t i = 0; i < n.items.size(); ++i) s += (i ? "; " : "") + describe_nodes(n.items[i]);
      return s + "]";
    }
    case NodeKind::Dfn: {
      // The operand count comes first, then the bodies with " ;" between them. {⍵<0?-⍵;⍵} has no
      // operands and two bodies, which gives {0: C(⍵ < L0f) E(- ⍵) ; E(⍵)}.
      std::string s = "{" + std::to_string(n.dfn->operand_count) + ":";
      for (size_t b = 0; b < n.dfn->bodies.size(); ++b) {
        if (b) s += " ;";
        for (const DfnStatement& st : n.dfn->bodies[b]) {
          // The statement kind's numeric value indexes this table, so the letters must stay in the
          // order of DfnStatementKind, and a kind added there needs a letter here.
          static const char* K[] = {"E", "A", "C", "G"};
          s += " " + std::string(K[uint8_t(st.kind)]);
          // A guarded statement also shows its guard index. In {∞::42 ⋄ 1÷⍵} one node stands
          // before ::, and the text begins G1.
          if (st.kind == DfnStatementKind::Guarded) s += std::to_string(st.guard_index);
          s += "(" + describe_nodes(st.nodes) + ")";
        }
      }
      return s + "}";
    }
    // A node kind without a case prints this marker, so a tree that holds one cannot match any
    // expected text in the tables.
    default: return "<parser-only>";
  }
}

inline std::string describe_nodes(const NodeList& nodes) {
  std::string s;
  for (const SyntaxNode& n : nodes) s += (s.empty() ? "" : " ") + describe_node(n);
  return s;
}

inline std::string describe_program(const Program& p) {
  std::string s;
  // Statements are joined by ⋄ whatever separated them in the source, so "a ⍝ c\nb" reads a ⋄ b.
  for (size_t i = 0; i < p.size(); ++i) s += (i ? " ⋄ " : "") + describe_nodes(p[i]);
  return s;
}

// A failure comes back as text starting with ERR, so a table case that fails to tokenize reports
// its message in the comparison instead of reading a missing result. The error is nested because
// the outer one also carries the curable flag.
std::string toks(std::string_view text) {
  auto r = tokenize(source_new("<test>", text));
  if (!r) return "ERR " + r.error().error.message;
  return describe_tokens(*r);
}

// The parser returns an outcome with a status, so both an incomplete and an invalid text take the
// ERR path here.
std::string parsed(std::string_view text) {
  auto r = parse_source(source_new("<test>", text));
  if (!r.complete()) return "ERR " + r.error.message;
  return describe_program(r.program);
}

// Number forms stop where they no longer fit and the rest becomes new tokens. Only ¯ negates an
// exponent, so 1e-3 is 1, the name e, - and 3, while 1E¯3 is 0.001. A digit cannot join a name
// unless _ quotes it: x1 is x and 1, x_1 is one name. Carriage returns, alone or before a line
// feed, become line feeds, even inside strings.
TEST(Tokenizer, Tokens) {
  // A closer with ₓ turns the literals back to its opener exact, nested groups included, but marks
  // just itself: (1 (2))ₓ ends in ) and then )ₓ. ∞ stays a float there and raises no error. In [1
  // 2)ₓ the tokenizer pairs the unlike delimiters without complaint, and in 1)ₓ 2 there is no
  // opener, so the 1 stays a float. The digits of 99999999999999999999 survive whole, which a
  // double could not manage.
  struct Case {
    const char* text;
    const char* tokens;
  } cases[] = {
      {"", ""},
      {"1E¯3", "L0.001f"},
      {"2j¯3", "L2ⱼ¯3"},
      {"¯1r2", "L¯1ᵣ2"},
      {"¯∞", "L¯∞f"},
      {".5", "L0.5f"},
      {"1.5e2", "L150f"},
      {"1e-3", "L1f Ne - L3f"},
      {"5.", "L5f O."},
      {"5.x", "L5f O. Nx"},
      {"2e", "L2f Ne"},
      {"1r", "L1f Nr"},
      {"3ₓ", "L3ₓ"},
      {"1ₑ3", "L1000f"},
      {"2ᵣ3", "L2ᵣ3"},
      {"x1", "Nx L1f"},
      {"T.a1", "NT O. Na1"},
      {"x_1", "Nx_1"},
      {"a_+", "Na_+"},
      {"(_)", "( N_ )"},
      {"_x", "N_x"},
      {"∆a⍙b", "N∆a⍙b"},
      {"'''", "L'''"},
      {"'a'", "L'a'"},
      {"\"\"", "L<' '>"},
      {"\"a\"", "L\"a\""},
      {"\"say \"\"hi\"\"\"", "L\"say \"hi\"\""},
      {"\"a\r\nb\rc\"", "L\"a\nb\nc\""},
      {"$t $f", "L$t L$f"},
      {"$e", "N$e"},
      {"$a", "L\"ABCDEFGHIJKLMNOPQRSTUVWXYZ\""},
      {"f⁻¹", "Nf O^-1"},
      {"f²", "Nf O^2"},
      {"v₂", "Nv _2"},
      {"v₋₁₂", "Nv _-12"},
      {"⍬", "L<0f>"},
      {"⍬ₓ", "L<0ₓ>"},
      {"•show 1", "S•show L1f"},
      {"⍺⍵∇", "N⍺ N⍵ N∇"},
      {"a::b", "Na :: Nb"},
      {"a:b", "Na : Nb"},
      {"x←1 → f", "Nx ← L1f → Nf"},
      {"+/⌿\\⍀", "+ O/ O⌿ O\\ O⍀"},
      {"πx", "π Nx"},
      {"○1", "○ L1f"},
      {"fᵀ gᵘ", "Nf Oᵀ Ng Oᵘ"},
      {"a ⍝ note\nb", "Na ⋄ Nb"},
      {"#!/usr/bin/kvr\n1", "L1f"},
      // line feeds: dropped at the start, after ( [ { ; ⋄ ?, before ) ] } ; ⋄ ?, collapsed, trailing
      {"\n\na\n\n\nb\n\n", "Na ⋄ Nb"},
      {"(\na\n)", "( Na )"},
      {"[1\n2]", "[ L1f ⋄ L2f ]"},
      {"a\n;b", "Na ; Nb"},
      {"a?\nb", "Na ? Nb"},
      {"a⋄\nb", "Na ⋄ Nb"},
      {"a\r\nb", "Na ⋄ Nb"},
      {"{\n}", "{ }"},
      // exact groups
      {"(1 2.0)ₓ", "( L1ₓ L2ₓ )ₓ"},
      {"(1r2)ₓ", "( L1ᵣ2 )ₓ"},
      {"[⍬]ₓ", "[ L<0ₓ> ]ₓ"},
      {"($t)ₓ", "( L$t )ₓ"},
      {"(1 (2))ₓ", "( L1ₓ ( L2ₓ ) )ₓ"},
      {"(1e20)ₓ", "( L100000000000000000000ₓ )ₓ"},
      {"(99999999999999999999)ₓ", "( L99999999999999999999ₓ )ₓ"},
      {"(∞)ₓ", "( L∞f )ₓ"},
      {"[1 2)ₓ", "[ L1ₓ L2ₓ )ₓ"},
      {"1)ₓ 2", "L1f )ₓ L2f"},
  };
  for (const Case& c : cases) EXPECT_EQ(toks(c.text), c.tokens) << c.text;
}

// Spans are half-open and count UTF-8 bytes: in 1ₑ-3 the ₑ takes three bytes, so the error covers
// 0 to 4. An invalid byte is shown as a three-byte replacement character in the message, yet its
// span is the one byte in the source.
TEST(Tokenizer, ErrorsWithSpans) {
  const std::string invalid_number =
      "invalid numeric literal (real values, finite complex components or integer components with ₓ and r required)";
  // The curable flag is set for the unclosed string alone, which further lines could still close;
  // a character literal may not run over a line end. The subscript that is too large is
  // 9223372036854775808, one more than a signed 64-bit integer holds: 19 digits of three bytes
  // after the v end at 58.
  struct Case {
    std::string text;
    std::string message;
    uint64_t start, end;
    bool curable;
  } cases[] = {
      {"¯", "expected digits in numeric literal", 0, 2, false},
      {"1ₑ-3", "expected exponent digits (use ¯ for a negative exponent)", 0, 4, false},
      {"1e¯", "expected exponent digits (use ¯ for a negative exponent)", 0, 4, false},
      {"1j2ₓ", "invalid complex numeric literal", 0, 6, false},
      {"1j2.", "invalid complex numeric literal", 0, 4, false},
      {"1ᵣx", "expected integer denominator", 0, 4, false},
      {"3ₓ5", "invalid exact numeric literal", 0, 5, false},
      {"1r2.", "invalid exact numeric literal", 0, 4, false},
      {"1.5ₓ", invalid_number, 0, 6, false},
      {"a_", "_ quotes the next character into a name, and there is none", 1, 2, false},
      {"a_ b", "_ quotes the next character into a name, and there is none", 1, 2, false},
      {"$true", "$ and one letter is a constant ($t, $f, $n, $a or $d) or a handler's error ($e)", 0, 2, false},
      {"$x", "$ and one letter is a constant ($t, $f, $n, $a or $d) or a handler's error ($e)", 0, 2, false},
      {"$", "$ and one letter is a constant ($t, $f, $n, $a or $d) or a handler's error ($e)", 0, 1, false},
      {"'a", "unclosed character literal", 0, 2, false},
      {"'", "unclosed character literal", 0, 1, false},
      {"'\n'", "unclosed character literal", 0, 1, false},
      {"'ab'", "a character literal holds one character (strings use double quotes)", 0, 3, false},
      {"1 \"ab\ncd", "unclosed string", 2, 8, true},
      {"⁻", "⁻ needs a superscript digit after it", 0, 3, false},
      {"x₋", "₋ needs a subscript digit after it", 1, 4, false},
      {"f⁹⁹⁹⁹⁹⁹⁹⁹⁹⁹⁹⁹⁹⁹⁹⁹⁹⁹⁹", "superscript is too large", 1, 58, false},
      {"v₉₂₂₃₃₇₂₀₃₆₈₅₄₇₇₅₈₀₈", "subscript is too large", 1, 58, false},
      {"x⍛y", "⍛ is retired: use ↣ or ↢ to bind or preprocess, and ∘ for Atop", 1, 4, false},
      {"1 • 2", "• is not supported yet", 2, 5, false},
      {"a€", "€ is not supported yet", 1, 4, false},
      {"(1.5)ₓ", "ₓ marks whole numbers exact", 1, 4, false},
      {"(1j2)ₓ", "ₓ marks whole numbers exact", 1, 4, false},
      {"\xff", "\xEF\xBF\xBD is not supported yet", 0, 1, false},
  };
  for (const Case& c : cases) {
    auto r = tokenize(source_new("<test>", c.text));
    // This has to stop the test, as the lines below read an error that a successful result does
    // not have.
    ASSERT_FALSE(r.has_value()) << c.text;
    const EvalError& e = r.error().error;
    EXPECT_EQ(e.kind, ErrorCode::Syntax) << c.text;
    EXPECT_EQ(e.message, c.message) << c.text;
    EXPECT_EQ(e.span.start, c.start) << c.text;
    EXPECT_EQ(e.span.end, c.end) << c.text;
    EXPECT_EQ(r.error().curable, c.curable) << c.text;
  }
}

// A token's span points at the very source object that was passed in, not at an equal copy, hence
// the comparison of pointers. ⍳ is three bytes long, so it spans 2 to 5 and the 5 after it starts
// at 5.
TEST(Tokenizer, SpansAreByteOffsetsIntoOneSource) {
  auto src = source_new("<test>", "1+⍳5");
  auto r = tokenize(src);
  ASSERT_TRUE(r.has_value());
  ASSERT_EQ(r->size(), 4u);
  const uint64_t expect[4][2] = {{0, 1}, {1, 2}, {2, 5}, {5, 6}};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ((*r)[i].span.start, expect[i][0]);
    EXPECT_EQ((*r)[i].span.end, expect[i][1]);
    EXPECT_EQ((*r)[i].span.source.get(), src.get());
  }
  auto ex = tokenize(source_new("<test>", "(1 2)ₓ"));
  ASSERT_TRUE(ex.has_value());
  EXPECT_EQ(ex->back().span.end, 8u);  // the closer's span takes in the ₓ
  auto sep = tokenize(source_new("<test>", "a\n\nb"));
  ASSERT_TRUE(sep.has_value());
  EXPECT_EQ((*sep)[1].span.start, 2u);  // the last of the repeated line feeds
}

// π, ₓ and ᵀ count as letters in Unicode but have their own meaning in the language, so they may
// not start a name. Were they let in, πx would become one name instead of a primitive and a name.
// The zero-width space is not whitespace in Unicode either, unlike U+3000 and U+0085.
TEST(Tokenizer, CharacterClasses) {
  EXPECT_TRUE(is_name_start(U'a'));
  EXPECT_TRUE(is_name_start(U'é'));
  EXPECT_TRUE(is_name_start(U'Ω'));
  EXPECT_TRUE(is_name_start(U'\u0903'));  // a combining vowel sign, Alphabetic but not a letter
  EXPECT_FALSE(is_name_start(U'π'));
  EXPECT_FALSE(is_name_start(U'ₓ'));
  EXPECT_FALSE(is_name_start(U'ᵀ'));
  EXPECT_FALSE(is_name_start(U'5'));
  EXPECT_FALSE(is_name_start(U'⍳'));
  EXPECT_TRUE(is_whitespace_char(U'\u3000'));
  EXPECT_TRUE(is_whitespace_char(U'\u0085'));
  EXPECT_FALSE(is_whitespace_char(U'\u200B'));
  EXPECT_TRUE(is_dfn_special_name("⍹"));
  EXPECT_FALSE(is_dfn_special_name("⍺⍺"));
  // The subscript letters become plain ones, with ⱼ turning into a capital J, while ₓ is kept as
  // it is.
  EXPECT_EQ(normalize_number_subscripts("1ₑ3ⱼ2ᵣ5ₓ"), "1e3J2r5ₓ");
}

// Spacing shapes the tree: +/⍳5 is one flat run, but the space in +/ ⍳5 makes two words.
// Neighbouring literals join into one vector. A superscript right after a number is folded before
// that, so 1 2² is the vector 1 4, while 2 ² keeps the operator. Exact folding goes beyond 64
// bits: 2ₓ⁶⁴ is 18446744073709551616.
TEST(Parser, Trees) {
  // A trailing ⋄ matters: [1 2] has two items, but [1 2 ⋄] is one cell. Line feeds just inside the
  // brackets do not count as separators. An operand count belongs to the dfn that names ⍶ or ⍹
  // directly, so in {{⍶}⍵} the outer dfn has 0 and the inner one 1.
  struct Case {
    const char* text;
    const char* tree;
  } cases[] = {
      {"", ""},
      {"\n⋄⋄\n", ""},
      {"1 2 3", "L<1f 2f 3f>"},
      {"1 2(3)", "L<1f 2f> (L3f)"},
      {"'a''b'", "L'a' L'b'"},
      {"'a' 'b'", "L\"ab\""},
      {"\"aa\" \"bb\"", "L<\"aa\" \"bb\">"},
      {"2²", "L4f"},
      {"2ₓ⁶⁴", "L18446744073709551616ₓ"},
      {"2ₓ⁻¹", "L1ᵣ2"},
      {"2 ²", "L2f O^2"},
      {"2ᵀ", "L2f"},
      {"2ᵘ", "L2f Oᵘ"},
      {"'a'²", "L'a' O^2"},
      {"1 2²", "L<1f 4f>"},
      {"x←3", "x ← L3f"},
      {"a f x←3", "a f W(x ← L3f)"},
      {"x+←3", "x + ← L3f"},
      {"a←b←1 2", "a ← b ← L<1f 2f>"},
      {"[a b]←1 2", "[a; b] ← L<1f 2f>"},
      {"+/⍳5", "+ O/ ⍳ L5f"},
      {"+/ ⍳5", "W(+ O/) W(⍳ L5f)"},
      {"total←⍳4 → +/", "total ← P(⍳ L4f | + O/)"},
      {"3 → (x←2)", "P(L3f | (x ← L2f))"},
      {"1 → f → g h", "P(L1f | f | g h)"},
      {"v₂", "v _2"},
      {"v ₂", "v _2"},
      {"⎕←1", "⎕ ← L1f"},
      {"•show ⎕", "•show ⎕"},
      {"f⁻¹ x", "W(f O^-1) x"},
      {"a ⍝ c\nb", "a ⋄ b"},
      // brackets and parentheses
      {"[]", "[]"},
      {"[]ₓ", "L<0ₓ>"},
      {"[1 2 3]ₓ", "[L1ₓ; L2ₓ; L3ₓ]"},
      {"(1 2)ₓ", "(L<1ₓ 2ₓ>)"},
      {"[a;b c]", "[a; b c]"},
      {"[a b+c]", "[a; b + c]"},
      {"[1 2 ⋄ 3]", "[C [L1f; L2f]; L3f]"},
      {"[1 2 ⋄]", "[C [L1f; L2f]]"},
      {"[42 ⋄]", "[C L42f]"},
      {"(1 2 ⋄ 3)", "[R [L1f; L2f]; [L3f]]"},
      {"(1 2 ⋄)", "[R [L1f; L2f]]"},
      {"[1\n2]", "[C L1f; L2f]"},
      {"[\n1 2\n]", "[L1f; L2f]"},
      {"(x)", "(x)"},
      {"[\"a\":1 2]", "[K L\"a\" : L1f; L2f]"},
      {"[k:x]", "[K k : x]"},
      {"[:x]", "[: x]"},
      {"[+:x]", "[+ : x]"},
      // dfns
      {"{}", "{0:}"},
      {"{⍶ ⍵}", "{1: E(⍶ ⍵)}"},
      {"{⍺ ⍹ ⍵}", "{2: E(⍺ ⍹ ⍵)}"},
      {"{{⍶}⍵}", "{0: E({1: E(⍶)} ⍵)}"},
      {"{(⍶) ⍵}", "{1: E((⍶) ⍵)}"},
      {"{⍺←2 ⋄ ⍺×⍵}", "{0: A(⍺ ← L2f) E(⍺ × ⍵)}"},
      {"{⍵<0?-⍵;⍵}", "{0: C(⍵ < L0f) E(- ⍵) ; E(⍵)}"},
      {"{∞::42 ⋄ 1÷⍵}", "{0: G1(L∞f :: L42f) E(L1f ÷ ⍵)}"},
      {"{\"DOMAIN\"::0 → f ⋄ ⍵}", "{0: G1(L\"DOMAIN\" :: P(L0f | f)) E(⍵)}"},
      {"{\n⍵\n}", "{0: E(⍵)}"},
  };
  for (const Case& c : cases) EXPECT_EQ(parsed(c.text), c.tree) << c.text;
}

// Incomplete means that more text could still finish the input, as with an open bracket or string;
// an unclosed character literal is Invalid. For open delimiters the error points at the innermost
// one, so {1+(2 reports the parenthesis at 3 to 4.
TEST(Parser, Errors) {
  using S = ParseOutcome::Status;
  // The zeros and empty message in the Complete rows are placeholders that are not compared. Those
  // rows show texts that parse although they resemble failures: 0ₓ⁻¹ goes through, whereas 2ₓ with
  // an exponent of eleven nines is refused, with a span of 1 + 3 + 33 = 37 bytes.
  struct Case {
    const char* text;
    S status;
    const char* message;
    uint64_t start, end;
  } cases[] = {
      {"(1 2", S::Incomplete, "unclosed delimiter", 0, 1},
      {"{1+(2", S::Incomplete, "unclosed delimiter", 3, 4},
      {"x←\"abc", S::Incomplete, "unclosed string", 4, 8},
      {"'a", S::Invalid, "unclosed character literal", 0, 2},
      {"1 2)", S::Invalid, "mismatched closing delimiter", 3, 4},
      {"(1 2]", S::Invalid, "mismatched closing delimiter", 4, 5},
      {"∞::0", S::Invalid, "error guards belong to dfns", 3, 5},
      {"{(∞::0)}", S::Invalid, "error guards belong to dfns", 5, 7},
      {"a;b", S::Invalid, "; separates items in brackets and bodies in braces, and nowhere else", 1, 2},
      {"(a;b)", S::Invalid, "; separates items in brackets and bodies in braces, and nowhere else", 2, 3},
      {"a?b", S::Invalid, "? ends a predicate, which belongs in a dfn", 1, 2},
      {"[a?b]", S::Invalid, "? ends a predicate, which belongs in a dfn", 2, 3},
      {"(a?b)", S::Invalid, "? ends a predicate, which belongs in a dfn", 2, 3},
      {"{a⋄(b?c)}", S::Invalid, "? ends a predicate, which belongs in a dfn", 7, 8},
      {"[a;]", S::Invalid, "a trailing ; leaves an empty item: [x] is already a one-item vector", 0, 4},
      {"[;a]", S::Invalid, "empty item between semicolons", 0, 4},
      {"[a;;b]", S::Invalid, "empty item between semicolons", 0, 6},
      {"[1;2 ⋄ 3]", S::Invalid, "; and ⋄ cannot both separate items in one pair of brackets", 0, 11},
      {"[⋄ 1]", S::Invalid, "empty row between diamonds", 0, 7},
      {"(⋄)", S::Invalid, "empty row between diamonds", 0, 5},
      {"()", S::Invalid, "empty grouping is not a value", 0, 2},
      {"(\n)", S::Invalid, "empty grouping is not a value", 0, 3},
      {"[x]ₓ", S::Invalid, "ₓ needs every item to be a literal", 1, 2},
      {"(1 (+))ₓ", S::Invalid, "ₓ needs every item to be a literal", 4, 5},
      {"{⍵;⍵}", S::Invalid, "a body without a predicate always returns, so the bodies after it never run", 4, 5},
      {"{⍵<0?-⍵;}", S::Invalid, "empty dfn body", 0, 13},
      {"{;⍵}", S::Invalid, "empty dfn body", 1, 2},
      {"{?⍵}", S::Invalid, "a predicate needs a condition before ?", 1, 2},
      {"{::0}", S::Invalid, "error guard needs error numbers", 1, 3},
      {"{a::b::c}", S::Invalid, "a statement can contain only one error guard", 5, 7},
      {"{∞::0?1}", S::Invalid, "a predicate must be an expression", 7, 8},
      {"{⍺←1?1}", S::Invalid, "a predicate must be an expression", 8, 9},
      {"1 2 'a' (1 2)", S::Complete, "", 0, 0},
      {"1 → → 2", S::Invalid, "pipe needs an expression on each side", 2, 5},
      {"→ 2", S::Invalid, "pipe needs an expression on each side", 0, 3},
      {"2 →", S::Invalid, "pipe needs an expression on each side", 2, 5},
      {"3 → x←2", S::Invalid, "parenthesize assignment inside a pipe stage", 2, 5},
      {"₂v", S::Invalid, "a subscript selects from the item just before it, or after a space from the run before it", 0, 3},
      {"(₂)", S::Invalid, "a subscript selects from the item just before it, or after a space from the run before it", 1, 4},
      {"f ₂v", S::Invalid, "a subscript selects from the item just before it, or after a space from the run before it", 2, 5},
      {"0ₓ⁻¹", S::Complete, "", 0, 0},
      {"2ₓ⁹⁹⁹⁹⁹⁹⁹⁹⁹⁹⁹", S::Invalid, "exact exponent is too large", 0, 37},
      {"1.5e2 ⍳ 3 ⍛", S::Invalid, "⍛ is retired: use ↣ or ↢ to bind or preprocess, and ∘ for Atop", 12, 15},
  };
  for (const Case& c : cases) {
    auto r = parse_source(source_new("<test>", c.text));
    EXPECT_EQ(r.status, c.status) << c.text;
    if (c.status == S::Complete) continue;
    EXPECT_EQ(r.error.message, c.message) << c.text;
    EXPECT_EQ(r.error.span.start, c.start) << c.text;
    EXPECT_EQ(r.error.span.end, c.end) << c.text;
    // The oversized exact exponent is a Domain error, since its syntax is fine and its value is
    // not; the other failing rows are Syntax errors. The row is recognised by the start of its
    // message, so rewording that message means changing this prefix too.
    bool domain = std::string_view(c.message).starts_with("exact exponent");
    EXPECT_EQ(r.error.kind, domain ? ErrorCode::Domain : ErrorCode::Syntax) << c.text;
  }
}

// The word x←3 starts at byte 4 and holds x, the three bytes of ← and the 3, so it ends at 9.
// Nodes inside the word point to the same source object as the tree around it.
TEST(Parser, TreesKeepSpansAndShareTheSource) {
  auto src = source_new("<test>", "a f x←3");
  auto r = parse_source(src);
  ASSERT_TRUE(r.complete());
  const NodeList& st = r.program.at(0);
  ASSERT_EQ(st.size(), 3u);
  EXPECT_EQ(st[2].kind, NodeKind::Word);
  EXPECT_EQ(st[2].span.start, 4u);
  EXPECT_EQ(st[2].span.end, 9u);
  EXPECT_EQ(st[2].nodes[2].span.source.get(), src.get());
  {
    // The copy lives in its own block because its spans hold the source as well; it has to be gone
    // before the reference count is checked below.
    SyntaxNode copy = st[2];  // deep copy
    EXPECT_EQ(copy.nodes.size(), 3u);
    EXPECT_EQ(copy.nodes[0].span.source.get(), src.get());
  }
  // Clearing the outcome releases the spans of the whole tree, so just src is left holding the
  // source. The reference st pointed into that tree and must not be used from here on.
  r = ParseOutcome{};
  EXPECT_EQ(src->refs.load(), 1u);  // nothing of the parse keeps the source
  // A source is not used up by parsing: the same object parses again with the same success.
  auto bad = parse_source(src);
  EXPECT_TRUE(bad.complete());
  auto failing = parse_source(source_new("<test>", "{(1 2]}"));
  EXPECT_EQ(failing.error.span.source->refs.load(), 1u);  // the error alone holds its source
}

TEST(Parser, DeepNestingIsAnErrorNotACrash) {
  // A depth of 1000 has to parse, and 200000 has to give the nesting error without overflowing the
  // stack. The limit itself is not pinned down, so it may move between the two.
  std::string ok = std::string(1000, '(') + "1" + std::string(1000, ')');
  EXPECT_TRUE(parse_source(source_new("<test>", ok)).complete());
  std::string deep = std::string(200000, '(') + "1" + std::string(200000, ')');
  auto r = parse_source(source_new("<test>", deep));
  EXPECT_EQ(r.status, ParseOutcome::Status::Invalid);
  EXPECT_EQ(r.error.message, "delimiters nest too deeply");
  // Unclosed brackets would normally make the text Incomplete, but here the nesting error comes
  // first: no further input could repair it.
  std::string open_only(200000, '[');
  EXPECT_EQ(parse_source(source_new("<test>", open_only)).status, ParseOutcome::Status::Invalid);
}

TEST(Parser, RandomTextsNeverFault) {
  // Pieces chosen to meet every rule of the tokenizer and the parser.
  const char* pieces[] = {"(", ")", "[", "]", "{", "}", ")ₓ", "]ₓ", ";", "⋄", "\n", "?", "::", ":", "←", "→", "⍺",
                          "⍵", "⍶", "⍹", "1", "¯", "2.5", "e", "j", "r", "ₓ", "ᵀ", "ᵘ", "²", "⁻", "₂", "₋", "x",
                          "_", " ", "'", "\"", "$t", "$", "⍬", "⍝", "•", "+", "/", ".", "∞", "⎕", "π", "\xff"};
  // The seed is fixed, so each run builds the same texts and a failure can be repeated. The
  // multiplication wraps on purpose, which is well defined for unsigned integers. The shift drops
  // the low bits, which repeat after short periods in a generator of this kind.
  uint64_t seed = 12345;
  auto next = [&] {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return seed >> 33;
  };
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    // Between 0 and 11 pieces, so the empty text occurs as well.
    size_t n = next() % 12;
    for (size_t i = 0; i < n; ++i) text += pieces[next() % std::size(pieces)];
    ParseOutcome r;
    ASSERT_NO_THROW(r = parse_source(source_new("<fuzz>", text))) << text;
    if (!r.complete()) {
      // Whatever the text, an error must carry a message and a span that lies within it; a caller
      // that cuts the span out of the source would otherwise read past the end.
      EXPECT_LE(r.error.span.start, r.error.span.end) << text;
      EXPECT_LE(r.error.span.end, text.size()) << text;
      EXPECT_FALSE(r.error.message.empty()) << text;
    }
  }
}

// What the frame checks before it lets ⍵ go after a dfn's first statement:
// the bases of key paths first (each to hold an array), then the names read,
// a key only where its base may be rebound after; "-" where ⍵ is kept.
TEST(Parser, ArgumentLetGoVetsNamesButNotKeys) {
  // The expected text lists the bases, a bar, then the names. In r.a.b+x the base r comes first
  // and x follows, giving r|x. Once r may be rebound, as in r←⊢, it is no longer listed as a base
  // and its key is listed too: |r i.
  struct Case {
    const char* text;
    const char* vets;
  } cases[] = {
      {"{r←⍵ ⋄ [\"i\":r.i+1 \"s\":r.s+r.i]}", "r|"},
      {"{r←⍵ ⋄ r.a.b+x}", "r|x"},
      {"{r←⍵ ⋄ [\"a\":1].a+(1 2).b+[1 2].c}", "|b"},
      {"{r←⍵ ⋄ r←⊢ ⋄ r.i 1}", "|r i"},
      {"{r←⍵ ⋄ r.i 1 ⋄ [r]←⊂⊢}", "|r i"},
      {"{r←⍵ ⋄ r.i+←1 ⋄ r f←r.i ⋄ (r)}", "r|f"},
      {"{r←⍵ ⋄ r.i ⋄ (r)←⊢}", "|r i"},
      {"{r←⍵ ⋄ i+r.i}", "r|i"},
      {"{r←⍵ ⋄ ⍺.i+(r).j+r₀.k}", "|⍺ i j r k"},
      {"{r←⍵ ⋄ +.i r}", "|r i"},
      {"{r←⍵ ⋄ {⍵.i} r.j}", "r|i"},
      {"{r←⍵ ⋄ r.i+⍵}", "-"},
  };
  for (const Case& c : cases) {
    auto r = parse_source(source_new("<test>", c.text));
    ASSERT_TRUE(r.complete()) << c.text;
    // The chain goes from the first statement of the program to its first node, the dfn, and on to
    // the first statement of its first body. The at calls throw if the tree has another shape.
    const DfnStatement& st = r.program.at(0).at(0).dfn->bodies.at(0).at(0);
    std::string got = "-";
    if (st.omega_read_last) {
      got.clear();
      // The bar takes the place of the space at the index where the bases end. With r and x and
      // one base, that gives r and then |x. If no name follows the bases, the loop never reaches
      // that index and the line after it adds the bar.
      for (size_t i = 0; i < st.vets.size(); ++i)
        got += (i == st.vet_bases ? "|" : i ? " " : "") + st.vets[i];
      if (st.vet_bases == st.vets.size()) got += "|";
    }
    EXPECT_EQ(got, c.vets) << c.text;
  }
}

// The last read of ⍵ in a dfn's statement: the first from the left, where
// nothing in the run may read ⍵ after it; its byte offset, or -1 for none.
TEST(Parser, LastReadOfOmegaIsMarkedWhereNothingAfterMayReadIt) {
  // Evaluation runs from right to left, so the leftmost ⍵ is read last: {⍵,≢⍵} marks the one at
  // byte 1. With a second body, the ⍵ in the condition cannot be the last read, so {⍵=0 ? 1 ; ⍵}
  // marks byte 13. A dfn that ends by piping ⍵ on, or keeps it in a name, has no mark.
  const std::pair<const char*, int> cases[] = {
      {"{⍵,≢⍵}", 1},          {"{(≢⍵),⍨ ⍵}", 5},        {"{⍵ ,{≢⍵}⍵}", 1},     {"{⍺,⍵,∇ ⍵-1}", 5},
      {"{⍵[0]+⍵.i}", 1},      {"{2 (⍵ + 1) [⍵]}", 4},  {"{⍵,f ⍵}", -1},        {"{[⍵ ⋄ 1],⍵}", -1},
      {"{⍵.(i),⍵}", -1},      {"{⍵,⍎\"⍵\"}", -1},     {"{x←⍵,1 ⋄ x}", -1},    {"{⍵ → ⊢}", -1},
      {"{•show ⍵}", -1},      {"{⍵=0 ? 1 ; ⍵}", 13},  {"{⍵.a.b+⍵}", 1},      {"{(+.f ⍵),⍵}", -1},
      {"{[\"a\":⍵].a.b,⍵}", -1}, {"{(({⍎}0) \"≢⍵\"),⍵}", -1}, {"{((∇ 0) 1),⍵}", -1},
      {"{(⍵.f 1),⍵}", -1},     {"{+⍣({⍵}0)⊢⍵}", -1},     {"{⍵,(∇ ⍵)}", 1},      {"{(≢⍵ ⍵),(⍵+1)}", 5},
  };
  for (const auto& [text, at] : cases) {
    auto r = parse_source(source_new("<test>", text));
    ASSERT_TRUE(r.complete()) << text;
    int got = -1;
    std::vector<const NodeList*> todo;
    for (const DfnBody& body : r.program.at(0).at(0).dfn->bodies)
      for (const DfnStatement& st : body) todo.push_back(&st.nodes);
    // The walk visits child nodes and bracket or pipe items of all bodies, but does not enter
    // nested dfns, whose ⍵ is another argument. The order of visits does not matter as long as one
    // node at most is marked.
    while (!todo.empty()) {
      const NodeList& list = *todo.back();
      todo.pop_back();
      for (const SyntaxNode& n : list) {
        if (n.takes) got = int(n.span.start);
        todo.push_back(&n.nodes);
        for (const NodeList& item : n.items) todo.push_back(&item);
      }
    }
    EXPECT_EQ(got, at) << text;
  }
}

// Two pipes always split into three stages, even with nothing before the first or after the last,
// and the pipe nodes themselves are left out. Dropping empty stages would make → f → look the same
// as f alone.
TEST(Parser, SplitPipeStagesKeepsEmptyStages) {
  NodeList nodes(3);
  nodes[0].kind = NodeKind::Pipe;
  nodes[1].kind = NodeKind::Name;
  nodes[2].kind = NodeKind::Pipe;
  auto stages = split_pipe_stages(nodes);
  ASSERT_EQ(stages.size(), 3u);
  EXPECT_TRUE(stages[0].empty());
  EXPECT_EQ(stages[1].size(), 1u);
  EXPECT_TRUE(stages[2].empty());
}

}  // namespace
}  // namespace kavrel
