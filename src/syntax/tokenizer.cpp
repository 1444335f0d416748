/*
 * Scans a source text from left to right into tokens, then walks the finished list once more for
 * groups closed with ₓ. The main loop looks at the character at the current position and picks a
 * rule; the rule moves the position past what it read and adds its token, or returns a failure
 * that ends the scan. Newlines are held back until the next token shows whether they separate
 * anything. Literals keep their source text next to their value, because the second pass may read
 * them again. The character classes at the end decide where names start and stop.
 */
#include <algorithm>
#include <cmath>

#include "array/array.hpp"
#include "array/storage.hpp"
#include "base/utf8.hpp"
#include "execution/control.hpp"
#include "number/convert.hpp"
#include "number/float_bounds.hpp"
#include "number/rational.hpp"
#include "number/text.hpp"
#include "symbols/enums.hpp"
#include "syntax/token.hpp"

namespace kavrel {

namespace {

// Both ends are inclusive. The look-up in is_unicode_alphabetic is a binary search, so the table
// must stay sorted by first and its ranges must not overlap.
struct Range {
  char32_t first, last;
};
constexpr Range ALPHABETIC[] = {
#include "syntax/alphabetic.inc"
};

// Stands for bytes that do not decode. A real U+FFFD in the text looks the same to the rules.
constexpr char32_t INVALID_CHAR = 0xFFFD;
// Lies above the last Unicode code point, 0x10FFFF, so no character can be mistaken for the end of
// the text.
constexpr char32_t NO_CHAR = 0xFFFFFFFF;

// Letters that belong to numbers and superscripts. is_name_start refuses them, so xᵀ reads as the
// name x followed by an operator.
bool is_marker_letter(char32_t c) {
  return c == U'ₑ' || c == U'ₓ' || c == U'ⱼ' || c == U'ᵀ' || c == U'ᵘ' || c == U'ᵣ';
}
bool is_digit(char32_t c) { return c >= '0' && c <= '9'; }

// Returns -1 for anything else. ¹, ² and ³ have code points apart from the other superscript
// digits and need their own cases, while ⁴ to ⁹ are adjacent: ⁷ is 3 past ⁴, giving 7.
int superscript_digit(char32_t c) {
  switch (c) {
    case U'⁰': return 0;
    case U'¹': return 1;
    case U'²': return 2;
    case U'³': return 3;
    default: return c >= U'⁴' && c <= U'⁹' ? int(c - U'⁴') + 4 : -1;
  }
}
int subscript_digit(char32_t c) { return c >= U'₀' && c <= U'₉' ? int(c - U'₀') : -1; }

std::string char_text(char32_t c) {
  std::string s;
  append_utf8(s, c);
  return s;
}

// The result has one axis even for a single character, so "a" is a vector of length 1 while 'a' is
// a character.
Item char_vector(std::u32string_view chars) {
  Buf<char32_t> buf(chars.size());
  for (char32_t c : chars) {
    buf.grow(1);
    buf[buf.size() - 1] = c;
  }
  // Read before buf is moved into the storage.
  uint64_t n = buf.size();
  return array_item_new(Dims{n}, Storage::characters(std::move(buf)));
}

// With no elements to tell, exactness is carried by the item handed over: integer 0 for ⍬ₓ, real
// 0.0 for ⍬.
Item empty_vector(bool exact) {
  auto r = array_empty(Dims{0}, exact ? Item::integer(0) : Item::real(0.0), false);
  KV_CHECK(r.has_value(), "empty vector construction failed");
  return std::move(*r);
}

// After these kinds a newline separates nothing. Together with the next function it lets a brace,
// a newline, a, a newline and a closing brace give just three tokens.
bool kind_drops_following_lf(TokenKind k) {
  return k == TokenKind::OpenBrace || k == TokenKind::OpenParen || k == TokenKind::OpenBracket ||
         k == TokenKind::Separator || k == TokenKind::Semicolon || k == TokenKind::Predicate;
}
bool kind_drops_preceding_lf(TokenKind k) {
  return k == TokenKind::CloseBrace || k == TokenKind::CloseParen || k == TokenKind::CloseBracket ||
         k == TokenKind::Separator || k == TokenKind::Semicolon || k == TokenKind::Predicate;
}

// Rules return an optional Fail, so an empty result means success and a filled one ends the scan.
struct Fail {
  TokenizeError e;
};

// Good for one run, which moves the token list out. src_ keeps the text alive that s_ views, and
// spans are byte offsets into that same text.
class Tokenizer {
 public:
  explicit Tokenizer(const Ref<SourceText>& src) : src_(src), s_(src->text) {}

