/*
 * Pins the built-in keyboard layout and symbol table to exact counts, positions and strings, and
 * feeds the layout readers small hand-built documents. The helpers at the top build those
 * documents as constant trees in which an object only points at its member array. The reader test
 * checks both the parsed result and the text of the InternalFault thrown for a malformed document.
 * The symbol test depends on record order, because it slices the table by index into functions,
 * operators and the rest.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "base/core.hpp"
#include "symbols/keyboard.hpp"
#include "symbols/symbol_table.hpp"
#include "symbols/vocabulary.hpp"

namespace kavrel {
namespace {

constexpr DocValue text(std::string_view t) { return DocValue{DocValue::Kind::Text, t, nullptr, 0}; }
// Taking the array by reference deduces N, so the stored count matches the array. Only a pointer
// is kept, so the array must outlive the value; static constexpr arrays also make that address a
// constant expression.
template <size_t N>
constexpr DocValue object(const DocMember (&m)[N]) {
  return DocValue{DocValue::Kind::Object, {}, m, N};
}
// Written out by hand because C++ has no zero-length array to pass to object().
constexpr DocValue EMPTY_OBJECT{DocValue::Kind::Object, {}, nullptr, 0};

TEST(Keyboard, ShippedLayoutIsWhole) {
  const KeyboardLayout& layout = keyboard_layout();
  EXPECT_EQ(layout.option.size(), 49u);
  ASSERT_EQ(layout.alt_aliases.size(), 1u);
  EXPECT_EQ(layout.alt_aliases[0].first, U'£');
  EXPECT_EQ(layout.alt_aliases[0].second, (KeyAction{KeyAction::Kind::Output, "#"}));
  EXPECT_EQ(layout.states.size(), 24u);
  // A State action refers to a state by name, so each such name must be a key of layout.states;
  // other actions are skipped.
  auto names_exist = [&](const KeyMap& keys) {
    for (const auto& [key, action] : keys)
      if (action.kind == KeyAction::Kind::State) {
        EXPECT_TRUE(layout.states.contains(action.text)) << action.text;
      }
  };
  names_exist(layout.option);
  // States have key maps of their own, which can refer to further states.
  for (const auto& [name, state] : layout.states) names_exist(state.keys);
  // Document order is kept.
  EXPECT_EQ(layout.option.front().first, U'`');
  EXPECT_EQ(layout.option.back().first, U'/');
  const StateRecord& quad = layout.states.at("quad");
  EXPECT_EQ(quad.terminator, "⎕");
  ASSERT_EQ(quad.keys.size(), 8u);
  EXPECT_EQ(quad.keys[1].first, U':');
  EXPECT_EQ(quad.keys[6].first, U';');
}

TEST(Keyboard, KeySequences) {
  struct Case {
    const char* glyph;
    const char* keys;
  };
  const Case cases[] = {
      {"⍴", " r"},       {"⍸", " i _"},     {"⎕", " q"},   {"⁻¹", " 6 - 1"}, {"⁻", " 6 -"},
      {"ᵀ", " 6 t"},     {"⍬", " )"},       {"⍣", " 1 *"}, {"⍨", " 1 ~"},    {"⍭", " \\ ~"},
      {"⍚", " ` _"},     {"∘", " t"},       {"₋₃", " 5 - 3"}, {"⌷", " q |"},  {"⍝", " c t"},
      {"+", ""},         {"⍞", ""},         {"£", ""},     {"abc", ""},      {"", ""},
      {"⍴⍴", ""},
  };
  // A two-character glyph can have a sequence, as ⁻¹ does, but ⍴⍴ has none although ⍴ alone does.
  for (const Case& c : cases) EXPECT_EQ(glyph_key_sequence(c.glyph), c.keys) << c.glyph;
}

TEST(Keyboard, ReadersKeepOrderAndReportFaults) {
  static constexpr DocMember to_s[] = {{"state", text("s")}};
  static constexpr DocMember keys[] = {{"b", text("β")}, {"a", object(to_s)}, {"£x", text("x")}};
  KeyMap m = read_key_map(keys);
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m[0], (std::pair<char32_t, KeyAction>{U'b', {KeyAction::Kind::Output, "β"}}));
  EXPECT_EQ(m[1], (std::pair<char32_t, KeyAction>{U'a', {KeyAction::Kind::State, "s"}}));
  EXPECT_EQ(m[2].first, U'£');  // the first character of the name

  static constexpr DocMember empty_state[] = {{"terminator", text("t")}, {"keys", EMPTY_OBJECT}};
  static constexpr DocMember full_state[] = {{"terminator", text("u")}, {"keys", object(keys)}};
  // Both records are called s, so the later one wins whole: its terminator t stays and the three
  // keys of full_state are not merged in.
  static constexpr DocMember states[] = {{"s", object(full_state)}, {"s", object(empty_state)}};
  StateMap map;
  read_state_records(states, map);
  ASSERT_EQ(map.size(), 1u);  // a later record replaces an earlier one
  EXPECT_EQ(map.at("s").terminator, "t");
  EXPECT_TRUE(map.at("s").keys.empty());

  static constexpr DocMember unnamed[] = {{"", text("x")}};
  static constexpr DocMember no_state[] = {{"k", EMPTY_OBJECT}};
  static constexpr DocMember number_state_value[] = {{"state", DocValue{}}};
  static constexpr DocMember bad_state[] = {{"k", object(number_state_value)}};
  static constexpr DocMember number_value[] = {{"k", DocValue{}}};
  // Turns a fault into comparable text. An exception of another type escapes and fails the test,
  // and a call that throws nothing yields "no fault", which matches no expected message.
  auto fault_of = [](auto f) -> std::string {
    try {
      f();
    } catch (const InternalFault& e) {
      return e.what();
    }
    return "no fault";
  };
  EXPECT_EQ(fault_of([&] { read_key_map(unnamed); }), "a key");
  // Three different non-text values end in the same message: an object without state, a state that
  // is not text, and a default DocValue.
  EXPECT_EQ(fault_of([&] { read_key_map(no_state); }), "a state name");
  EXPECT_EQ(fault_of([&] { read_key_map(bad_state); }), "a state name");
  EXPECT_EQ(fault_of([&] { read_key_map(number_value); }), "a state name");
  static constexpr DocMember no_terminator[] = {{"keys", EMPTY_OBJECT}};
  static constexpr DocMember text_keys[] = {{"terminator", text("t")}, {"keys", text("k")}};
  static constexpr DocMember s1[] = {{"s", object(no_terminator)}};
  static constexpr DocMember s2[] = {{"s", object(text_keys)}};
  EXPECT_EQ(fault_of([&] { read_state_records(s1, map); }), "a terminator");
  EXPECT_EQ(fault_of([&] { read_state_records(s2, map); }), "a key map");
  static constexpr DocMember no_states[] = {{"option", EMPTY_OBJECT}, {"alt_aliases", EMPTY_OBJECT}};
  static constexpr DocMember no_option[] = {{"states", EMPTY_OBJECT}, {"alt_aliases", EMPTY_OBJECT}};
  // Each document leaves out one section and keeps the other two, so the message can be tied to
  // the section left out.
  EXPECT_EQ(fault_of([&] { read_keyboard_layout(no_states); }), "states");
  EXPECT_EQ(fault_of([&] { read_keyboard_layout(no_option); }), "a key map");
}

TEST(SymbolTable, OrderNamesAndLookups) {
  std::span<const SymbolRecord> records = symbol_records();
  // Stops the test on a wrong count, since the loops below index fixed ranges: 0 to 59 for
  // functions, 60 to 82 for operators, and 83 onwards for the remaining 16.
  ASSERT_EQ(records.size(), 60u + 23u + 16u);
  std::string primitives;
  for (size_t i = 0; i < 60; ++i) {
    EXPECT_EQ(records[i].kind, "function");
    primitives += records[i].glyph;
  }
  EXPECT_EQ(primitives, "+-×÷⌈⌊|*⍟○π√!∧∨⍲⍱~=≠<≤>≥⍳:⍴≢≡,⍪⊂⊃⊆∊∪∩⍋⍒↑↓⌽⊖⍉⊤⊥⍎⍕⌷⌹#↕⍭⨸⌻⍸⍷⊢⊣¿");
  std::string operators;
  for (size_t i = 60; i < 83; ++i) operators += records[i].glyph;
  EXPECT_EQ(operators, "¨⍨↣⍤∘⍠⍥↢.⊗⌸⍣⇄⊘⌾∂⍚@⌺/⌿\\⍀");
  EXPECT_EQ(records[83].glyph, "←");
  EXPECT_EQ(records.back().name, "zilde");

  std::set<std::string_view> names, glyphs;
  for (const SymbolRecord& r : records) {
    EXPECT_TRUE(names.insert(r.name).second) << r.name;
    EXPECT_TRUE(glyphs.insert(r.glyph).second) << r.glyph;
  }

  struct Case {
    const char* glyph;
    const char* name;
    const char* kind;
    const char* monad;
    const char* dyad;
    const char* aliases;
  };
  const Case cases[] = {
      {"+", "add", "function", "conjugate", "plus", ""},
      {"<", "less", "function", "", "less", ""},
      {"○", "circle", "function", "cis", "circle", ""},
      {"¨", "each", "monadic-operator", "", "", "dieresis"},
      {"↣", "before", "dyadic-operator", "", "", "bind"},
      {"⌿", "slash-bar", "monadic-operator", "", "", "reduce-first"},
      {"•", "bullet", "system", "", "", "system"},
      {"⍝", "comment", "comment", "", "", ""},
      {"⍢", "del-diaeresis", "argument", "", "", "operator-recursion"},
  };
  for (const Case& c : cases) {
    const SymbolRecord* r = symbol_by_glyph(c.glyph);
    ASSERT_TRUE(r) << c.glyph;
    EXPECT_EQ(r->name, c.name);
    EXPECT_EQ(r->kind, c.kind);
    EXPECT_EQ(r->monad, c.monad);
    EXPECT_EQ(r->dyad, c.dyad);
    EXPECT_EQ(r->aliases, c.aliases);
  }
  // Lookup goes by whole glyph only: reduc, the start of the alias reduce-first above, finds
  // nothing.
  for (const char* missing : {"", "⍞", "iota-underbar", "reduc"}) {
    EXPECT_FALSE(symbol_by_glyph(missing)) << missing;
  }
}

}  // namespace
}  // namespace kavrel
