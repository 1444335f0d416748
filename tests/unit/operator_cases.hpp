// Running KVR text in a session and showing the outcome for the operator tests.
#pragma once

#include <initializer_list>
#include <span>
#include <string>

#include "eval_harness.hpp"
#include "shape_text.hpp"

namespace kavrel::operator_tests {

// Like describe, without its quoted texts and keys.
inline std::string show(const Item& it) {
  if (auto t = describe_scalar(it)) return *t;
  if (it.is(Tag::Array)) {
    std::string s = test::shape_prefix(value_dims(it)) + "<";
    for (size_t i = 0; i < value_count(it); ++i) s += (i ? " " : "") + operator_tests::show(value_ravel_item(it, i));
    return s + ">";
  }
  return "?";
}

inline std::string show(const RunResult& r) {
  return result_text(r, [](const Item& it) { return operator_tests::show(it); });
}

inline void append_output(std::string& out, const RunResult& r) {
  for (const OutputEvent& e : r.output)
    if (auto it = e.data.find("text/plain"); it != e.data.end()) out += "|" + it->second.text;
}

// The outcome, then the explicit output texts each after a "|".
inline std::string outcome(Session& s, std::string_view text) {
  RunOptions o;
  o.echo = false;
  RunResult r = run_source(s, text, std::move(o));
  std::string out = operator_tests::show(r);
  append_output(out, r);
  return out;
}

// Each program in a fresh session.
inline void check(std::initializer_list<Case> cases) {
  for (const Case& c : cases) {
    auto s = session_new();
    EXPECT_EQ(outcome(*s, c.source), c.expected) << c.source;
  }
}

// In a fresh session with the default options: the value, or the error's
// kind and message without its span; output lines follow "|", the last
// newline dropped.
inline std::string run_alone(std::string_view text) {
  auto s = session_new();
  RunResult r = run_source(*s, text, RunOptions{});
  std::string out = r.error ? error_message(*r.error) : r.value ? operator_tests::show(*r.value) : r.function ? "function" : "none";
  append_output(out, r);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

inline void check_alone(std::span<const Case> cases) {
  for (const Case& c : cases) EXPECT_EQ(run_alone(c.source), c.expected) << c.source;
}

}  // namespace kavrel::operator_tests