  std::expected<std::vector<Token>, TokenizeError> run() {
    tokens_.reserve(s_.size() / 3 + 8);  // about one token in three bytes of ordinary code
    // A first line starting with #! is skipped without cutting it off, so later offsets still
    // count from the start of the text. Its newline remains and is dropped by step, as no token
    // precedes it.
    if (s_.starts_with("#!")) {
      size_t lf = s_.find('\n');
      pos_ = lf == std::string_view::npos ? s_.size() : lf;
    }
    while (pos_ < s_.size()) {
      if (KernelPolling::stop()) return std::unexpected(fail(pos_, pos_, PARSE_STOPPED).e);
      if (auto err = step()) return std::unexpected(std::move(err->e));
    }
    // Has to wait for the whole list, because the ₓ that makes a group exact comes after the
    // group's literals.
    if (auto err = exact_groups()) return std::unexpected(std::move(err->e));
    return std::move(tokens_);
  }

 private:
  Ref<SourceText> src_;
  std::string_view s_;
  size_t pos_ = 0;
  std::vector<Token> tokens_;
  // Set by a newline and settled by the next push. Several newlines in a row leave one separator
  // with the span of the last, and newlines at the end of the text leave none.
  bool pending_lf_ = false;
  SourceSpan pending_span_;

  // ---- characters

  // The character at byte offset p and its length; NO_CHAR at the end.
  char32_t at(size_t p, size_t* len = nullptr) const {
    size_t dummy;
    size_t& n = len ? *len : dummy;
    if (p >= s_.size()) {
      n = 0;
      return NO_CHAR;
    }
    // The cast matters where char is signed: a byte above 0x7F would be negative and pass the
    // ASCII test.
    const uint8_t c0 = uint8_t(s_[p]);
    if (c0 < 0x80) {
      n = 1;
      return c0;
    }
    const DecodedChar d = utf8_decode_at(s_, p);
    n = d.length;
    return d.valid ? d.c : INVALID_CHAR;
  }
  char32_t cur(size_t* len = nullptr) const { return at(pos_, len); }
  // At the end of the text the length is 0, so this returns p itself.
  size_t after(size_t p) const {
    size_t n;
    at(p, &n);
    return p + n;
  }
  void advance() { pos_ = after(pos_); }

  // A dot counts only with a digit after it, so .5 is a number and a lone dot is not. ¯ and ∞
  // count by themselves.
  bool can_begin_number(size_t p) const {
    char32_t c = at(p);
    if (is_digit(c) || c == U'¯' || c == U'∞') return true;
    return c == '.' && is_digit(at(p + 1));
  }
  // A marker of the given ASCII letters or subscript letter at p.
  bool marker_at(size_t p, std::u32string_view ascii, char32_t sub) const {
    // The subscript letter is a marker whatever follows, but an ASCII letter only if a number can
    // begin after it. So 2e3 is one literal and 2ex is 2 and the name ex, while 2ₑx is an error.
    char32_t c = at(p);
    if (c == sub) return true;
    if (c < 0x80 && ascii.find(c) != std::u32string_view::npos) return can_begin_number(p + 1);
    return false;
  }
  bool exponent_marker(size_t p) const { return marker_at(p, U"eE", U'ₑ'); }
  bool complex_marker(size_t p) const { return marker_at(p, U"Jj", U'ⱼ'); }
  // Unlike the other two, this accepts no capital letter.
  bool rational_marker(size_t p) const { return marker_at(p, U"r", U'ᵣ'); }
  bool any_marker(size_t p) const {
    return exponent_marker(p) || complex_marker(p) || rational_marker(p) || at(p) == U'ₓ';
  }

