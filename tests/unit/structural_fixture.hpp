// What the tests of the structural primitives share: values described with
// their store kinds, keys and names, and a session to evaluate in.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "array/array.hpp"
#include "array/cells.hpp"
#include "array/keys.hpp"
#include "array/rebuild.hpp"
#include "base/utf8.hpp"
#include "eval/session.hpp"
#include "number/text.hpp"
#include "primitive/primitives.hpp"

#include "kinds_text.hpp"

namespace kavrel::structural_test {

inline std::string kind_of(const Array& a) { return test::store_kind_name(a); }

// Arrays as "kind d,d:<items>" (a vector without its dimension); exact
// integers print with their ₓ.
inline std::string describe(const Item& it) { return test::kinded(it); }

inline std::string describe_error(const EvalError& e) { return test::error_text(e); }

inline std::string describe(const Result<Item>& r) { return r ? describe(*r) : describe_error(r.error()); }

// Keys of one axis as "a b -" (- for a position without a key), or "none".
inline std::string keys_text(const Item& v, size_t axis) {
  const AxisInfo* info = v.is(Tag::Array) ? v.as_array().axis_info() : nullptr;
  if (!info || info->keys.empty() || !info->keys[axis]) return "none";
  std::string s;
  for (const Text& k : info->keys[axis]->keys) s += (s.empty() ? "" : " ") + (k ? k->text : std::string("-"));
  return s;
}

// Axis names as "row col" (- for an unnamed axis), or "none".
inline std::string names_text(const Item& v) {
  const AxisInfo* info = v.is(Tag::Array) ? v.as_array().axis_info() : nullptr;
  if (!info || info->names.empty()) return "none";
  std::string s;
  for (const Text& n : info->names) s += (s.empty() ? "" : " ") + (n ? n->text : std::string("-"));
  return s;
}

struct Case {
  const char* source;
  const char* expected;
};

class Structural : public ::testing::Test {
 protected:
  std::unique_ptr<Session> session = session_new();
  CallContext ctx() { return CallContext{*session, SourceSpan{0, 0}}; }

  Item eval(std::string_view text) {
    RunResult r = run_source(*session, text, RunOptions{});
    EXPECT_FALSE(r.error) << text << ": " << (r.error ? r.error->message : "");
    EXPECT_TRUE(r.value) << text;
    return r.value ? *r.value : Item::integer(0);
  }
  std::string run(std::string_view text) {
    RunResult r = run_source(*session, text, RunOptions{});
    if (r.error) return describe_error(*r.error);
    return r.value ? describe(*r.value) : "none";
  }
  void run_cases(std::span<const Case> cases) {
    for (const Case& c : cases) EXPECT_EQ(run(c.source), c.expected) << c.source;
  }
  // The value with key lists on some axes ("a b -": - is no key).
  Item keyed(std::string_view text, std::vector<std::vector<const char*>> keys) {
    Item v = eval(text);
    std::vector<Ref<AxisKeys>> tables;
    for (const auto& list : keys) {
      if (list.empty()) {
        tables.emplace_back();
        continue;
      }
      std::vector<Text> t;
      for (const char* k : list) t.push_back(std::string_view(k) == "-" ? Text() : make_text(k));
      tables.push_back(axis_keys_new(std::move(t)).value());
    }
    return value_set_axis_keys(std::move(v), std::move(tables)).value();
  }
  Item named(Item v, std::vector<const char*> names) {
    std::vector<Text> t;
    for (const char* n : names) t.push_back(std::string_view(n) == "-" ? Text() : make_text(n));
    return value_with_names_and_keys(std::move(v), std::move(t)).value();
  }
  Ref<FunctionValue> function(std::string_view glyph) {
    RunResult r = run_source(*session, glyph, RunOptions{});
    EXPECT_TRUE(r.function);
    return r.function;
  }
};

}  // namespace kavrel::structural_test
