// Tokens: the tokenizer's output, the only view of characters the parser has.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "array/error.hpp"
#include "array/item.hpp"
#include "symbols/vocabulary.hpp"

namespace kavrel {

enum class TokenKind : uint8_t {
  Pipe = 0,
  OpenBrace = 1,
  CloseBrace = 2,
  Literal = 3,
  Primitive = 4,
  Operator = 5,
  Subscript = 6,
  OpenParen = 7,
  CloseParen = 8,
  OpenBracket = 9,
  CloseBracket = 10,
  Separator = 11,
  Semicolon = 12,
  Name = 13,
  SystemName = 14,
  Assign = 15,
  Quad = 16,
  ErrorGuard = 17,
  Predicate = 18,
};

// The form of an Operator token: a superscript power (its signed count in
// `value`), ᵀ, ᵘ, or a glyph operator (its code in `code`).
struct OperatorForm {
  enum class Tag : uint8_t { Power = 0, Transpose = 1, Unique = 2, Glyph = 3 };
  Tag tag = Tag::Glyph;
  OperatorCode code{};
  int64_t value = 0;
  bool is_superscript() const noexcept { return tag != Tag::Glyph; }
  friend bool operator==(const OperatorForm&, const OperatorForm&) = default;
};

struct Token {
  TokenKind kind = TokenKind::Separator;
  bool closed_exact = false;  // ) or ] directly followed by ₓ
  PrimitiveCode primitive{};  // Primitive
  OperatorForm op{};          // Operator
  int64_t subscript = 0;      // Subscript
  Item literal;               // Literal
  std::string text;           // Name, SystemName; a Literal's source text
  SourceSpan span;
};

struct TokenizeError {
  EvalError error;
  bool curable = false;  // more text could cure it (an unclosed string)
};

std::expected<std::vector<Token>, TokenizeError> tokenize(const Ref<SourceText>& source);

// The text of a parse that a poll told to stop (KernelPolling): the poll's
// own error takes its place (parse_source_polled).
inline constexpr std::string_view PARSE_STOPPED = "the parse stopped";

// ⍺ ⍵ ⍶ ⍹ ∇ ⍢
bool is_dfn_special_name(std::string_view text) noexcept;

// The literal-text normaliser: ᵣ → r, ₑ → e, ⱼ → J; everything else (ₓ too) kept.
std::string normalize_number_subscripts(std::string_view text);

// Character classes of the tokenizer, shared with inspection and the editor.
bool is_name_start(char32_t c) noexcept;
bool is_unicode_alphabetic(char32_t c) noexcept;
bool is_whitespace_char(char32_t c) noexcept;

}  // namespace kavrel
