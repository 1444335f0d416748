// The walks over a regular expression's matches.
#include <gtest/gtest.h>

#include <string>

#include "array/elements.hpp"
#include "array/list_walks.hpp"
#include "base/utf8.hpp"
#include "number/text.hpp"
#include "regex/regex.hpp"
#include "syntax/source.hpp"

namespace kavrel {
namespace {

std::string text_of(const Item& it) { return value_as_text(it).value()->text; }

// Matches given as a list, as an engine would find them.
class ListedMatches : public RegexMatches {
 public:
  explicit ListedMatches(std::vector<RegexMatch> m) : m_(std::move(m)) {}
  std::optional<RegexMatch> next() override {
    if (i_ == m_.size()) return std::nullopt;
    return m_[i_++];
  }

 private:
  std::vector<RegexMatch> m_;
  size_t i_ = 0;
};

SourceSpan span() { return SourceSpan{source_new("<t>", "r"), 0, 1}; }

TEST(Regex, MatchWalks) {
  EvalControl control;
  const std::string hay = "é1é22";  // é is two bytes
  std::vector<RegexMatch> digits = {{2, 3, {}}, {5, 7, {}}};
  {
    ListedMatches m(digits);
    MatchTexts texts;
    EXPECT_EQ(text_of(regex_match_texts(m, hay, texts, control, span()).value().value()), "1");
    EXPECT_EQ(text_of(regex_match_texts(m, hay, texts, control, span()).value().value()), "22");
    EXPECT_FALSE(regex_match_texts(m, hay, texts, control, span()).value());
  }
  {
    ListedMatches m(digits);
    uint64_t count = 0;
    size_t last = 0;
    std::vector<int64_t> positions;
    while (auto it = regex_match_offsets(m, RegexOffsetMode::Position, hay, count, last, control, span()).value())
      positions.push_back(it->as_int());
    EXPECT_EQ(positions, (std::vector<int64_t>{1, 3}));
  }
  {
    ListedMatches m({{0, 2, {}}});
    uint64_t count = 0;
    size_t last = 0;
    EXPECT_EQ(regex_match_offsets(m, RegexOffsetMode::Length, hay, count, last, control, span()).value()->as_int(), 1);
  }
  {
    // Group 1 took part, group 2 did not.
    ListedMatches m({{0, 3, {std::pair<size_t, size_t>{2, 3}, std::nullopt}}, {3, 5, {}}});
    Item fill = char_vector_of_text("");
    MatchTexts texts;
    Item first = regex_group_vectors(m, hay, texts, fill, control, span()).value().value();
    ASSERT_EQ(value_count(first), 2u);
    EXPECT_EQ(text_of(value_ravel_item(first, 0)), "1");
    EXPECT_EQ(value_count(value_ravel_item(first, 1)), 0u);
    Item none = regex_group_vectors(m, hay, texts, fill, control, span()).value().value();
    EXPECT_EQ(value_count(none), 0u);
    EXPECT_TRUE(item_prototype(none).is(Tag::Array));
  }
  {
    // An interrupt ends the walk at the next match.
    control.interrupt->store(true);
    control.countdown = 0;
    ListedMatches m(digits);
    MatchTexts texts;
    auto r = regex_match_texts(m, hay, texts, control, span());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorCode::Interrupt);
  }
}

TEST(Regex, MatchTextsShareRepeatsAndKeepEveryText) {
  MatchTexts texts;
  const Item first = texts.text("lorem");
  EXPECT_EQ(&texts.text("lorem").as_array(), &first.as_array());
  // Far more distinct texts than the cache keeps, so that they displace one
  // another, met again in a different order, among the empty text and long ones.
  std::vector<std::string> words;
  for (int i = 0; i < 3000; i++) words.push_back("w" + std::to_string(i % 997) + (i % 3 ? "é" : "") + "€");
  words.push_back("");
  words.push_back(std::string(24, 'x'));
  words.push_back(std::string(25, 'x'));
  words.push_back("naïve words longer than the kept ones");
  for (int round = 0; round < 2; round++)
    for (size_t i = 0; i < words.size(); i++) {
      const std::string& w = words[round == 0 ? i : (i * 7919) % words.size()];
      const Item got = texts.text(w);
      ASSERT_EQ(value_count(got), utf8_count(w)) << w;
      EXPECT_EQ(text_of(got), w);
    }
  EXPECT_EQ(text_of(first), "lorem");
  // A group that took no part: a text with no address.
  EXPECT_EQ(value_count(texts.text(std::string_view())), 0u);
}

}  // namespace
}  // namespace kavrel