  // ---- results

  SourceSpan span(size_t a, size_t b) const { return SourceSpan{src_, a, b}; }
  // Only builds the error and leaves pos_ alone; callers that want the offending character inside
  // the span advance first.
  Fail fail(size_t a, size_t b, std::string_view msg, bool curable = false) const {
    return Fail{TokenizeError{make_error(span(a, b), ErrorCode::Syntax, msg), curable}};
  }

  // A literal token over the source text from start to the current position.
  void push_literal(size_t start, Item value) {
    Token t;
    t.kind = TokenKind::Literal;
    t.literal = std::move(value);
    // make_exact tells constants, ⍬ and plain digits apart by this text.
    t.text = std::string(s_.substr(start, pos_ - start));
    t.span = span(start, pos_);
    push(std::move(t));
  }

  // Tokens must be added through here, or a held newline would be lost or land in the wrong place.
  // The separator goes in before the token, unless the token is of a kind that makes it needless.
  void push(Token t) {
    if (pending_lf_) {
      pending_lf_ = false;
      if (!kind_drops_preceding_lf(t.kind)) {
        Token sep;
        sep.kind = TokenKind::Separator;
        sep.span = std::move(pending_span_);
        tokens_.push_back(std::move(sep));
      }
    }
    tokens_.push_back(std::move(t));
  }
  void push_simple(TokenKind k, size_t a, size_t b) {
    Token t;
    t.kind = k;
    t.span = span(a, b);
    push(std::move(t));
  }

  // ---- rules

