// The handler column of the system names: one row per name of the evaluator's
// table, in its order, each naming the name it serves so that the two cannot
// drift apart. A new system name's handler goes into its row here.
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

struct Row {
  std::string_view name;
  K kind;  // the form of the handler, which must be the table's kind
  SystemHandler handler;
};

constexpr Row plain(std::string_view name, PlainHandler h = nullptr) { return {name, K::Plain, {h, nullptr, nullptr}}; }
constexpr Row item(std::string_view name, ItemHandler h = nullptr) {
  return {name, K::ItemHandler, {nullptr, h, nullptr}};
}
constexpr Row session(std::string_view name, SessionHandler h) {
  return {name, K::SessionHandler, {nullptr, nullptr, h}};
}
// Kinds the evaluator calls itself.
constexpr Row own(std::string_view name, K kind) { return {name, kind, {}}; }

constexpr Row ROWS[] = {
    plain("•c", &system_c),
    plain("•csv", &system_csv),
    plain("•json", &system_json),
    own("•mime", K::Mime),
    plain("•element", &system_element),
    plain("•xml", &system_xml),
    plain("•svg", &system_svg),
    plain("•plot", &system_plot),
    plain("•image", &system_image),
    plain("•vfi", &system_vfi),
    plain("•r", &system_r),
    plain("•distribution", &system_distribution),
    plain("•rand", &system_rand),
    plain("•nget", &system_nget),
    item("•nput", &system_nput),
    plain("•fetch", &system_fetch),
    plain("•deflate", &system_deflate),
    plain("•hash", &system_hash),
    plain("•uuid", &system_uuid),
    plain("•normalize", &system_normalize),
    plain("•decompose", &system_decompose),
    plain("•ucs", &system_ucs),
    own("•load", K::ModuleLoad),
    plain("•signal", &system_signal),
    plain("•storage", &system_storage),
    own("•time", K::Time),
    plain("•host", &system_host),
    item("•delay", &system_delay),
    plain("•date", &system_date),
    plain("•path", &system_path),
    plain("•metadata", &system_metadata),
    plain("•readdir", &system_readdir),
    item("•copy", &system_copy),
    item("•rename", &system_rename),
    item("•remove", &system_remove),
    item("•mkdir", &system_mkdir),
    session("•prefs", &system_prefs),
    session("•nc", &system_nc),
    session("•nl", &system_nl),
    session("•src", &system_src),
    session("•ex", &system_ex),
    session("•literal", &system_literal),
};

struct InverseRow {
  std::string_view name;
  PlainHandler handler = nullptr;
};

constexpr InverseRow INVERSE_ROWS[] = {
    {"•csv", &system_csv_inverse}, {"•json", &system_json_inverse}, {"•xml", &system_xml_inverse}, {"•image", &system_image_inverse}, {"•deflate", &system_deflate_inverse}, {"•date", &system_date_inverse},
    {"•path", &system_path_inverse}, {"•literal", &system_literal_inverse},
};

constexpr bool rows_follow_the_table() {
  if (std::size(ROWS) != SYSTEM_FUNCTIONS.size()) return false;
  for (size_t i = 0; i < std::size(ROWS); ++i)
    if (ROWS[i].name != SYSTEM_FUNCTIONS[i].name || ROWS[i].kind != SYSTEM_FUNCTIONS[i].kind) return false;
  if (std::size(INVERSE_ROWS) != SYSTEM_INVERSES.size()) return false;
  for (size_t i = 0; i < std::size(INVERSE_ROWS); ++i)
    if (INVERSE_ROWS[i].name != SYSTEM_INVERSES[i].name) return false;
  return true;
}
static_assert(rows_follow_the_table(), "the handler rows must follow the system-name table");

template <size_t N>
constexpr std::array<SystemHandler, N> function_column(const Row (&rows)[N]) {
  std::array<SystemHandler, N> out{};
  for (size_t i = 0; i < N; ++i) out[i] = rows[i].handler;
  return out;
}

template <size_t N>
constexpr std::array<PlainHandler, N> inverse_column(const InverseRow (&rows)[N]) {
  std::array<PlainHandler, N> out{};
  for (size_t i = 0; i < N; ++i) out[i] = rows[i].handler;
  return out;
}

constexpr auto FUNCTIONS = function_column(ROWS);
constexpr auto INVERSES = inverse_column(INVERSE_ROWS);
constexpr SystemHandlerColumns COLUMNS{FUNCTIONS, INVERSES};

}  // namespace

const SystemHandlerColumns& system_handler_columns() noexcept { return COLUMNS; }

}  // namespace kavrel
