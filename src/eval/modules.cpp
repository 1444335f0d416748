/*
 * Runs source text statement by statement, either in the running code's own context, in a frame
 * made from a keyed vector, or as a module file with names of its own. Each way ends in
 * run_source_in_scope, except a single expression node, which goes straight to eval_node. The
 * session's current frame and current module decide which names the code sees, so each run that
 * changes them puts them back on success and on failure. A module's public names are gathered into
 * a record only after that restoring.
 */
#include "eval/modules.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "base/path_text.hpp"
#include "base/posix_io.hpp"
#include "base/utf8.hpp"
#include "eval/frames.hpp"
#include "eval/fail.hpp"
#include "eval/outcome.hpp"
#include "eval/records.hpp"
#include "syntax/parser.hpp"
#include "syntax/source.hpp"

namespace kavrel {

namespace {

EvalError with_call_site(EvalError e, const SourceSpan& span) {
  // Appended at the end, so the sites of inner calls come before those of outer ones.
  e.calls.push_back(CallSite{span});
  return e;
}

// Restores the fields a module run changes, on every way out.
struct LoadState {
  Session& s;
  std::optional<size_t> frame;
  uint64_t module;
  bool echo;
  explicit LoadState(Session& session)
      : s(session), frame(session.current_frame), module(session.current_module), echo(session.control.echo) {}
  // Also drops the last entry of loading, so the object must be built just after that entry is
  // pushed.
  ~LoadState() {
    s.loading.pop_back();
    s.current_frame = frame;
    s.current_module = module;
    s.control.echo = echo;
  }
};

// The frame of a scope: the keys of T as names, ⍺ carried in from a dfn.
Result<LexicalFrame> scope_frame(Session& s, const Item& scope, const SourceSpan& span) {
  const AxisInfo* info = scope.is(Tag::Array) ? scope.as_array().axis_info() : nullptr;
  if (!info || info->keys.empty() || !info->keys[0]) return fail(span, ErrorCode::Domain, "a scope must be a keyed vector");
  auto parts = keyed_parts(scope);
  if (!parts) return fail(span, parts.error(), "a scope must be a keyed vector");
  LexicalFrame frame;
  // Entries without a key are skipped, and of repeated keys the last one stays. Function items
  // become function outcomes on the way in.
  for (RecordEntry& e : *parts)
    if (e.key) frame.names.insert_or_assign(e.key->text, outcome_to_value(std::move(e.item)));
  // A ⍺ among the keys of the scope wins over the one of the current frame.
  if (s.current_frame && !frame.names.contains("⍺")) {
    const FrameNames& here = s.frames[*s.current_frame].names;
    if (auto it = here.find("⍺"); it != here.end()) frame.names.emplace("⍺", it->second);
  }
  frame.parent = s.current_frame;
  // Both calls read the caller's frame, as the new one isn't pushed yet. The code in the scope
  // thus keeps the module of the code that opened it.
  frame.module_scope = code_module_index(s);
  frame.module = code_module_ref(s);
  return frame;
}

// Runs body in a scope frame; the closure check and the cut-back on leaving.
template <class F>
auto in_scope(Session& s, LexicalFrame frame, const SourceSpan& span, F body) -> decltype(body()) {
  // Both are noted before the push, which changes the depth and the current frame.
  const size_t depth = s.frames.size();
  const std::optional<size_t> saved = s.current_frame;
  TRY(push_lexical_frame(s, std::move(frame), span));
  auto r = body();
  const Outcome* outcome = nullptr;
  // The body answers either an Outcome or a StatementOutcome that carries one. After an error the
  // pointer stays null: the closure check is passed over, but the frames are still cut.
  if constexpr (std::is_same_v<std::decay_t<decltype(*r)>, Outcome>) outcome = r ? &*r : nullptr;
  else outcome = r ? &r->outcome : nullptr;
  if (auto left = leave_lexical_scope(s, depth, saved, outcome, span); !left)
    return std::unexpected(std::move(left.error()));
  return r;
}

}  // namespace

uint64_t code_module_index(const Session& s) {
  return s.current_frame ? s.frames[*s.current_frame].module_scope : s.current_module;
}

namespace {

// The module the current code runs in: its frame's own, or its scope's;
// null for the globals (an index that ]clear left behind has no map).
const ModuleRef* code_module_at(const Session& s) {
  uint64_t index = s.current_module;
  if (s.current_frame) {
    const LexicalFrame& f = s.frames[*s.current_frame];
    if (f.module) return &f.module;
    index = f.module_scope;
  }
  // Indexes count from 1, with 0 for the globals: index 3 is module_scopes[2].
  if (index == 0 || index > s.module_scopes.size()) return nullptr;
  return &s.module_scopes[index - 1];
}

}  // namespace

ModuleRef code_module_ref(const Session& s) {
  const ModuleRef* m = code_module_at(s);
  return m ? *m : ModuleRef();
}

[[gnu::hot]] NameMap& code_module_names(Session& s) {
  // Code outside any dfn and module, the most common, looks at nothing
  // more; no module's count is taken: the frame or the session holds it.
  if (s.current_module == 0 && !s.current_frame) return s.globals;
  const ModuleRef* m = code_module_at(s);
  return m && *m ? (*m)->names : s.globals;
}

Result<StatementOutcome> run_source_in_scope(Session& s, const Ref<SourceText>& source, const SourceSpan& call) {
  // The whole text is parsed before the first statement runs, so a text that fails to parse runs
  // nothing.
  ParseOutcome parsed = parse_source_polled(source, s.control, call);
  if (!parsed.complete()) return std::unexpected(std::move(parsed.error));
  StatementOutcome last;
  for (size_t i = 0; i < parsed.program.size(); ++i) {
    // A value is echoed only when another statement follows it: of three statements the first two
    // may echo here, and the third goes back to the caller. Quiet statements and outcomes that
    // aren't items are passed over.
    if (i > 0 && s.control.echo && !last.quiet)
      if (auto* it = std::get_if<Item>(&last.outcome)) TRY(echo_array_value(s, *it, call));
    auto st = eval_statement(s, parsed.program[i]);
    if (!st) return std::unexpected(with_call_site(std::move(st.error()), call));
    last = std::move(*st);
  }
  return last;
}

Result<std::string> resolve_relative_path(const SourceSpan& span, std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return fail(span, ErrorCode::Domain, "a path can't hold NUL");
  // Text that doesn't come from a file has no directory to join, so its path stays as written.
  if (!(path.starts_with("./") || path.starts_with("../")) || !span.source || !source_is_file(*span.source))
    return std::string(path);
  const std::string dir = split_path(span.source->name).parent;
  if (dir.empty()) return std::string(path);
  return join_path(dir, path);
}

Result<Item> system_load(Session& s, const Item& path, const SourceSpan& span) {
  std::string written = TRY(expect_text_value(path, span));
  std::string resolved = TRY(resolve_relative_path(span, written));
  // A module's text is bounded as a text value is; the read never waits past the deadline.
  std::optional<EvalError> stopped;
  // The callback answers true to stop the read. Its error is kept in stopped, which is looked at
  // before the read's own result, so an interrupt isn't reported as an I/O error.
  auto read = read_file_bounded(resolved, ReadBound{MAX_ITEMS, true}, [&] {
    auto r = s.control.check_interrupt_slow(span);
    if (!r) stopped = std::move(r.error());
    return !r;
  });
  if (stopped) return std::unexpected(std::move(*stopped));
  if (!read) return std::unexpected(prefixed_io_error(span, resolved, read.error()));
  std::string text(reinterpret_cast<const char*>(read->data()), read->size());
  if (!utf8_valid(text)) return std::unexpected(prefixed_io_error(span, resolved, "the file is not valid UTF-8"));
  std::error_code ec;
  std::filesystem::path canon = std::filesystem::canonical(resolved, ec);
  // The canonical path lets different spellings of one file compare equal; if it can't be had, the
  // resolved path serves.
  std::string key = ec ? resolved : canon.string();
  // The list holds only loads still running. A file that has finished loading may be loaded again,
  // which runs it anew in a fresh module.
  if (std::find(s.loading.begin(), s.loading.end(), key) != s.loading.end())
    return fail(span, ErrorCode::Domain, "load cycle: " + written + " is already loading");

  s.module_scopes.push_back(std::make_shared<ModuleScope>());
  const uint64_t index = s.module_scopes.size();
  // A reference of its own keeps the module alive and reachable even if the code it runs changes
  // module_scopes.
  ModuleRef module = s.module_scopes.back();
  // The lambda ends the life of LoadState, so frame, module and echo are back before the result is
  // examined.
  Result<StatementOutcome> ran = [&] {
    s.loading.push_back(key);
    LoadState restore(s);
    s.current_frame.reset();
    s.current_module = index;
    s.control.echo = false;
    return run_source_in_scope(s, source_from_path(resolved, std::move(text)), span);
  }();
  if (!ran) return std::unexpected(std::move(ran.error()));

  std::vector<const NameMap::Entry*> public_names;
  for (const auto& entry : module->names)
    if (!entry.first.starts_with("_")) public_names.push_back(&entry);
  // Sorting gives the record an order that doesn't depend on the map's.
  std::sort(public_names.begin(), public_names.end(), [](auto* a, auto* b) { return a->first < b->first; });
  std::vector<RecordEntry> entries;
  for (auto* e : public_names) {
    Item item = TRY(expect_value(e->second, span));
    entries.push_back(RecordEntry{make_text(e->first), std::move(item)});
  }
  auto record = keyed_vector_new(std::move(entries));
  if (!record) return fail(span, record.error(), "invalid module record");
  return std::move(*record);
}

Result<StatementOutcome> execute_text(Session& s, const std::optional<Item>& scope, const Item& text,
                                      const SourceSpan& span) {
  std::string code = TRY(expect_text_value(text, span));
  Ref<SourceText> source = source_new_owned("<execute>", std::move(code));
  if (scope) return scope_execute(s, *scope, span, source);
  return run_source_in_scope(s, source, span);
}

Result<StatementOutcome> scope_execute(Session& s, const Item& scope, const SourceSpan& span,
                                       const Ref<SourceText>& source) {
  LexicalFrame frame = TRY(scope_frame(s, scope, span));
  return in_scope(s, std::move(frame), span, [&] { return run_source_in_scope(s, source, span); });
}

Result<Outcome> scope_evaluate(Session& s, const Item& scope, const SourceSpan& span, const SyntaxNode& expr) {
  LexicalFrame frame = TRY(scope_frame(s, scope, span));
  return in_scope(s, std::move(frame), span, [&] { return eval_node(s, expr); });
}

}  // namespace kavrel