  std::optional<Fail> step() {
    size_t start = pos_, len;
    char32_t c = cur(&len);
    // Tested first, so that a dot before a digit starts a number and never reaches the glyph
    // look-ups below.
    if (can_begin_number(pos_)) return number();
    if (is_name_start(c)) {
      // Digits join a name only straight after a dot: a.b2 ends in the name b2, while b2 alone is
      // the name b and the number 2.
      bool digits = start > 0 && s_[start - 1] == '.';
      if (auto e = name(digits)) return e;
      Token t;
      t.kind = TokenKind::Name;
      t.text = std::string(s_.substr(start, pos_ - start));
      t.span = span(start, pos_);
      push(std::move(t));
      return std::nullopt;
    }
    if (c == '\n') {
      pos_ += 1;
      // At the start of the text, or after an opener or separator, the newline is dropped at once.
      if (tokens_.empty() || kind_drops_following_lf(tokens_.back().kind)) return std::nullopt;
      pending_lf_ = true;
      pending_span_ = span(start, pos_);
      return std::nullopt;
    }
    switch (c) {
      case '{': return simple(TokenKind::OpenBrace, len);
      case '}': return simple(TokenKind::CloseBrace, len);
      case '(': return simple(TokenKind::OpenParen, len);
      case '[': return simple(TokenKind::OpenBracket, len);
      case ';': return simple(TokenKind::Semicolon, len);
      case '?': return simple(TokenKind::Predicate, len);
      case ')':
      case ']': {
        pos_ += 1;
        Token t;
        t.kind = c == ')' ? TokenKind::CloseParen : TokenKind::CloseBracket;
        size_t xl;
        // The mark is taken into the closer's own token, so the span covers both and exact_groups
        // finds the flag there.
        if (cur(&xl) == U'ₓ') {
          t.closed_exact = true;
          pos_ += xl;
        }
        t.span = span(start, pos_);
        push(std::move(t));
        return std::nullopt;
      }
      case ':':
        // Two colons are tried first; otherwise :: would come out as two primitives.
        if (at(pos_ + 1) == ':') {
          pos_ += 2;
          push_simple(TokenKind::ErrorGuard, start, pos_);
        } else {
          pos_ += 1;
          Token t;
          t.kind = TokenKind::Primitive;
          t.primitive = prim::colon;
          t.span = span(start, pos_);
          push(std::move(t));
        }
        return std::nullopt;
      case '\'': return character();
      case '"': return string();
      case '$': return constant();
      case U'•':
        // Without a name after it, • falls through to the glyph look-ups. With one, the token's
        // text includes the •.
        if (is_name_start(at(pos_ + len))) {
          pos_ += len;
          if (auto e = name(false)) return e;
          Token t;
          t.kind = TokenKind::SystemName;
          t.text = std::string(s_.substr(start, pos_ - start));
          t.span = span(start, pos_);
          push(std::move(t));
          return std::nullopt;
        }
        break;
      case U'←': return simple(TokenKind::Assign, len);
      case U'→': return simple(TokenKind::Pipe, len);
      case U'⋄': return simple(TokenKind::Separator, len);
      case U'⎕': return simple(TokenKind::Quad, len);
      case U'⍺':
      case U'⍵':
      case U'⍶':
      case U'⍹':
      case U'∇':
      case U'⍢': {
        pos_ += len;
        Token t;
        t.kind = TokenKind::Name;
        t.text = std::string(s_.substr(start, len));
        t.span = span(start, pos_);
        push(std::move(t));
        return std::nullopt;
      }
      case U'ᵀ':
      case U'ᵘ': {
        pos_ += len;
        Token t;
        t.kind = TokenKind::Operator;
        t.op.tag = c == U'ᵀ' ? OperatorForm::Tag::Transpose : OperatorForm::Tag::Unique;
        t.op.code = OperatorCode{OperatorKind::Superscript,
                                 uint8_t(c == U'ᵀ' ? OperatorCode::Super::Transpose : OperatorCode::Super::Unique)};
        t.span = span(start, pos_);
        push(std::move(t));
        return std::nullopt;
      }
      case U'⍬': {
        pos_ += len;
        size_t xl;
        bool exact = cur(&xl) == U'ₓ';
        if (exact) pos_ += xl;
        push_literal(start, empty_vector(exact));
        return std::nullopt;
      }
      case U'⍝': {
        // The comment stops before its newline, which step then reads as usual, so a comment does
        // not join two lines.
        size_t lf = s_.find('\n', pos_);
        pos_ = lf == std::string_view::npos ? s_.size() : lf;
        return std::nullopt;
      }
      case U'⍛':
        return fail(start, start + len, "⍛ is retired: use ↣ or ↢ to bind or preprocess, and ∘ for Atop");
      default: break;
    }
    if (superscript_digit(c) >= 0 || c == U'⁻') return script(true);
    if (subscript_digit(c) >= 0 || c == U'₋') return script(false);
    // A carriage return is skipped here, so lines ending in CR LF separate just like those ending
    // in LF.
    if (is_whitespace_char(c)) {
      pos_ += len;
      return std::nullopt;
    }
    // Operators are looked up before primitives, so a glyph known to both would become an
    // operator.
    if (auto op = operator_kind_from_glyph(c)) {
      pos_ += len;
      Token t;
      t.kind = TokenKind::Operator;
      t.op.tag = OperatorForm::Tag::Glyph;
      t.op.code = *op;
      t.span = span(start, pos_);
      push(std::move(t));
      return std::nullopt;
    }
    if (auto p = primitive_by_glyph(c)) {
      pos_ += len;
      Token t;
      t.kind = TokenKind::Primitive;
      t.primitive = *p;
      t.span = span(start, pos_);
      push(std::move(t));
      return std::nullopt;
    }
    return fail(start, start + len, char_text(c) + " is not supported yet");
  }

