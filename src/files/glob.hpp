// Globs over paths relative to a walk's root, "/" separated: "*" and "?" stay
// within one component, "**" (a whole component) crosses them, [...] classes,
// {a,b} alternatives (not nested; an empty one matches nothing), "\" escapes.
// Matching is by code point and case-sensitive.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace kavrel {

class Glob {
 public:
  // The compiled glob, or "error parsing glob '<glob>': <reason>".
  static std::expected<Glob, std::string> compile(std::string_view glob);
  bool matches(std::string_view path) const;

  struct Range {
    char32_t first, last;
  };
  struct Token {
    enum class Kind : uint8_t { Literal, One, Star, Class, DeepAll, DeepPrefix, DeepSuffix, DeepMiddle, Alternatives };
    explicit Token(Kind k) : kind(k) {}
    Kind kind;
    char32_t c = 0;
    bool negated = false;
    std::vector<Range> ranges;
    std::vector<std::vector<Token>> alternatives;
  };

 private:
  std::vector<Token> tokens_;
};

}  // namespace kavrel
