/*
 * Turns a glob text into a token list and decides whether a whole path fits it. Glob::compile
 * decodes the text to code points and runs a one-use Parser over them; a fault comes back as text
 * and no Glob is made. Glob::matches then starts from the position before the first code point,
 * and step_all feeds the set of reachable positions through one token after another. The path
 * matches when the position after its last code point is still in the set at the end. Tracking
 * sets of positions means no backtracking when a glob holds several wildcards.
 */
#include "files/glob.hpp"

#include <algorithm>

#include "base/utf8.hpp"

namespace kavrel {

namespace {

using Token = Glob::Token;
using Kind = Token::Kind;

constexpr const char* DEEP_COMPONENT = "invalid use of **; must be one path component";
constexpr const char* UNCLOSED_CLASS = "unclosed character class; missing ']'";
constexpr const char* UNOPENED_GROUP = "unopened alternate group; missing '{' (maybe escape '}' with '[}]'?)";
constexpr const char* UNCLOSED_GROUP = "unclosed alternate group; missing '}' (maybe escape '{' with '[{]'?)";
constexpr const char* NESTED_GROUPS = "nested alternate groups are not allowed";
constexpr const char* DANGLING_ESCAPE = "dangling '\\'";

// i_ is the next unread code point, and each branch must move it past what it consumed or the loop
// in parse would not end. It is not reset, so one Parser serves one glob.
class Parser {
 public:
  explicit Parser(std::u32string p) : p_(std::move(p)) {}

  // Tokens go to `top`, or to `current` while a group is open. "a{b,c}" yields a literal a and one
  // Alternatives token holding the lists b and c.
  std::expected<std::vector<Token>, std::string> parse() {
    std::vector<Token> top;
    std::vector<std::vector<Token>> alts;  // the open group's finished alternatives
    std::vector<Token> current;            // the open group's alternative being read
    bool in_group = false;
    // Chosen afresh on each call, so it follows in_group as groups open and close.
    auto out = [&]() -> std::vector<Token>& { return in_group ? current : top; };
    while (i_ < p_.size()) {
      const char32_t c = p_[i_];
      if (c == '\\') {
        if (i_ + 1 == p_.size()) return std::unexpected(DANGLING_ESCAPE);
        out().push_back(literal(p_[i_ + 1]));
        i_ += 2;
      } else if (c == '?') {
        out().push_back(Token(Kind::One));
        ++i_;
      } else if (c == '*') {
        if (i_ + 1 < p_.size() && p_[i_ + 1] == '*') {
          // deep moves i_ itself and may take back the "/" token pushed just before it.
          if (auto e = deep(out(), in_group); !e.empty()) return std::unexpected(e);
        } else {
          out().push_back(Token(Kind::Star));
          ++i_;
        }
      } else if (c == '[') {
        Token t(Kind::Class);
        if (auto e = klass(t); !e.empty()) return std::unexpected(e);
        out().push_back(std::move(t));
      } else if (c == '{') {
        if (in_group) return std::unexpected(NESTED_GROUPS);
        in_group = true;
        ++i_;
      } else if (c == '}') {
        if (!in_group) return std::unexpected(UNOPENED_GROUP);
        alts.push_back(std::move(current));
        // A moved-from vector has unspecified contents; clearing makes it a known empty list for
        // the next alternative.
        current.clear();
        // For "{}" or "{,}" the list stays empty, step reaches no position, and the whole glob can
        // match no path.
        Token t(Kind::Alternatives);
        // An empty alternative matches nothing.
        for (auto& a : alts)
          if (!a.empty()) t.alternatives.push_back(std::move(a));
        alts.clear();
        // Pushed to `top` by name, since in_group is still true here and out() would give
        // `current`.
        top.push_back(std::move(t));
        in_group = false;
        ++i_;
      } else if (c == ',' && in_group) {
        alts.push_back(std::move(current));
        current.clear();
        ++i_;
      } else {
        out().push_back(literal(c));
        ++i_;
      }
    }
    if (in_group) return std::unexpected(UNCLOSED_GROUP);
    return top;
  }

 private:
  static Token literal(char32_t c) {
    Token t(Kind::Literal);
    t.c = c;
    return t;
  }

  // Looks at the glob text rather than the tokens. A group's "{" and "," also count as edges, so
  // "{**,a}" is accepted while "a**" is not.
  bool starts_component(bool in_group) const {
    if (i_ == 0) return true;
    const char32_t b = p_[i_ - 1];
    return b == '/' || (in_group && (b == '{' || b == ','));
  }
  bool ends_component(size_t at, bool in_group) const {
    if (at == p_.size()) return true;
    const char32_t a = p_[at];
    return a == '/' || (in_group && (a == ',' || a == '}'));
  }

  // "**" at i_: a whole component, or the error.
  std::string deep(std::vector<Token>& out, bool in_group) {
    const size_t after = i_ + 2;
    if (!starts_component(in_group) || !ends_component(after, in_group)) return DEEP_COMPONENT;
    const bool slash_before = i_ > 0 && p_[i_ - 1] == '/' && !out.empty() && out.back().kind == Kind::Literal &&
                              out.back().c == '/';
    const bool slash_after = after < p_.size() && p_[after] == '/';
    if (slash_before) out.pop_back();
    Kind k = slash_before ? (slash_after ? Kind::DeepMiddle : Kind::DeepSuffix)
                          : (slash_after ? Kind::DeepPrefix : Kind::DeepAll);
    out.push_back(Token(k));
    i_ = slash_after ? after + 1 : after;
    return {};
  }

