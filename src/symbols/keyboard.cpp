/*
 * Reads a constant tree of named members into key maps and searches those maps for the keys that
 * type a given text. The readers build on one another: the layout reader takes the states, the
 * option keys and the aliases from the document's top level, and a shape it does not expect ends
 * in internal_fault. The result is built once from LAYOUT_DOCUMENT and shared, so
 * glyph_key_sequence can hold plain pointers into it while it searches.
 */
#include "symbols/keyboard.hpp"

#include <deque>

#include "base/core.hpp"
#include "base/utf8.hpp"

namespace kavrel {

namespace {

// Taking the array by reference lets N supply the count. The value keeps a pointer to the array
// and copies nothing, so the members must outlive it.
template <size_t N>
constexpr DocValue object(const DocMember (&members)[N]) {
  return DocValue{DocValue::Kind::Object, {}, members, N};
}
constexpr DocValue text(std::string_view t) { return DocValue{DocValue::Kind::Text, t, nullptr, 0}; }

#include "symbols/keyboard_layout.inc"

// The document is ours and valid UTF-8.
char32_t first_char(std::string_view s) {
  KV_CHECK(!s.empty() && utf8_sequence_length(uint8_t(s[0])) <= s.size(), "a key");
  return utf8_first(s);
}

// A linear scan: with duplicate names the first one wins. The pointer returned points into the
// document.
const DocValue* member(std::span<const DocMember> members, std::string_view name) {
  for (const DocMember& m : members)
    if (m.name == name) return &m.value;
  return nullptr;
}

std::span<const DocMember> object_member(std::span<const DocMember> members, std::string_view name,
                                         const char* fault) {
  const DocValue* v = member(members, name);
  if (!v || v->kind != DocValue::Kind::Object) internal_fault(fault);
  return v->object();
}

}  // namespace

KeyMap read_key_map(std::span<const DocMember> members) {
  KeyMap out;
  out.reserve(members.size());
  for (const DocMember& m : members) {
    if (m.name.empty()) internal_fault("a key");
    // The first character of the name is the key, and anything after it is ignored.
    const char32_t key = first_char(m.name);
    if (m.value.kind == DocValue::Kind::Text) {
      out.emplace_back(key, KeyAction{KeyAction::Kind::Output, std::string(m.value.text)});
      continue;
    }
    // A value that is neither text nor object leaves name null, so it meets the same fault as an
    // object without "state".
    const DocValue* name = m.value.kind == DocValue::Kind::Object ? member(m.value.object(), "state") : nullptr;
    if (!name || name->kind != DocValue::Kind::Text) internal_fault("a state name");
    out.emplace_back(key, KeyAction{KeyAction::Kind::State, std::string(name->text)});
  }
  return out;
}

void read_state_records(std::span<const DocMember> members, StateMap& into) {
  for (const DocMember& m : members) {
    // A record that is not an object is read as an empty one, so the missing terminator reports
    // it.
    std::span<const DocMember> body = m.value.kind == DocValue::Kind::Object ? m.value.object() : std::span<const DocMember>{};
    const DocValue* terminator = member(body, "terminator");
    if (!terminator || terminator->kind != DocValue::Kind::Text) internal_fault("a terminator");
    StateRecord record{std::string(terminator->text), read_key_map(object_member(body, "keys", "a key map"))};
    // A state named twice keeps its later record, while a key listed twice in a key map keeps both
    // entries in order.
    into.insert_or_assign(std::string(m.name), std::move(record));
  }
}

KeyboardLayout read_keyboard_layout(std::span<const DocMember> document) {
  KeyboardLayout layout;
  read_state_records(object_member(document, "states", "states"), layout.states);
  layout.option = read_key_map(object_member(document, "option", "a key map"));
  layout.alt_aliases = read_key_map(object_member(document, "alt_aliases", "a key map"));
  return layout;
}

const KeyboardLayout& keyboard_layout() {
  static const KeyboardLayout layout = read_keyboard_layout(LAYOUT_DOCUMENT);
  return layout;
}

std::string glyph_key_sequence(std::string_view text) {
  bool ascii = true;
  // An empty text passes as ASCII too and returns before the layout is built.
  for (unsigned char b : text) ascii = ascii && b < 0x80;
  if (ascii) return {};
  const KeyboardLayout& layout = keyboard_layout();
  // Level by level, each level in document order: the shortest sequence wins,
  // and among equals the first. The states form no cycle, so this ends.
  std::deque<std::pair<std::string, const KeyMap*>> queue;
  // The search begins at the option keys alone; alt_aliases plays no part in the sequences found.
  queue.emplace_back(std::string(), &layout.option);
  while (!queue.empty()) {
    // The entry is moved out before pop_front destroys it. The map pointer stays good because it
    // points into the static layout.
    auto [sequence, keys] = std::move(queue.front());
    queue.pop_front();
    for (const auto& [key, action] : *keys) {
      std::string candidate = sequence;
      candidate += ' ';
      append_utf8(candidate, key);
      if (action.kind == KeyAction::Kind::Output) {
        if (action.text == text) return candidate;
        continue;
      }
      // State names are resolved here and not when the layout is read, so a key naming an absent
      // state is reported once a search reaches it.
      auto it = layout.states.find(action.text);
      if (it == layout.states.end()) internal_fault("no entry found for key");
      // A terminator counts as typed by the key that enters its state, without a further key.
      // Otherwise the state's keys are queued: if a enters a state where b outputs the text, the
      // result is " a b".
      if (it->second.terminator == text) return candidate;
      queue.emplace_back(std::move(candidate), &it->second.keys);
    }
  }
  return {};
}

}  // namespace kavrel
