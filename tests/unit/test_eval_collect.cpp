/*
 * Checks the helpers of eval/collect.hpp directly, without a session or a parsed program. The
 * simpler tests feed literal input to one helper and compare the text or entries it leaves in a
 * caller's buffer or builder. The regex test replaces the engine with a scripted match source, so
 * that byte ranges, groups and the end of the matches are fixed by hand. Its blocks share one
 * control, which the last of them leaves interrupted.
 */
#include <gtest/gtest.h>

#include <string>

#include "array/elements.hpp"
#include "array/list_walks.hpp"
#include "eval/collect.hpp"
#include "number/text.hpp"
#include "syntax/source.hpp"

namespace kavrel {
namespace {

// The item must convert to text: the result is unwrapped without a check.
std::string text_of(const Item& it) { return value_as_text(it).value()->text; }

TEST(Collect, InputLines) {
  std::string text = "a\n";
  const std::string rest[] = {"b", "c"};
  join_input_lines(rest, text);
  EXPECT_EQ(text, "a\nb\nc\n");
  std::string none;
  join_input_lines({}, none);
  EXPECT_EQ(none, "");
}

TEST(Collect, XmlAttributeReads) {
  const XmlAttributeRead attrs[] = {
      {"http://www.w3.org/1999/xlink", "href", "#a"},
      {"", "width", "3"},
      {"urn:default", "kind", "x"},
      {"urn:unbound", "odd", "y"},
  };
  // An empty prefix and no prefix are different answers, yet both leave the attribute's name bare,
  // as kind and odd show below.
  auto prefix_of = [](std::string_view uri) -> std::optional<std::string> {
    if (uri == "http://www.w3.org/1999/xlink") return "xlink";
    if (uri == "urn:default") return "";
    return std::nullopt;
  };
  KeyedEntryBuilder b;
  // An entry already in the builder must stay first, so the four attributes land at indexes 1 to
  // 4.
  keyed_entry_from_string(b, "xmlns:xlink", "http://www.w3.org/1999/xlink");
  xml_attribute_entries(attrs, prefix_of, b);
  ASSERT_EQ(b.keys.size(), 5u);
  const char* names[] = {"xmlns:xlink", "xlink:href", "width", "kind", "odd"};
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(b.keys[i]->text, names[i]);
  EXPECT_EQ(text_of(b.items[1]), "#a");
}

TEST(Collect, MaskExcessDigits) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Sixteen significant digits stay and later ones become underscores. Leading zeros don't count,
  // so 0.000123456789012345678, with 18 significant digits, loses two; an exponent's digits are
  // left alone.
  const Case cases[] = {
      {"0.1000000000000000055511", "0.1000000000000000______"},
      {"1.2345678901234567890ₑ12", "1.234567890123456____ₑ12"},
      {"0.000123456789012345678", "0.0001234567890123456__"},
      {"¯12345678901234567", "¯1234567890123456_"},
      {"3.25", "3.25"},
      {"1ₑ123456789012345678", "1ₑ123456789012345678"},
      {"∞", "∞"},
  };
  for (const Case& c : cases) {
    bool flag = false;
    uint32_t count = 0;
    std::string out;
    mask_excess_digits(c.in, flag, count, out);
    EXPECT_EQ(out, c.out) << c.in;
  }
}

// Matches given as a list, as an engine would find them.
class ListedMatches : public RegexMatches {
 public:
  explicit ListedMatches(std::vector<RegexMatch> m) : m_(std::move(m)) {}
  // The position outlives the call, so successive walks over one object continue where the last
  // stopped.
  std::optional<RegexMatch> next() override {
    if (i_ == m_.size()) return std::nullopt;
    return m_[i_++];
  }

 private:
  std::vector<RegexMatch> m_;
  size_t i_ = 0;
};

SourceSpan span() { return SourceSpan{source_new("<t>", "r"), 0, 1}; }

TEST(Collect, RegexWalks) {
  EvalControl control;
  const std::string hay = "é1é22";  // é is two bytes
  // Ranges are in bytes with the end excluded: 1 is at byte 2, and 22 fills bytes 5 and 6.
  std::vector<RegexMatch> digits = {{2, 3, {}}, {5, 7, {}}};
  {
    ListedMatches m(digits);
    EXPECT_EQ(text_of(regex_match_texts(m, hay, control, span()).value().value()), "1");
    EXPECT_EQ(text_of(regex_match_texts(m, hay, control, span()).value().value()), "22");
    EXPECT_FALSE(regex_match_texts(m, hay, control, span()).value());
  }
  {
    ListedMatches m(digits);
    // Both variables are handed back on each call of one walk, and start at zero for a new one.
    uint64_t count = 0;
    size_t last = 0;
    std::vector<int64_t> positions;
    while (auto it = regex_match_offsets(m, RegexOffsetMode::Position, hay, count, last, control, span()).value())
      positions.push_back(it->as_int());
    // Positions count characters: byte 5 has é, 1 and é before it, hence 3.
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
    Item first = regex_group_vectors(m, hay, fill, control, span()).value().value();
    ASSERT_EQ(value_count(first), 2u);
    EXPECT_EQ(text_of(value_ravel_item(first, 0)), "1");
    EXPECT_EQ(value_count(value_ravel_item(first, 1)), 0u);
    Item none = regex_group_vectors(m, hay, fill, control, span()).value().value();
    EXPECT_EQ(value_count(none), 0u);
    // Even with no groups, the empty result keeps an array as its prototype.
    EXPECT_TRUE(item_prototype(none).is(Tag::Array));
  }
  {
    // An interrupt ends the walk at the next match.
    control.interrupt->store(true);
    // With no countdown left, the first look already sees the flag.
    control.countdown = 0;
    ListedMatches m(digits);
    auto r = regex_match_texts(m, hay, control, span());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorCode::Interrupt);
  }
}

}  // namespace
}  // namespace kavrel
