// The handler columns of the system names, made from the evaluator's list
// (symbols/system_name_list.inc) row for row. A new system name's handler is
// named in its row there; its header is included here.
#include "csv/csv.hpp"
#include "data/deflate.hpp"
#include "data/digests.hpp"
#include "data/fetch.hpp"
#include "data/text.hpp"
#include "date/date.hpp"
#include "display/prefs.hpp"
#include "eval/outcome.hpp"
#include "eval/system_names.hpp"
#include "files/file_system.hpp"
#include "files/paths.hpp"
#include "files/streams.hpp"
#include "image/image.hpp"
#include "inspection/names.hpp"
#include "plot/renderer.hpp"
#include "regex/regex.hpp"
#include "system/decompose.hpp"
#include "system/host.hpp"
#include "system/json_values.hpp"
#include "system/numeric_input.hpp"
#include "system/random.hpp"
#include "xml/elements.hpp"

namespace kavrel {

namespace {

using K = SystemCallable::Kind;

// The handler column of a row without one.
struct None {};
constexpr None NONE;

// A row's handler in the form its kind calls: a handler of another form does
// not compile.
template <K kind>
constexpr SystemHandler handler(None) {
  return {};
}
template <K kind>
  requires(kind == K::Plain)
constexpr SystemHandler handler(PlainHandler h) {
  return {h, nullptr, nullptr};
}
template <K kind>
  requires(kind == K::ItemHandler)
constexpr SystemHandler handler(ItemHandler h) {
  return {nullptr, h, nullptr};
}
template <K kind>
  requires(kind == K::SessionHandler)
constexpr SystemHandler handler(SessionHandler h) {
  return {nullptr, nullptr, h};
}

constexpr PlainHandler inverse(None) { return nullptr; }
constexpr PlainHandler inverse(PlainHandler h) { return h; }

constexpr SystemHandler FUNCTIONS[] = {
#define KV_SYSTEM_NAME(name, kind, valence, function, inverse_valence, inverse_function) handler<K::kind>(function),
#include "symbols/system_name_list.inc"
#undef KV_SYSTEM_NAME
};

constexpr PlainHandler INVERSES[] = {
#define KV_SYSTEM_NAME(name, kind, valence, function, inverse_valence, inverse_function) inverse(inverse_function),
#include "symbols/system_name_list.inc"
#undef KV_SYSTEM_NAME
};

constexpr SystemHandlerColumns COLUMNS{FUNCTIONS, INVERSES};

}  // namespace

const SystemHandlerColumns& system_handler_columns() noexcept { return COLUMNS; }

}  // namespace kavrel
