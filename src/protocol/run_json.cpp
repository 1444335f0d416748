#include "protocol/run_json.hpp"

#include "array/array.hpp"
#include "error/presentation.hpp"
#include "keyed/keyed.hpp"
#include "protocol/value_json.hpp"

namespace kavrel {

namespace {

using json::Value;

bool is_record(const Item& v) {
  if (!v.is(Tag::Array)) return false;
  const Array& a = v.as_array();
  const AxisInfo* info = a.axis_info();
  return a.rank() == 1 && info && !info->keys.empty() && info->keys[0];
}

}  // namespace

Item prune_function_entries(const Item& value) {
  if (!is_record(value)) return value;
  auto parts = keyed_parts(value);
  if (!parts) return value;
  std::vector<Text> keys;
  std::vector<Item> items;
  bool changed = false;
  for (auto& e : *parts) {
    if (e.item.is(Tag::Function) || e.item.is(Tag::Operator)) {
      changed = true;
      continue;
    }
    Item pruned = prune_function_entries(e.item);
    changed |= !(pruned.is(Tag::Array) && e.item.is(Tag::Array) && &pruned.as_array() == &e.item.as_array());
    keys.push_back(e.key);
    items.push_back(std::move(pruned));
  }
  if (!changed) return value;
  auto rebuilt = keyed_vector_new(std::move(keys), std::move(items));
  return rebuilt ? std::move(*rebuilt) : value;
}

Value span_to_json(const SourceSpan& span) {
  Value source = Value::object();
  source.members.emplace_back("name", Value::string(span.source ? span.source->name : ""));
  source.members.emplace_back("text", Value::string(span.source ? span.source->text : ""));
  Value out = Value::object();
  out.members.emplace_back("source", std::move(source));
  out.members.emplace_back("span", Value::array({Value::unsigned_integer(span.start), Value::unsigned_integer(span.end)}));
  return out;
}

Value error_record_json(const EvalError& error) {
  Value out = span_to_json(error.span);
  out.members.emplace_back("kind", Value::string(std::string(error.kind.name())));
  out.members.emplace_back("message", Value::string(error.message));
  out.members.emplace_back("display", Value::string(error_display_text(error)));
  Value calls = Value::array();
  for (const CallSite& c : error.calls) calls.push(span_to_json(c.span));
  out.members.emplace_back("calls", std::move(calls));
  return out;
}

Value output_event_json(const OutputEvent& event) {
  Value data = Value::object();
  for (const auto& [mime, content] : event.data)
    data.members.emplace_back(mime, Value::string(content.tag == MimeData::Tag::Text ? content.text
                                                                                     : base64_encode(content.bytes)));
  Value out = Value::object();
  out.members.emplace_back("kind", Value::string(std::string(output_kind_name(event.kind))));
  out.members.emplace_back("data", std::move(data));
  return out;
}

Value worker_result_json(const RunResult& outcome) {
  std::optional<EvalError> error = outcome.error;
  Value value;
  bool unwritable = outcome.function || outcome.op;
  if (!error && outcome.value) {
    auto written = value_to_json(prune_function_entries(*outcome.value));
    if (written) value = std::move(*written);
    else unwritable = true;
  }
  if (!error && unwritable) {
    SourceSpan span{make_source("<json>", ""), 0, 0};
    error = make_error(span, ErrorKind(ErrorCode::Domain), "functions cannot be exported through JSON");
  }
  if (error) value = Value::null();
  Value output = Value::array();
  for (const OutputEvent& e : outcome.output) output.push(output_event_json(e));
  Value out = Value::object();
  out.members.emplace_back("value", std::move(value));
  out.members.emplace_back("output", std::move(output));
  out.members.emplace_back("error", error ? error_record_json(*error) : Value::null());
  return out;
}

}  // namespace kavrel
