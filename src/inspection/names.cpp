/*
 * Answers questions about names by parsing the text to a single syntax node and looking that up in
 * the session's frames and the running code's module. The class of a name steers the rest: listing
 * filters by it, and fetching source refuses by it before asking for a description. Descriptions
 * are built in two steps, first the text and category of what the name stands for, then its help.
 * The system functions at the end unpack arrays of names, call these helpers for each name and put
 * the results back into an array.
 */
#include "inspection/names.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "array/array.hpp"
#include "array/elements.hpp"
#include "array/list_walks.hpp"
#include "display/labels.hpp"
#include "display/poll.hpp"
#include "eval/fail.hpp"
#include "eval/modules.hpp"
#include "eval/outcome.hpp"
#include "eval/outside.hpp"
#include "eval/system_names.hpp"
#include "inspection/help.hpp"
#include "syntax/parser.hpp"
#include "syntax/source.hpp"

namespace kavrel {

namespace {

// The one node a text parses to, when it spans the whole text.
std::optional<SyntaxNode> single_name_token(std::string_view text) {
  ParseOutcome p = parse_source(source_new("<inspect>", text));
  if (!p.complete() || p.program.size() != 1 || p.program[0].size() != 1) return std::nullopt;
  SyntaxNode& n = p.program[0][0];
  // Blanks around a name make the text longer than its node, so " x" is not a single name.
  if (n.span.start != 0 || n.span.end != text.size()) return std::nullopt;
  return std::move(n);
}

// The index of the alternative held is itself the class number, so reordering the alternatives of
// Outcome would change the classes without any error from the compiler.
int64_t outcome_class(const Outcome& o) {
  switch (o.index()) {
    case 2: return 2;
    case 3: return 3;
    case 4: return 4;
    default: return 0;
  }
}

// The texts of a name argument: one text, or an array of texts with its shape.
struct NameTexts {
  // When true, callers read texts[0] unchecked and return a bare result instead of an array.
  bool single = false;
  Dims dims;
  std::vector<std::string> texts;
};

Result<NameTexts> name_texts(const Item& value, const SourceSpan& span) {
  NameTexts out;
  // Text is tried first, so a character vector is one name and not an array of one-letter names.
  if (std::optional<Text> t = value_as_text(value)) {
    out.single = true;
    out.texts.push_back((*t)->text);
    return out;
  }
  const size_t n = value_count(value);
  auto dims = value_dims(value);
  out.dims.assign(dims.begin(), dims.end());
  for (size_t i = 0; i < n; ++i) {
    std::optional<Text> t = value_as_text(value_ravel_item(value, i));
    if (!t) return fail(span, ErrorCode::Domain, "expected a name string");
    out.texts.push_back((*t)->text);
  }
  if (!value.is(Tag::Array)) out.single = true;
  return out;
}

// Calls f once for each name, in ravel order, and shapes the results like the argument. f may
// change the session: erasing the same name twice in one call gives 1 1, as an unbound name also
// counts as erased.
template <class F>
Result<Item> per_name_integer(const Item& right, const SourceSpan& span, F f) {
  NameTexts names = TRY(name_texts(right, span));
  if (names.single && !right.is(Tag::Array)) return Item::integer(f(names.texts[0]));
  if (names.single) return Item::integer(f(names.texts[0]));
  Buf<int64_t> out;
  for (const std::string& t : names.texts) out.push_back(f(t));
  auto built = array_from_i64s(std::move(names.dims), std::move(out));
  if (!built) return fail(span, built.error(), "invalid name results");
  return std::move(*built);
}

std::optional<int64_t> class_number(const Item& e) {
  if (e.is(Tag::Boolean)) return int64_t(e.as_bool());
  if (e.is(Tag::Integer)) return e.as_int();
  // The bound lies just under 2^63, about 9.223e18, so the cast cannot overflow; NaN and the
  // infinities fail the same test. 2.0 gives 2, and 2.5 gives nothing.
  if (e.is(Tag::Float) && std::abs(e.as_f64()) < 9.2e18 && std::round(e.as_f64()) == e.as_f64())
    return int64_t(e.as_f64());
  return std::nullopt;
}

}  // namespace

int64_t name_class(Session& s, std::string_view text) {
  std::optional<SyntaxNode> n = single_name_token(text);
  if (!n) return -1;
  // System names are not looked up in the session: a known one is a function, an unknown one
  // undefined.
  if (n->kind == NodeKind::SystemName) return lookup_system_function(n->text) ? 3 : 0;
  if (n->kind != NodeKind::Name) return -1;
  NameLookup found = lookup_name(s, n->text);
  return found.binding ? outcome_class(*found.binding) : 0;
}

int64_t erase_name(Session& s, std::string_view text) {
  if (is_dfn_special_name(text)) return 0;
  std::optional<SyntaxNode> n = single_name_token(text);
  if (!n || n->kind != NodeKind::Name || is_dfn_special_name(n->text)) return 0;
  NameLookup found = lookup_name(s, n->text);
  // Nothing to remove is still success, unlike a special name or a text that is no name, which
  // give 0.
  if (!found.binding) return 1;
  // The binding goes from the table the lookup found it in: a frame's names when a frame is given,
  // else the module's.
  if (found.frame) s.frames[*found.frame].names.erase(n->text);
  else code_module_names(s).erase(n->text);
  return 1;
}

KindResult<std::string> source_of_name(Session& s, std::string_view text, const SourceSpan& span) {
  const int64_t c = name_class(s, text);
  if (c == 2) return kind_error(ErrorCode::Domain);
  // Undefined names (0) and texts that are no single name (¯1) both end up here.
  if (c != 3 && c != 4) return kind_error(ErrorCode::Value);
  // A function's description displays no array, so it has nothing to poll.
  auto d = describe_by_category(s, text, span);
  if (!d || !*d) return kind_error(ErrorCode::Value);
  return (*d)->text;
}

std::vector<std::string> visible_names(Session& s, std::span<const int64_t> classes, std::string_view prefix) {
  // A name held in several frames is gathered once.
  std::unordered_set<std::string> seen;
  std::vector<std::string> names;
  auto gather = [&](const auto& m) {
    for (const auto& e : m)
      if (seen.insert(e.first).second) names.push_back(e.first);
  };
  // Follows the parent links from the current frame outwards, not the order of frames in the
  // session.
  for (std::optional<size_t> f = s.current_frame; f; f = s.frames[*f].parent) gather(s.frames[*f].names);
  gather(code_module_names(s));
  std::sort(names.begin(), names.end());
  std::vector<std::string> out;
  for (std::string& n : names) {
    // The dfn's special names never read back as plain names.
    if (!n.starts_with(prefix) || is_dfn_special_name(n)) continue;
    // The class comes from a fresh lookup and not from the table the name was gathered in, so a
    // name bound in several places is listed under one class only.
    const int64_t c = name_class(s, n);
    if (std::find(classes.begin(), classes.end(), c) != classes.end()) out.push_back(std::move(n));
  }
  return out;
}

std::vector<std::string> sorted_names(Session& s, std::string_view prefix) {
  const int64_t classes[] = {2, 3, 4};
  std::vector<std::string> out = visible_names(s, classes, prefix);
  // Only the system names are matched against the lower-case prefix; user names above had to match
  // it as typed. Just A to Z change, so the bytes of • stay whole.
  std::string lower(prefix);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  for (const SystemFunctionEntry& e : system_functions())
    if (e.name.starts_with(lower)) out.emplace_back(e.name);
  // The system names were appended after the sorted user names, so the whole list is sorted again.
  std::sort(out.begin(), out.end());
  return out;
}

// Finds the text and category of what a name or glyph stands for. Where the help field is filled
// here it just repeats the text, as describe_by_category builds it anew. Nothing is returned for a
// text that is neither bound nor a help topic.
static Result<std::optional<Description>> describe_what(Session& s, std::string_view text, const SourceSpan& span) {
  std::optional<SyntaxNode> n = single_name_token(text);
  if (n && n->kind == NodeKind::Primitive) {
    std::string glyph(primitive_metadata(n->primitive).glyph);
    return Description{glyph, "function", glyph};
  }
  if (n && n->kind == NodeKind::Operator) {
    // A superscript has no glyph of its own: it is described as written.
    std::string glyph(operator_metadata(n->op.code).glyph);
    if (glyph.empty()) glyph = text;
    return Description{glyph, "operator", glyph};
  }
  if (n && n->kind == NodeKind::Name) {
    NameLookup found = lookup_name(s, n->text);
    if (!found.binding) {
      // Unbound outside a dfn, ⍺ ⍵ ∇ and $e still have their help pages.
      if (help_entry_for(text)) return Description{std::string(text), "syntax", std::string(text)};
      return std::nullopt;
    }
    const Outcome& o = *found.binding;
    if (auto* it = std::get_if<Item>(&o)) {
      // A copy, so that lifting the width limit leaves the session's own display settings alone.
      DisplaySettings unlimited = s.display;
      unlimited.width = UNBOUNDED;
      std::string t = TRY(polled_display(s.control, span, [&] { return display_value_text(unlimited, *it); }));
      return Description{t, "array", t};
    }
    if (auto* f = std::get_if<Ref<FunctionValue>>(&o)) return describe_function(*f, s);
    if (auto* op = std::get_if<Ref<OperatorValue>>(&o)) {
      std::string t = operator_glyph(**op);
      return Description{t, "operator", t};
    }
    return std::nullopt;
  }
  if (n && n->kind == NodeKind::SystemName) {
    Ref<FunctionValue> f = system_function_value(n->text);
    if (!f) return std::nullopt;
    return describe_function(f, s);
  }
  // Reached by texts that are no single node of the kinds above, such as a lone bracket, which may
  // still have a help page.
  if (help_entry_for(text)) return Description{std::string(text), "syntax", std::string(text)};
  return std::nullopt;
}

Result<std::optional<Description>> describe_by_category(Session& s, std::string_view text, const SourceSpan& span) {
  std::optional<Description> d = TRY(describe_what(s, text, span));
  // The text decides the help: a dfn's opening comments, else the entry for a glyph, else the text
  // itself. An array's display goes through the same steps.
  if (d) *d = dfn_doc_text(std::move(d->category), std::move(d->text));
  return d;
}

Result<Item> system_nc(Session& s, const std::optional<Item>&, const Item& right, const SourceSpan& span) {
  return per_name_integer(right, span, [&](const std::string& t) { return name_class(s, t); });
}

Result<Item> system_ex(Session& s, const std::optional<Item>&, const Item& right, const SourceSpan& span) {
  return per_name_integer(right, span, [&](const std::string& t) { return erase_name(s, t); });
}

Result<Item> system_src(Session& s, const std::optional<Item>&, const Item& right, const SourceSpan& span) {
  NameTexts names = TRY(name_texts(right, span));
  std::vector<Item> items;
  for (const std::string& t : names.texts) {
    auto src = source_of_name(s, t, span);
    // The first name without source fails the whole call, and the sources gathered so far are
    // dropped.
    if (!src) return fail(span, src.error(), "cannot inspect name: " + t);
    items.push_back(char_vector_of_text(*src));
  }
  if (names.single) return std::move(items[0]);
  auto built = value_from_items(names.dims, std::move(items), char_vector_of_text(""));
  if (!built) return fail(span, built.error(), "invalid name results");
  return std::move(*built);
}

Result<Item> system_nl(Session& s, const std::optional<Item>& left, const Item& right, const SourceSpan& span) {
  std::string prefix;
  if (left) {
    std::optional<Text> t = value_as_text(*left);
    if (!t) return fail(span, ErrorCode::Domain, "•nl prefix must be a string");
    prefix = (*t)->text;
  }
  // A scalar passes as one class. An empty vector passes too and lists no names.
  if (value_rank(right) > 1) return fail(span, ErrorCode::Rank, "•nl needs a class or class vector");
  std::vector<int64_t> classes;
  const size_t n = value_count(right);
  for (size_t i = 0; i < n; ++i) {
    std::optional<int64_t> c = class_number(value_ravel_item(right, i));
    if (!c) return fail(span, ErrorCode::Domain, "invalid name class");
    // Booleans come through class_number as 0 or 1 and are refused here.
    if (*c < 2 || *c > 4) return fail(span, ErrorCode::Domain, "name classes are 2, 3 and 4");
    classes.push_back(*c);
  }
  std::vector<Item> items;
  for (const std::string& name : visible_names(s, classes, prefix)) items.push_back(char_vector_of_text(name));
  // Taken before the call below, which moves items away; the order in which a call's arguments are
  // evaluated is not fixed.
  const uint64_t count = items.size();
  auto built = value_from_items({count}, std::move(items), char_vector_of_text(""));
  if (!built) return fail(span, built.error(), "invalid name list");
  return std::move(*built);
}

}  // namespace kavrel
