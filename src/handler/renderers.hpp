// Renderers: what a value that shows itself richer than text (an element as
// HTML, an SVG document, a picture, a plot) carries in its axis information.
// The display and •mime call the renderer with the value; it answers with a
// MIME bundle of one entry, {type: content}.
#pragma once

#include <string_view>

#include "array/function_value.hpp"
#include "primitive/primitives.hpp"

namespace kavrel {

// A renderer: a monadic plain handler under its name (a static text). It is
// no entry of the system-name table, so no name looks it up.
Ref<FunctionValue> renderer_function(std::string_view name, PlainHandler handler);

// The value with that renderer in place of any it had. A failure of the
// validating rebuild is `message` with the kind it reported.
Result<Item> attach_renderer(Item value, std::string_view name, PlainHandler handler, std::string_view message,
                             const CallContext& ctx);
// The same with a renderer made once and shared, for makers of many values.
Result<Item> attach_renderer(Item value, Ref<FunctionValue> renderer, std::string_view message,
                             const CallContext& ctx);

// A renderer's answer, built last: the record {type: content}, or `message`
// with the record builder's kind. The text form holds a character vector and
// refuses a text beyond the array limits.
Result<Item> renderer_bundle(std::string_view type, Item content, std::string_view message, const CallContext& ctx);
Result<Item> renderer_text_bundle(std::string_view type, std::string_view text, std::string_view message,
                                  const CallContext& ctx);

}  // namespace kavrel
