// Running KVR text in a session and showing the outcome for the operator tests.
#pragma once

#include <string>

#include "array/array.hpp"
#include "eval/session.hpp"
#include "number/text.hpp"

namespace kavrel::operator_tests {

inline std::string show(const Item& it) {
  if (it.is_number()) return number_text(it);
  if (it.is(Tag::Char)) {
    std::string s = "'";
    append_utf8(s, it.as_char());
    return s + "'";
  }
  if (it.is(Tag::Function)) return "fn";
  if (it.is(Tag::Array)) {
    auto dims = value_dims(it);
    std::string s;
    if (dims.size() != 1) {
      for (uint64_t d : dims) s += std::to_string(d) + ",";
      s += ":";
    }
    s += "<";
    for (size_t i = 0; i < value_count(it); ++i) s += (i ? " " : "") + show(value_ravel_item(it, i));
    return s + ">";
  }
  return "?";
}

inline std::string show_error(const EvalError& e) {
  return std::string(error_code_name(e.kind.code())) + " " + e.message + " @" + std::to_string(e.span.start) + "-" +
         std::to_string(e.span.end);
}

inline std::string show(const RunResult& r) {
  if (r.error) return show_error(*r.error);
  if (r.value) return show(*r.value);
  if (r.function) return "function";
  return "none";
}

// The outcome, then the explicit output texts each after a "|".
inline std::string run(Session& s, std::string_view text) {
  RunOptions o;
  o.echo = false;
  RunResult r = run_source(s, text, std::move(o));
  std::string out = show(r);
  for (const OutputEvent& e : r.output)
    if (auto it = e.data.find("text/plain"); it != e.data.end()) out += "|" + it->second.text;
  return out;
}

}  // namespace kavrel::operator_tests