  std::string klass(Token& t) {
    ++i_;  // '['
    if (i_ < p_.size() && (p_[i_] == '!' || p_[i_] == '^')) {
      t.negated = true;
      ++i_;
    }
    // A "]" in first place, also after "!" or "^", is a member and does not close the class:
    // "[]a]" holds "]" and "a".
    bool first = true;
    for (;;) {
      if (i_ >= p_.size()) return UNCLOSED_CLASS;
      char32_t c = p_[i_];
      if (c == ']' && !first) {
        ++i_;
        return {};
      }
      first = false;
      if (c == '\\') {
        if (i_ + 1 >= p_.size()) return UNCLOSED_CLASS;
        c = p_[++i_];
      }
      ++i_;
      char32_t last = c;
      // A "-" right before "]" is left for the next round as a plain member, so "[a-]" holds "a"
      // and "-".
      if (i_ + 1 < p_.size() && p_[i_] == '-' && p_[i_ + 1] != ']') {
        last = p_[i_ + 1];
        if (last == '\\' && i_ + 2 < p_.size()) {
          last = p_[i_ + 2];
          // An escaped upper end is one code point longer: "[a-\z]" advances three from the "-",
          // not two.
          ++i_;
        }
        i_ += 2;
        if (last < c) {
          std::string e = "invalid range; '";
          append_utf8(e, c);
          e += "' > '";
          append_utf8(e, last);
          e += "'";
          return e;
        }
      }
      // A single member is stored as a range with equal ends, so class_has needs one test for both
      // forms.
      t.ranges.push_back({c, last});
    }
  }

  std::u32string p_;
  size_t i_ = 0;
};

using Positions = std::vector<bool>;

bool class_has(const Token& t, char32_t c) {
  bool in = std::any_of(t.ranges.begin(), t.ranges.end(), [&](const Glob::Range& r) { return c >= r.first && c <= r.last; });
  return in != t.negated;
}

// The positions reached from `from` after the tokens.
Positions step_all(const std::vector<Token>& tokens, const std::u32string& s, Positions from);

// Position i means that the first i code points are consumed, hence n + 1 entries for n code
// points. The result starts all false, so a start from which the token fails simply drops out.
Positions step(const Token& t, const std::u32string& s, const Positions& from) {
  const size_t n = s.size();
  Positions to(n + 1, false);
  for (size_t i = 0; i <= n; ++i) {
    if (!from[i]) continue;
    switch (t.kind) {
      case Kind::Literal:
        if (i < n && s[i] == t.c) to[i + 1] = true;
        break;
      case Kind::One:
        if (i < n && s[i] != '/') to[i + 1] = true;
        break;
      case Kind::Class:
        // "/" is refused before the class is asked, so even "[!a]" stays within one component.
        if (i < n && s[i] != '/' && class_has(t, s[i])) to[i + 1] = true;
        break;
      case Kind::Star:
        // Marks i itself for the empty match and stops in front of the next "/". On "ab/c" from 0
        // it reaches 0, 1 and 2.
        for (size_t j = i;; ++j) {
          to[j] = true;
          if (j == n || s[j] == '/') break;
        }
        break;
      case Kind::DeepAll:
        for (size_t j = i; j <= n; ++j) to[j] = true;
        break;
      case Kind::DeepPrefix:  // "**/": nothing, or whole components with their "/"
        to[i] = true;
        // On "a/b/c" from 0 the reached positions are 0, 2 and 4, the starts of components.
        for (size_t j = i; j < n; ++j)
          if (s[j] == '/') to[j + 1] = true;
        break;
      case Kind::DeepSuffix:  // "/**": a "/" and anything after it
        if (i < n && s[i] == '/')
          for (size_t j = i + 1; j <= n; ++j) to[j] = true;
        break;
      case Kind::DeepMiddle:  // "/**/": one "/", or "/" components "/"
        if (i < n && s[i] == '/')
          for (size_t j = i; j < n; ++j)
            if (s[j] == '/') to[j + 1] = true;
        break;
      case Kind::Alternatives: {
        Positions one(n + 1, false);
        one[i] = true;
        for (const auto& alt : t.alternatives) {
          // step_all takes its start set by value, so `one` is intact for the next alternative.
          Positions r = step_all(alt, s, one);
          for (size_t j = 0; j <= n; ++j)
            if (r[j]) to[j] = true;
        }
        break;
      }
    }
  }
  return to;
}

// Stops early once no position is left, as later tokens cannot revive an empty set. With no tokens
// the start set is returned unchanged, so an empty glob matches just the empty path.
Positions step_all(const std::vector<Token>& tokens, const std::u32string& s, Positions from) {
  for (const Token& t : tokens) {
    from = step(t, s, from);
    if (std::none_of(from.begin(), from.end(), [](bool b) { return b; })) break;
  }
  return from;
}

}  // namespace

std::expected<Glob, std::string> Glob::compile(std::string_view glob) {
  auto tokens = Parser(utf8_to_u32(glob)).parse();
  if (!tokens) return std::unexpected("error parsing glob '" + std::string(glob) + "': " + tokens.error());
  Glob g;
  g.tokens_ = std::move(*tokens);
  return g;
}

bool Glob::matches(std::string_view path) const {
  const std::u32string s = utf8_to_u32(path);
  Positions start(s.size() + 1, false);
  start[0] = true;
  return step_all(tokens_, s, std::move(start))[s.size()];
}

}  // namespace kavrel