  std::optional<Fail> simple(TokenKind k, size_t len) {
    size_t start = pos_;
    pos_ += len;
    push_simple(k, start, pos_);
    return std::nullopt;
  }

  // Digits, counting them.
  size_t digits() {
    size_t n = 0;
    while (is_digit(cur())) {
      ++pos_;
      ++n;
    }
    return n;
  }
  void skip_high_minus() {
    size_t l;
    if (cur(&l) == U'¯') pos_ += l;
  }

  // Reads an optional ¯, then ∞ or digits with an optional fraction and exponent. In 1.5e¯3 the
  // mantissa counts 2 digits and the exponent 1. start is where the whole literal began, so an
  // error in the second part of a complex number shows all of it.
  std::optional<Fail> real_part(size_t start) {
    skip_high_minus();
    size_t l;
    if (cur(&l) == U'∞') {
      pos_ += l;
      return std::nullopt;
    }
    size_t mantissa = digits();
    // A dot without a digit after it is left for the next token. For .5 no digits come before the
    // dot, and the count of 1 comes from the fraction.
    if (cur() == '.' && is_digit(at(pos_ + 1))) {
      ++pos_;
      mantissa += digits();
    }
    if (mantissa == 0) return fail(start, pos_, "expected digits in numeric literal");
    if (exponent_marker(pos_)) {
      advance();
      skip_high_minus();
      if (digits() == 0) return fail(start, pos_, "expected exponent digits (use ¯ for a negative exponent)");
    }
    return std::nullopt;
  }

  // Finds the extent of the literal first and converts the text afterwards. After the first real
  // part comes at most one tail: a second real part, a denominator or ₓ.
  std::optional<Fail> number() {
    size_t start = pos_;
    if (auto e = real_part(start)) return e;
    bool exact_tail = false;
    if (complex_marker(pos_)) {
      advance();
      if (auto e = real_part(start)) return e;
      // A complex number takes no further part, so 1J2J3 and 1J2ₓ fail here instead of splitting
      // into two tokens.
      if (cur() == '.' || any_marker(pos_)) {
        advance();
        return fail(start, pos_, "invalid complex numeric literal");
      }
    } else if (rational_marker(pos_)) {
      advance();
      skip_high_minus();
      if (digits() == 0) return fail(start, pos_, "expected integer denominator");
      exact_tail = true;
    } else if (cur() == U'ₓ') {
      advance();
      exact_tail = true;
    }
    // The same holds after a denominator or ₓ: 5ₓ3 and 1r2ₓ are errors, not two literals side by
    // side.
    if (exact_tail && (cur() == '.' || is_digit(cur()) || any_marker(pos_))) {
      advance();
      return fail(start, pos_, "invalid exact numeric literal");
    }
    std::string_view written = s_.substr(start, pos_ - start);
    // Only the converter gets the respelled text; the token keeps what was written.
    auto value = number_from_text(normalize_number_subscripts(written));
    if (!value)
      return fail(start, pos_,
                  "invalid numeric literal (real values, finite complex components or integer components with ₓ "
                  "and r required)");
    Token t;
    t.kind = TokenKind::Literal;
    t.literal = std::move(*value);
    t.text = std::string(written);
    t.span = span(start, pos_);
    push(std::move(t));
    return std::nullopt;
  }

