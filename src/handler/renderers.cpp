/*
 * Makes renderer functions, ties them to values through the axis information, and builds the
 * one-entry records they answer with, turning each failure into the caller's message at the call.
 */
#include "handler/renderers.hpp"

#include "array/rebuild.hpp"
#include "base/utf8.hpp"
#include "eval/system_names.hpp"
#include "handler/options.hpp"
#include "keyed/keyed.hpp"

namespace kavrel {

namespace {
constexpr uint8_t MONADIC = 0;
}  // namespace

Ref<FunctionValue> renderer_function(std::string_view name, PlainHandler handler) {
  return plain_system_function(name, MONADIC, handler);
}

// Makes a new function value on every call, then hands over to the overload that takes a finished
// one.
Result<Item> attach_renderer(Item value, std::string_view name, PlainHandler handler, std::string_view message,
                             const CallContext& ctx) {
  return attach_renderer(std::move(value), renderer_function(name, handler), message, ctx);
}

Result<Item> attach_renderer(Item value, Ref<FunctionValue> renderer, std::string_view message,
                             const CallContext& ctx) {
  return call_result(value_axis_info_update(std::move(value), std::move(renderer)), ctx, message);
}

Result<Item> renderer_bundle(std::string_view type, Item content, std::string_view message, const CallContext& ctx) {
  return call_result(single_key_record(type, std::move(content)), ctx, message);
}

Result<Item> renderer_text_bundle(std::string_view type, std::string_view text, std::string_view message,
                                  const CallContext& ctx) {
  // Counted in characters, not bytes: "é" is two bytes but one character. Testing first spares
  // building a vector that would be refused.
  if (utf8_count(text) > MAX_ITEMS) return call_error(ctx, ErrorCode::Limit, message);
  return renderer_bundle(type, text_to_char_vector(text), message, ctx);
}

}  // namespace kavrel
