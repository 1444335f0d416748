// What the evaluator's tests share: short texts of values, outcomes and
// errors, running a program, tables of programs, and small builders.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "array/array.hpp"
#include "base/utf8.hpp"
#include "eval/records.hpp"
#include "eval/session.hpp"
#include "number/text.hpp"
#include "shape_text.hpp"

namespace kavrel {

inline const AxisKeys* first_axis_keys(const Item& it) {
  const AxisInfo* info = it.is(Tag::Array) ? it.as_array().axis_info() : nullptr;
  return info && !info->keys.empty() ? info->keys[0].get() : nullptr;
}

// A nonempty character vector without keys, as one quoted text.
inline bool plain_text(const Item& it) {
  if (!it.is(Tag::Array) || value_rank(it) != 1 || value_count(it) == 0 || first_axis_keys(it)) return false;
  for (size_t i = 0; i < value_count(it); ++i)
    if (!value_ravel_item(it, i).is(Tag::Char)) return false;
  return true;
}

inline std::string quoted_text(const Item& it) {
  std::string s = "\"";
  for (size_t i = 0; i < value_count(it); ++i) append_utf8(s, value_ravel_item(it, i).as_char());
  return s + "\"";
}

// The items of an array in ravel order, each after its key when it has one.
template <class Text>
std::string items_text(const Item& it, Text text) {
  const AxisKeys* keys = first_axis_keys(it);
  // A first-axis key labels the first item of its major cell.
  const auto dims = value_dims(it);
  const size_t n = value_count(it), cell = dims.empty() || dims[0] == 0 ? 1 : n / dims[0];
  std::string s = "<";
  for (size_t i = 0; i < n; ++i) {
    if (i) s += " ";
    if (keys && cell && i % cell == 0 && keys->keys[i / cell]) s += keys->keys[i / cell]->text + ":";
    s += text(value_ravel_item(it, i));
  }
  return s + ">";
}

// Numbers in their short form, characters quoted, functions as "fn"; none
// for anything else.
inline std::optional<std::string> describe_scalar(const Item& it) {
  if (it.is_number()) return number_text(it);
  if (it.is(Tag::Char)) {
    std::string s = "'";
    append_utf8(s, it.as_char());
    return s + "'";
  }
  if (it.is(Tag::Function)) return "fn";
  return std::nullopt;
}

// Numbers in their short form, characters quoted, arrays other than vectors
// after their shape ("2,3,:<…>").
inline std::string describe(const Item& it) {
  if (auto t = describe_scalar(it)) return *t;
  if (!it.is(Tag::Array)) return "?";
  if (plain_text(it)) return quoted_text(it);
  return test::shape_prefix(value_dims(it)) + items_text(it, [](const Item& e) { return describe(e); });
}

// Numbers in their exact form, characters bare, no shapes.
inline std::string show(const Item& it) {
  if (it.is_number()) return number_text(it, true);
  if (it.is(Tag::Char)) {
    std::string s;
    append_utf8(s, it.as_char());
    return s;
  }
  if (it.is(Tag::Function)) return "fn";
  if (!it.is(Tag::Array)) return "?";
  if (plain_text(it)) return quoted_text(it);
  return items_text(it, [](const Item& e) { return show(e); });
}

inline std::string error_message(const EvalError& e) {
  return std::string(error_code_name(e.kind.code())) + " " + e.message;
}

// Kind, message and the byte span of the error.
inline std::string describe_error(const EvalError& e) {
  return error_message(e) + " @" + std::to_string(e.span.start) + "-" + std::to_string(e.span.end);
}

template <class ItemText>
std::string result_text(const RunResult& r, ItemText text) {
  if (r.error) return describe_error(*r.error);
  if (r.value) return text(*r.value);
  if (r.function) return "function";
  if (r.op) return "operator";
  return "none";
}

inline std::string describe(const RunResult& r) {
  return result_text(r, [](const Item& it) { return describe(it); });
}
inline std::string show(const RunResult& r) {
  return result_text(r, [](const Item& it) { return show(it); });
}

inline std::string describe(const Result<Outcome>& r) {
  if (!r) return describe_error(r.error());
  if (auto* it = std::get_if<Item>(&*r)) return describe(*it);
  if (std::holds_alternative<Ref<FunctionValue>>(*r)) return "function";
  if (std::holds_alternative<Ref<OperatorValue>>(*r)) return "operator";
  if (std::holds_alternative<NoValue>(*r)) return "none";
  return "?";
}

inline std::string run(Session& s, std::string_view text, RunOptions options = {}) {
  return describe(run_source(s, text, std::move(options)));
}

struct Case {
  const char* source;
  const char* expected;
};

// Each program in a fresh session, which must end with no call in progress.
inline void run_cases(std::span<const Case> cases) {
  for (const Case& c : cases) {
    auto s = session_new();
    EXPECT_EQ(run(*s, c.source), c.expected) << c.source;
    EXPECT_EQ(s->depth.depth, 0u) << c.source;
    EXPECT_TRUE(s->frames.empty()) << c.source;
    EXPECT_FALSE(s->current_frame) << c.source;
  }
}

inline Item vec(std::initializer_list<int64_t> xs) {
  std::vector<Item> items;
  for (int64_t x : xs) items.push_back(Item::integer(x));
  const uint64_t n = items.size();
  return array_from_items({n}, std::move(items)).value();
}

inline Item keyed(std::vector<std::pair<std::string, Item>> entries) {
  std::vector<RecordEntry> e;
  for (auto& [k, v] : entries) e.push_back(RecordEntry{make_text(k), std::move(v)});
  return keyed_vector_new(std::move(e)).value();
}

// Nodes as the factories make them, not yet derived.
inline Ref<FunctionValue> monadic_op(OperatorKind k, Operand o, uint8_t mode = 0, int64_t word = 0) {
  OperatorIdentity id;
  id.kind = k;
  id.mode = mode;
  id.word = word;
  return FunctionValue::make_derived_monadic(id, std::move(o));
}

inline Ref<FunctionValue> dyadic_op(OperatorKind k, Operand l, Operand r) {
  OperatorIdentity id;
  id.kind = k;
  return FunctionValue::make_derived_dyadic(id, std::move(l), std::move(r));
}

}  // namespace kavrel
