// Run results, output events and errors as the JSON records the front ends share.
#pragma once

#include "array/error.hpp"
#include "eval/session.hpp"
#include "execution/output_events.hpp"
#include "json/json.hpp"

namespace kavrel {

json::Value worker_result_json(const RunResult& outcome);
json::Value error_record_json(const EvalError& error);
json::Value output_event_json(const OutputEvent& event);
json::Value span_to_json(const SourceSpan& span);

// Records (keyed vectors, nested ones too) without their function and operator members.
Item prune_function_entries(const Item& value);

}  // namespace kavrel