  // Scans a name from pos_; the caller builds the token.
  std::optional<Fail> name(bool digits_allowed) {
    // Letters are taken as they come, and _ pulls the next character in whatever it is, so a_+ is
    // one name. In x_12 the quoted 1 brings the digits after it along.
    size_t start = pos_;
    while (pos_ < s_.size()) {
      size_t len;
      char32_t c = cur(&len);
      if (c == '_') {
        size_t q = pos_ + 1;
        char32_t next = at(q);
        // At the start of a name, _ before a space, a closer, ←, ⋄ or the end is a whole name by
        // itself. Later in a name only a space or the end stops it, and that is an error; a_)
        // takes the ) into the name.
        if (pos_ == start) {
          if (next == NO_CHAR || is_whitespace_char(next) || next == ')' || next == ';' || next == ']' ||
              next == U'←' || next == U'⋄') {
            pos_ = q;
            return std::nullopt;
          }
        } else if (next == NO_CHAR || is_whitespace_char(next)) {
          return fail(pos_, q, "_ quotes the next character into a name, and there is none");
        }
        pos_ = after(q);
        if (is_digit(next)) digits();
        continue;
      }
      if (is_name_start(c) || (digits_allowed && is_digit(c))) {
        pos_ += len;
        continue;
      }
      break;
    }
    return std::nullopt;
  }

  // There are no escapes: the character after the first quote is taken as it is, so three single
  // quotes in a row give the quote character.
  std::optional<Fail> character() {
    size_t start = pos_;
    pos_ += 1;
    size_t len;
    char32_t c = cur(&len);
    if (c == NO_CHAR || c == '\n') return fail(start, pos_, "unclosed character literal");
    pos_ += len;
    size_t l2;
    char32_t close = cur(&l2);
    if (close == NO_CHAR || close == '\n') return fail(start, pos_, "unclosed character literal");
    if (close != '\'') {
      // Steps over the extra character so that the error span includes it.
      pos_ += l2;
      return fail(start, pos_, "a character literal holds one character (strings use double quotes)");
    }
    pos_ += 1;
    push_literal(start, Item::character(c));
    return std::nullopt;
  }

  std::optional<Fail> string() {
    size_t start = pos_;
    pos_ += 1;
    std::u32string chars;
    for (;;) {
      size_t len;
      char32_t c = cur(&len);
      // Marked curable because strings may run over several lines, and the closing quote may still
      // come.
      if (c == NO_CHAR) return fail(start, s_.size(), "unclosed string", true);
      pos_ += len;
      if (c == '"') {
        // A doubled quote stands for one: "a""b" holds the three characters a, " and b.
        if (cur() != '"') break;
        pos_ += 1;
      } else if (c == '\r') {
        // CR LF and a lone CR both become one newline in the value, so it does not depend on the
        // line endings of the text.
        if (cur() == '\n') pos_ += 1;
        c = '\n';
      }
      chars.push_back(c);
    }
    push_literal(start, char_vector(chars));
    return std::nullopt;
  }

  std::optional<Fail> constant() {
    size_t start = pos_;
    pos_ += 1;
    size_t len;
    char32_t c = cur(&len);
    static constexpr std::string_view MSG =
        "$ and one letter is a constant ($t, $f, $n, $a or $d) or a handler's error ($e)";
    if (c == NO_CHAR) return fail(start, pos_, MSG);
    pos_ += len;
    char32_t next = cur();
    bool letter_ok = c == 't' || c == 'f' || c == 'n' || c == 'a' || c == 'd' || c == 'e';
    // The letter must stand alone: $tx and $t1 are errors, not a constant with something after it.
    if (!letter_ok || is_name_start(next) || is_digit(next)) return fail(start, pos_, MSG);
    Token t;
    t.span = span(start, pos_);
    t.text = std::string(s_.substr(start, pos_ - start));
    // $e has no value that could be fixed here, so it becomes a Name, where the other letters
    // become literals.
    if (c == 'e') {
      t.kind = TokenKind::Name;
    } else {
      t.kind = TokenKind::Literal;
      switch (c) {
        case 't': t.literal = Item::boolean(true); break;
        case 'f': t.literal = Item::boolean(false); break;
        case 'n': t.literal = Item::real(std::nan("")); break;
        case 'a': t.literal = char_vector(U"ABCDEFGHIJKLMNOPQRSTUVWXYZ"); break;
        default: t.literal = char_vector(U"0123456789"); break;
      }
    }
    push(std::move(t));
    return std::nullopt;
  }

