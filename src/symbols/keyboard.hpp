// The built-in keyboard layout: keys pressed with Option (Alt) give a glyph or
// enter a dead-key state in which the next key picks one.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kavrel {

// The layout is kept as a document of ordered objects; member order matters.
struct DocMember;
struct DocValue {
  enum class Kind : unsigned char { Text, Object, Other };
  Kind kind = Kind::Other;
  std::string_view text;              // Text
  const DocMember* members = nullptr;  // Object
  size_t count = 0;
  constexpr std::span<const DocMember> object() const noexcept;
};
struct DocMember {
  std::string_view name;
  DocValue value;
};
constexpr std::span<const DocMember> DocValue::object() const noexcept { return {members, count}; }

struct KeyAction {
  enum class Kind : unsigned char { Output, State };
  Kind kind = Kind::Output;
  std::string text;  // the glyph text, or the state's name
  friend bool operator==(const KeyAction&, const KeyAction&) = default;
};
// In document order.
using KeyMap = std::vector<std::pair<char32_t, KeyAction>>;

struct StateRecord {
  std::string terminator;
  KeyMap keys;
};
using StateMap = std::unordered_map<std::string, StateRecord>;

struct KeyboardLayout {
  KeyMap option;
  KeyMap alt_aliases;
  StateMap states;
};

// A malformed document is an internal fault.
KeyMap read_key_map(std::span<const DocMember> members);
void read_state_records(std::span<const DocMember> members, StateMap& into);
KeyboardLayout read_keyboard_layout(std::span<const DocMember> document);

// Built on first use, shared read-only afterwards.
const KeyboardLayout& keyboard_layout();

// The keys that type the text, each after one space: the first with Option,
// the rest in the dead-key states. Empty for ASCII or an untypable text.
std::string glyph_key_sequence(std::string_view text);

}  // namespace kavrel
