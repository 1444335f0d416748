/*
 * Packs the outcome of a run into one JSON object with the members value, output and error.
 * worker_result_json leads: it measures the value, prunes it, writes it through value_to_json, and
 * turns a refusal at any of these steps into an error record with a null value. The span, event
 * and error writers supply the smaller records inside it.
 */
#include "protocol/run_json.hpp"

#include "array/array.hpp"
#include "array/rebuild.hpp"
#include "error/presentation.hpp"
#include "keyed/keyed.hpp"
#include "protocol/value_json.hpp"

namespace kavrel {

namespace {

using json::Value;

// Axis names alone do not make a record; the first axis must carry keys. An array may have names
// only, so the key list is tested for emptiness before its first entry is read.
bool is_record(const Item& v) {
  if (!v.is(Tag::Array)) return false;
  const Array& a = v.as_array();
  const AxisInfo* info = a.axis_info();
  return a.rank() == 1 && info && !info->keys.empty() && info->keys[0];
}

}  // namespace

Item prune_function_entries(const Item& value) {
  if (!value.is(Tag::Array) || !value.as_array().store().is_mixed()) return value;
  const Array& a = value.as_array();
  const bool record = is_record(value);
  std::vector<Item> items;
  std::vector<Text> keys;
  bool dropped = false;
  bool changed = false;
  const auto& stored = a.store().items();
  for (size_t i = 0; i < stored.size(); ++i) {
    const Item& it = stored[i];
    // Only direct members of a record are dropped. A function in a plain list stays, so
    // value_to_json later refuses the whole value and the run reports a Domain error.
    if (record && (it.is(Tag::Function) || it.is(Tag::Operator))) {
      dropped = true;
      continue;
    }
    Item pruned = prune_function_entries(it);
    // Pruning hands an unchanged array back as the same object, so a different address means
    // something inside was rebuilt. Compare before the move below empties the item.
    changed |= it.is(Tag::Array) && &pruned.as_array() != &it.as_array();
    items.push_back(std::move(pruned));
    if (record) keys.push_back(a.axis_info()->keys[0]->keys[i]);
  }
  if (!dropped && !changed) return value;
  if (!dropped) return array_item_with_shape(array_shape_clone(a.shape), Storage::mixed(std::move(items)));
  auto rebuilt = keyed_vector_new(std::move(keys), std::move(items));
  KV_CHECK(rebuilt.has_value(), "a record without some members could not be rebuilt");
  // keyed_vector_new gets only keys and items, so axis names have to be put back separately.
  if (!a.axis_info()->names.empty()) {
    auto named = value_with_names_and_keys(std::move(*rebuilt), a.axis_info()->names);
    KV_CHECK(named.has_value(), "a record's own names refused");
    return std::move(*named);
  }
  return std::move(*rebuilt);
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
  // Text goes out as it is and bytes as base64. The record does not say which was used.
  for (const auto& [mime, content] : event.data)
    data.members.emplace_back(mime, Value::string(content.tag == MimeData::Tag::Text ? content.text
                                                                                     : base64_encode(content.bytes)));
  Value out = Value::object();
  out.members.emplace_back("kind", Value::string(std::string(output_kind_name(event.kind))));
  out.members.emplace_back("data", std::move(data));
  return out;
}

Value worker_result_json(const RunResult& outcome) {
  // A copy, because refuse may fill it in. An error from the run itself wins: each later refusal
  // is tried only while this is empty.
  std::optional<EvalError> error = outcome.error;
  auto refuse = [&](ErrorCode code, const char* message) {
    error = make_error(SourceSpan{make_source("<json>", ""), 0, 0}, ErrorKind(code), message);
  };
  Value value;
  bool unwritable = outcome.function || outcome.op;
  // Measured before pruning: pruning walks every item as often as it is
  // shared, which only a value of bounded size makes affordable.
  const char* refusal = !error && outcome.value ? value_protocol_refusal(*outcome.value) : nullptr;
  if (refusal) {
    refuse(ErrorCode::Limit, refusal);
  } else if (!error && outcome.value) {
    // An empty result means a function or operator survived pruning, for example inside a plain
    // list.
    auto written = value_to_json(prune_function_entries(*outcome.value));
    if (written) value = std::move(*written);
    else unwritable = true;
  }
  if (!error && unwritable) refuse(ErrorCode::Domain, "functions cannot be exported through JSON");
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