  // Reads superscripts and subscripts alike. step calls it only on a digit or a minus of the
  // chosen alphabet, so a first character that is not a digit must be the minus.
  std::optional<Fail> script(bool super) {
    size_t start = pos_, len;
    char32_t c = cur(&len);
    auto digit = [&](char32_t d) { return super ? superscript_digit(d) : subscript_digit(d); };
    std::string_view alphabet = super ? "superscript" : "subscript";
    bool negative = digit(c) < 0;
    if (negative) {
      pos_ += len;
      if (digit(cur()) < 0) return fail(start, pos_, char_text(c) + " needs a " + std::string(alphabet) + " digit after it");
    }
    uint64_t magnitude = 0;
    bool too_large = false;
    for (;;) {
      size_t l;
      int d = digit(cur(&l));
      if (d < 0) break;
      pos_ += l;
      // Tests before multiplying, so the sum cannot wrap. At 922337203685477580 a digit 7 still
      // fits and gives INT64_MAX, while an 8 lowers the limit to 922337203685477579 and is
      // refused.
      if (magnitude > (uint64_t(INT64_MAX) - uint64_t(d)) / 10) too_large = true;
      // Reading goes on after an overflow, so the error span covers the whole script.
      if (!too_large) magnitude = magnitude * 10 + uint64_t(d);
    }
    if (too_large) return fail(start, pos_, std::string(alphabet) + " is too large");
    // The magnitude is at most INT64_MAX, so negating it cannot overflow.
    int64_t value = negative ? -int64_t(magnitude) : int64_t(magnitude);
    Token t;
    t.span = span(start, pos_);
    if (super) {
      t.kind = TokenKind::Operator;
      t.op.tag = OperatorForm::Tag::Power;
      t.op.code = OperatorCode{OperatorKind::Superscript, uint8_t(OperatorCode::Super::Integer)};
      t.op.value = value;
    } else {
      t.kind = TokenKind::Subscript;
      t.subscript = value;
    }
    push(std::move(t));
    return std::nullopt;
  }

  // ---- exact groups

  std::optional<Fail> make_exact(Token& t) {
    // Constants such as $a are left as they are, even inside an exact group.
    if (t.text.starts_with("$")) return std::nullopt;
    if (t.text.starts_with("⍬")) {
      t.literal = empty_vector(true);
      return std::nullopt;
    }
    // Strings and characters pass through unchanged.
    if (!t.literal.is_number()) return std::nullopt;
    // Digits and ¯ only: read again with the mark, so no float stands between.
    bool plain = std::string_view(t.text).find_first_not_of("0123456789\xC2\xAF") == std::string_view::npos;
    // Rereading matters for long numbers: 9007199254740993 is 2 to the 53rd plus 1, which a double
    // cannot hold.
    if (plain) {
      if (auto v = number_from_text(t.text + "ₓ")) {
        t.literal = std::move(*v);
        return std::nullopt;
      }
      return fail(t.span.start, t.span.end,
                  "invalid numeric literal (real values, finite complex components or integer components with ₓ "
                  "and r required)");
    }
    const Item& v = t.literal;
    if (v.is_exact()) return std::nullopt;
    if (v.is(Tag::Float)) {
      double x = v.as_f64();
      // NaN and the infinities have no exact form and are kept without an error.
      if (std::isnan(x) || std::isinf(x)) return std::nullopt;
      // A whole value written another way is converted: 1e3 becomes the integer 1000. 2.5 falls
      // through to the error at the end.
      if (std::floor(x) == x) {
        // The cast is defined only within the range of int64_t, so larger whole values go through
        // BigInt.
        if (x > -TWO_63 && x < TWO_63)
          t.literal = Item::integer(int64_t(x));
        else
          t.literal = item_from_rational(Rational(BigInt::from_whole_f64(x)));
        return std::nullopt;
      }
    }
    return fail(t.span.start, t.span.end, "ₓ marks whole numbers exact");
  }

