// Selector classification and keys turned into positions.
#include <gtest/gtest.h>

#include <string>

#include "array/cells.hpp"
#include "array/keys.hpp"
#include "eval/session.hpp"
#include "items.hpp"
#include "keyed/keyed.hpp"
#include "number/text.hpp"
#include "selection/named.hpp"

namespace kavrel {
namespace {

using namespace kavrel::test;

// Checks how a value used as a selector is classified and then turned into positions along a keyed
// axis. The helpers flatten success and failure into one string, so a single comparison covers
// kind, shape, items and error. The first test stops at classification, the second calls
// named_selection on prebuilt keyed values, and the last runs source text through a session to
// reach the same errors from the language.
Item chars(std::string_view s) { return typed<char32_t>(std::vector<char32_t>(s.begin(), s.end())); }
// "-" stands for a null Text, a position without a key, so this helper cannot build a key spelled
// "-".
std::vector<Text> texts(std::initializer_list<const char*> ks) {
  std::vector<Text> v;
  for (const char* k : ks) v.push_back(std::string_view(k) == "-" ? Text() : make_text(k));
  return v;
}

std::string classified(const Item& v) {
  KindResult<Selector> s = selector_from_value(v);
  if (!s) return std::string(error_code_name(s.error().code()));
  switch (s->kind) {
    case Selector::Kind::Plain: return "plain";
    case Selector::Kind::OneKey: return "key " + s->keys[0]->text;
    case Selector::Kind::Keys: break;
  }
  std::string out = "keys";
  for (uint64_t d : s->dims) out += " " + std::to_string(d);
  out += ":";
  for (const Text& k : s->keys) out += " " + k->text;
  return out;
}

// Emptiness is judged by element type: an empty character vector is still one key, while an empty
// double or mixed list is plain. A mixed list must be all keys or have none, since a key beside a
// number is a DOMAIN error.
TEST(NamedSelection, Classification) {
  const struct {
    Item value;
    const char* expected;
  } rows[] = {
      {I(1), "plain"},
      {F(1.0), "plain"},
      {typed<int16_t>({1, 0}), "plain"},
      {typed<double>({1.5}), "plain"},
      {B(true), "plain"},
      {typed<double>({}), "plain"},
      {C('x'), "key x"},
      {chars("bb"), "key bb"},
      {chars(""), "key "},
      {mixed({chars("bb"), chars("aa")}), "keys 2: bb aa"},
      {mixed({chars("aa"), I(1)}), "DOMAIN"},
      {mixed({I(1), I(2)}), "plain"},
      {mixed({}), "plain"},
      // A character matrix is a set of one-character keys.
      {array_from_items({2, 2}, {C('a'), C('b'), C('c'), C('d')}).value(), "keys 2 2: a b c d"},
      {array_from_items({2, 1}, {chars("aa"), chars("bb")}).value(), "keys 2 1: aa bb"},
  };
  for (const auto& r : rows) EXPECT_EQ(classified(r.value), r.expected) << r.expected;
}

std::string describe(const Result<Item>& r) {
  // The message is kept as well as the code, because two INDEX failures here differ only in their
  // text.
  if (!r) return std::string(error_code_name(r.error().kind.code())) + " " + r.error().message;
  if (!r->is(Tag::Array)) return number_text(*r);
  std::string s;
  const Array& a = r->as_array();
  for (uint64_t d : a.dims()) s += std::to_string(d) + ",";
  s += ":";
  for (size_t i = 0; i < a.count(); ++i) s += (i ? " " : "") + number_text(value_ravel_item(*r, i));
  return s;
}

TEST(NamedSelection, KeysBecomePositions) {
  auto session = session_new();
  const CallContext ctx{*session, SourceSpan{}};
  const Item t = keyed_vector_new(texts({"aa", "bb"}), {I(1), I(2)}).value();
  // The unkeyed first position still counts, so "k" must resolve to 1 and not 0.
  const Item partial = keyed_vector_new(texts({"-", "k"}), {I(1), I(2)}).value();
  const Item square = array_from_items({2, 2}, {I(1), I(2), I(3), I(4)}).value();
  // The null first entry leaves axis 0 without keys, so one matrix tests both the failing axis and
  // the keyed one.
  const Item m = value_set_axis_keys(square, {Ref<AxisKeys>(), axis_keys_new(texts({"x", "y"})).value()}).value();
  const struct {
    Item selector;
    const Item* y;
    size_t axis;
    const char* expected;
  } rows[] = {
      {chars("bb"), &t, 0, "1ₓ"},
      {chars("cc"), &t, 0, "INDEX missing key: cc"},
      {mixed({chars("bb"), chars("aa")}), &t, 0, "2,:1ₓ 0ₓ"},
      {mixed({}), &t, 0, "0,:"},
      {typed<int64_t>({1, 0}), &t, 0, "2,:1ₓ 0ₓ"},
      {F(1.0), &t, 0, "1"},
      {mixed({chars("aa"), I(1)}), &t, 0, "DOMAIN invalid axis selector"},
      {chars("aa"), &m, 0, "INDEX axis has no keys"},
      {chars("y"), &m, 1, "1ₓ"},
      {chars("x"), &partial, 0, "INDEX missing key: x"},
      {chars("k"), &partial, 0, "1ₓ"},
      {array_from_items({2, 2}, {chars("aa"), chars("bb"), chars("bb"), chars("aa")}).value(), &t, 0,
       "2,2,:0ₓ 1ₓ 1ₓ 0ₓ"},
  };
  // F(1.0) is plain and comes back as "1", without the suffix that looked-up positions carry.
  for (const auto& r : rows)
    EXPECT_EQ(describe(named_selection(r.selector, *r.y, r.axis, ctx)), r.expected) << r.expected;
  // A scalar has no axis 0 at all, yet it reports the same error as an unkeyed axis.
  EXPECT_EQ(describe(named_selection(chars("a"), I(3), 0, ctx)), "INDEX axis has no keys");
  // Positions are exact and narrow.
  Result<Item> p = named_selection(mixed({chars("bb")}), t, 0, ctx);
  // Key "bb" sits at position 1, which fits one byte.
  EXPECT_EQ(p->as_array().store().kind(), StorageKind::U8);
}

TEST(NamedSelection, ThroughSquadAndPick) {
  struct Case {
    const char* source;
    const char* expected;
  };
  const Case cases[] = {
      {"T←\"aa\" \"bb\":1 2 ⋄ \"bb\"⌷T", "2"},
      {"T←\"aa\" \"bb\":1 2 ⋄ \"bb\"⊃T", "2"},
      {"T←\"aa\" \"bb\":1 2 ⋄ \"cc\"⌷T", "INDEX missing key: cc"},
      {"\"a\"⊃1 2 3", "INDEX axis has no keys"},
  };
  for (const Case& c : cases) {
    // A new session for each case keeps T from leaking into the next one.
    auto s = session_new();
    RunResult r = run_source(*s, c.source, RunOptions{});
    std::string got = r.error ? std::string(error_code_name(r.error->kind.code())) + " " + r.error->message
                              : (r.value ? number_text(*r.value) : "none");
    EXPECT_EQ(got, c.expected) << c.source;
  }
}

}  // namespace
}  // namespace kavrel