  // open holds the indices of openers not yet closed. A marked closer reaches each literal back to
  // its opener, nested groups included, so (1 (2 3))ₓ makes all three numbers exact.
  std::optional<Fail> exact_groups() {
    std::vector<size_t> open;
    for (size_t i = 0; i < tokens_.size(); ++i) {
      TokenKind k = tokens_[i].kind;
      if (k == TokenKind::OpenParen || k == TokenKind::OpenBracket) {
        open.push_back(i);
      } else if (k == TokenKind::CloseParen || k == TokenKind::CloseBracket) {
        // Imbalance is not reported here: a closer without an opener is skipped, and ( is not told
        // apart from [.
        if (open.empty()) continue;
        size_t o = open.back();
        open.pop_back();
        if (!tokens_[i].closed_exact) continue;
        for (size_t j = o + 1; j < i; ++j)
          if (tokens_[j].kind == TokenKind::Literal)
            if (auto e = make_exact(tokens_[j])) return e;
      }
    }
    return std::nullopt;
  }
};

}  // namespace

bool is_unicode_alphabetic(char32_t c) noexcept {
  // Setting bit 0x20 folds capitals onto small letters; 0x80 to 0xA9 land above z and are refused.
  if (c < 0xAA) return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
  // Finds the first range that starts after c, so the one before it is the only range that could
  // contain c. If there is none before it, c is not alphabetic.
  auto it = std::upper_bound(std::begin(ALPHABETIC), std::end(ALPHABETIC), c,
                             [](char32_t x, const Range& r) { return x < r.first; });
  return it != std::begin(ALPHABETIC) && c <= (it - 1)->last;
}

// name also uses this test for the characters after the first. A letter that is a primitive's
// glyph is refused, so the glyph ends a name and keeps its own meaning.
bool is_name_start(char32_t c) noexcept {
  if (c < 0x80) return ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') || c == '_';
  if (c == U'∆' || c == U'⍙') return true;
  if (c < 0xAA || is_marker_letter(c)) return false;
  return is_unicode_alphabetic(c) && !primitive_by_glyph(c);
}

bool is_whitespace_char(char32_t c) noexcept {
  // The range 0x09 to 0x0D includes the newline. step handles that before it asks here, but name
  // relies on it to see that _ stands at the end of a line.
  if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
  switch (c) {
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000: return true;
    default: return c >= 0x2000 && c <= 0x200A;
  }
}

bool is_dfn_special_name(std::string_view t) noexcept {
  // Each of the six takes three bytes in UTF-8, so the length test turns other names away cheaply.
  return t.size() == 3 && (t == "⍺" || t == "⍵" || t == "⍶" || t == "⍹" || t == "∇" || t == "⍢");
}

std::string normalize_number_subscripts(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Works on bytes: the encoding of one UTF-8 character cannot begin inside another, so copying
  // the rest byte by byte cannot cause a false match. 1ₑ3 comes out as 1e3.
  for (size_t i = 0; i < text.size();) {
    std::string_view rest = text.substr(i);
    if (rest.starts_with("ᵣ")) {
      out += 'r';
      // sizeof counts the literal's closing zero byte, hence the minus 1.
      i += sizeof("ᵣ") - 1;
    } else if (rest.starts_with("ₑ")) {
      out += 'e';
      i += sizeof("ₑ") - 1;
    } else if (rest.starts_with("ⱼ")) {
      out += 'J';
      i += sizeof("ⱼ") - 1;
    } else {
      out += text[i++];
    }
  }
  return out;
}

std::expected<std::vector<Token>, TokenizeError> tokenize(const Ref<SourceText>& source) {
  return Tokenizer(source).run();
}

}  // namespace kavrel
