#include "eval/session.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <memory>

#include "array/array.hpp"
#include "array/list_walks.hpp"
#include "base/random.hpp"
#include "base/utf8.hpp"
#include "eval/help_command.hpp"
#include "eval/outcome.hpp"
#include "syntax/parser.hpp"
#include "syntax/source.hpp"

namespace kavrel {

static uint64_t random_seed() {
  uint64_t seed = 0;
  if (!entropy(std::as_writable_bytes(std::span(&seed, 1))))
    seed = uint64_t(MonotonicClock::now().time_since_epoch().count());
  return seed;
}

NameMap name_map_new() { return NameMap(random_seed()); }

size_t NameMap::put(Entry* e) noexcept {
  size_t i = home(e->hash);
  while (slots_[i]) i = (i + 1) & mask_;
  slots_[i] = e;
  return i;
}

void NameMap::place_again() noexcept {
  const size_t n = capacity();
  std::vector<Entry*> held;
  held.reserve(size_);
  for (size_t i = 0; i < n; ++i)
    if (slots_[i]) held.push_back(std::exchange(slots_[i], nullptr));
  for (Entry* e : held) put(e);
}

NameMap::iterator NameMap::add(std::string_view name, uint64_t hash, Outcome value) {
  // At most half the slots are held, so a search ends at a free slot soon.
  if ((size_ + 1) * 2 > capacity()) {
    const size_t was = capacity();
    const size_t now = was ? was * 2 : 8;
    Entry** old = slots_;
    slots_ = new Entry*[now]();
    mask_ = now - 1;
    for (size_t i = 0; i < was; ++i)
      if (old[i]) put(old[i]);
    delete[] old;
  }
  const size_t i = put(new Entry{std::string(name), std::move(value), hash});
  ++size_;
  return slot(i);
}

size_t NameMap::erase(std::string_view name) {
  const iterator it = find(name);
  if (it == end()) return 0;
  size_t i = size_t(it.at_ - slots_);
  Entry* gone = slots_[i];
  slots_[i] = nullptr;
  --size_;
  // Entries after the hole whose search would pass it move back into it.
  for (size_t j = (i + 1) & mask_; slots_[j]; j = (j + 1) & mask_) {
    if (((j - home(slots_[j]->hash)) & mask_) >= ((j - i) & mask_)) {
      slots_[i] = std::exchange(slots_[j], nullptr);
      i = j;
    }
  }
  delete gone;
  return 1;
}

void NameMap::clear() noexcept {
  Entry** slots = std::exchange(slots_, nullptr);
  const size_t n = slots ? mask_ + 1 : 0;
  mask_ = 0;
  size_ = 0;
  for (size_t i = 0; i < n; ++i) delete slots[i];
  delete[] slots;
}

std::unique_ptr<Session> session_new() { return std::make_unique<Session>(); }

std::unique_ptr<Session> session_new_terminal() {
  auto s = session_new();
  winsize ws{};
  const bool sized = ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row != 0 && ws.ws_col != 0;
  s->display = DisplaySettings::terminal(sized ? ws.ws_col : 0);
  s->initial_display = s->display;
  return s;
}

void session_clear(Session& s) {
  s.globals = name_map_new();
  empty_module_scopes(s.module_scopes);
  s.module_scopes.clear();
  s.loading.clear();
  s.frames.clear();
  s.current_frame.reset();
  s.current_module = 0;
  s.depth.depth = 0;
  s.cell_loop_flag = false;
  s.display = s.initial_display;
  s.called = {};
  s.called_span = {};
}

static RunResult failed(EvalError e) {
  RunResult r;
  r.error = std::move(e);
  return r;
}

static Result<void> display_value(Session& s, const Item& value, const SourceSpan& span) {
  std::string text = TRY(shown_value_text(s, value, span));
  emit_after_flush(s.control, plain_output_event(OutputKind::Display, std::move(text)));
  return {};
}

[[gnu::hot]] RunResult run_statements(Session& s, const Program& statements, bool display_last) {
  RunResult r;
  if (statements.size() == 1 && !display_last && !s.control.echo && run_primitive_statement(s, statements[0], r))
    return r;
  for (size_t i = 0; i < statements.size(); ++i) {
    const bool last = i + 1 == statements.size();
    auto st = eval_statement(s, statements[i]);
    if (!st) return failed(std::move(st.error()));
    r.value.reset();
    r.function = {};
    r.op = {};
    const bool echo = s.control.echo && !st->quiet;
    if (auto* it = std::get_if<Item>(&st->outcome)) {
      if (last && display_last) {
        if (auto shown = display_value(s, *it, statements[i].front().span); !shown)
          return failed(std::move(shown.error()));
      } else if (echo) {
        if (auto shown = echo_array_value(s, *it, statements[i].front().span); !shown)
          return failed(std::move(shown.error()));
      }
      if (last) r.value = std::move(*it);
    } else if (auto* fn = std::get_if<Ref<FunctionValue>>(&st->outcome)) {
      if (st->quiet) continue;
      if (echo) {
        if (auto shown = echo_function_value(s, **fn, statements[i].front().span); !shown)
          return failed(std::move(shown.error()));
      }
      if (last) r.function = std::move(*fn);
    } else if (auto* op = std::get_if<Ref<OperatorValue>>(&st->outcome)) {
      if (st->quiet) continue;
      if (echo) {
        if (auto shown = echo_operator_value(s, **op, statements[i].front().span); !shown)
          return failed(std::move(shown.error()));
      }
      if (last) r.op = std::move(*op);
    }
  }
  return r;
}

namespace {

// Programs parsed lately, so that a host calling eval with the same short text
// in a loop parses it once. Parsing reads nothing but the text, so any session
// on the thread may share an entry; the entry's source stands for the caller's,
// which has the same name, flags and text.
struct ParsedText {
  Ref<SourceText> source;
  std::shared_ptr<const Program> program;
  bool bracket = false;  // the text holds a ']', which may begin a user command's line
  bool input = false;    // run_source's source: named "<input>", no flags
  uint32_t runs = 0;     // runs of its program under way, which keep the entry where it is
  // The program's array literals. A value a run makes of one shares its
  // store, as a fresh parse's program shares it while it runs; once the run
  // is over, a value that holds one would copy where it could have grown in
  // place, so the program takes a copy of its own (see run_kept).
  std::vector<Item*> literals;
};

// A run of an entry's program: the entry, its source and program with it,
// stays in its place until the run ends, whatever the run parses meanwhile.
class HeldEntry {
 public:
  explicit HeldEntry(ParsedText& e) noexcept : e_(e) { ++e_.runs; }
  ~HeldEntry() { --e_.runs; }
  HeldEntry(const HeldEntry&) = delete;
  HeldEntry& operator=(const HeldEntry&) = delete;

 private:
  ParsedText& e_;
};

// A short text compared in place: a call of memcmp costs more than its bytes.
[[gnu::always_inline]] inline bool same_text(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  if (a.size() > 32) return std::memcmp(a.data(), b.data(), a.size()) == 0;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) return false;
  return true;
}

constexpr size_t PARSE_CACHE_ENTRIES = 16;
constexpr size_t PARSE_CACHE_MAX_TEXT = 4096;

struct ParseCache {
  std::array<ParsedText, PARSE_CACHE_ENTRIES> entries;
  size_t next = 0;

  size_t last = 0;  // a host's loop runs one text again and again: looked at first

  ParsedText* find(std::string_view name, std::string_view text, uint8_t flags) noexcept {
    return search([&](const ParsedText& e) {
      return e.program && e.source->flags == flags && same_text(e.source->text, text) &&
             same_text(e.source->name, name);
    });
  }
  // The same for run_source's name and flags.
  ParsedText* find_input(std::string_view text) noexcept {
    return search([&](const ParsedText& e) { return e.input && same_text(e.source->text, text); });
  }
  // The source an entry holds is found by address first: a repeated text runs as it.
  ParsedText* find(const SourceText& t) noexcept {
    for (ParsedText& e : entries)
      if (e.program && e.source.get() == &t) return &e;
    return find(t.name, t.text, t.flags);
  }
  // The first entry that fits, the last one found looked at first.
  template <class Fits>
  ParsedText* search(Fits fits) noexcept {
    if (fits(entries[last])) return &entries[last];
    for (size_t i = 0; i < entries.size(); ++i)
      if (fits(entries[i])) {
        last = i;
        return &entries[i];
      }
    return nullptr;
  }
  // The oldest entry that no run holds gives way; with all of them held
  // (runs nested sixteen deep), the text is not kept.
  ParsedText* add(ParsedText e) {
    e.bracket = e.source->text.find(']') != std::string::npos;
    e.input = e.source->name == INPUT_NAME && e.source->flags == 0;
    for (size_t tried = 0; tried < PARSE_CACHE_ENTRIES; ++tried, next = (next + 1) % PARSE_CACHE_ENTRIES)
      if (entries[next].runs == 0) {
        last = next;
        entries[next] = std::move(e);
        ParsedText* added = &entries[next];
        next = (next + 1) % PARSE_CACHE_ENTRIES;
        return added;
      }
    return nullptr;
  }
};

// The thread's cache, reached through a plain pointer: the cache itself,
// made and unmade with its thread, costs a look at a guard besides.
thread_local ParseCache* thread_parse_cache = nullptr;

[[gnu::noinline]] ParseCache& first_parse_cache() {
  thread_local ParseCache cache;
  return *(thread_parse_cache = &cache);
}

[[gnu::always_inline]] inline ParseCache& parse_cache() {
  ParseCache* cache = thread_parse_cache;
  return cache ? *cache : first_parse_cache();
}

// The array literals of a program, or none with `kept` false where one
// holds other arrays: a value could share an inner one unseen. The cache
// that holds the program alone changes them, between its runs.
std::vector<Item*> array_literals(const Program& program, bool& kept) {
  std::vector<Item*> literals;
  std::vector<const NodeList*> open;
  for (const NodeList& statement : program) open.push_back(&statement);
  kept = true;
  while (!open.empty()) {
    const NodeList& nodes = *open.back();
    open.pop_back();
    for (const SyntaxNode& n : nodes) {
      if (n.kind == NodeKind::Literal && n.literal.is(Tag::Array)) {
        if (n.literal.as_array().store().is_mixed()) kept = false;
        literals.push_back(const_cast<Item*>(&n.literal));
      }
      if (!n.nodes.empty()) open.push_back(&n.nodes);
      for (const NodeList& item : n.items) open.push_back(&item);
    }
  }
  return literals;
}

// A run of a kept entry's program, which takes a copy of each literal that
// a value the run made still holds once no run of it is under way: the
// value then holds its literal alone, as that of a fresh parse would. The
// program is kept whatever the run made, so a text's runs after its first
// parse nothing, whichever road they take.
template <class Run>
RunResult run_kept(ParsedText& e, Run&& run) {
  RunResult r = [&] {
    const HeldEntry held(e);
    return run();
  }();
  if (e.runs == 0)
    for (Item* literal : e.literals)
      if (!literal->as_array().held_once()) [[unlikely]]
        array_private(*literal);
  return r;
}

}  // namespace

RunResult run_code_segment(Session& s, const Ref<SourceText>& source) {
  const bool short_text = source->text.size() <= PARSE_CACHE_MAX_TEXT;
  if (short_text)
    if (ParsedText* hit = parse_cache().find(*source))
      return run_kept(*hit, [&] { return run_statements(s, *hit->program, false); });
  ParseOutcome parsed = parse_source_polled(source, s.control, SourceSpan{source, 0, 0});
  if (!parsed.complete()) return failed(std::move(parsed.error));
  if (!short_text) return run_statements(s, parsed.program, false);
  auto program = std::make_shared<const Program>(std::move(parsed.program));
  bool kept = true;
  std::vector<Item*> literals = array_literals(*program, kept);
  ParsedText* e = kept ? parse_cache().add(ParsedText{source, program, false, false, 0, std::move(literals)}) : nullptr;
  if (!e) return run_statements(s, *program, false);
  return run_kept(*e, [&] { return run_statements(s, *program, false); });
}

static bool is_white(char32_t c) noexcept {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The code point at byte i and its length; a broken sequence counts as one byte.
static std::pair<char32_t, size_t> decode_at(std::string_view t, size_t i) {
  const DecodedChar d = utf8_decode_at(t, i);
  return {d.c, d.length};
}

static std::string_view trim_white(std::string_view t) {
  size_t a = 0;
  while (a < t.size()) {
    auto [c, n] = decode_at(t, a);
    if (!is_white(c)) break;
    a += n;
  }
  size_t b = a, end = a;
  while (b < t.size()) {
    auto [c, n] = decode_at(t, b);
    b += n;
    if (!is_white(c)) end = b;
  }
  return t.substr(a, end - a);
}

static bool blank(std::string_view t) { return trim_white(t).empty(); }

static RunResult run_user_command(Session& s, const Ref<SourceText>& seg, size_t start) {
  const std::string_view text = trim_white(std::string_view(seg->text).substr(start));
  // From the command's own line: the line feeds before it only keep the input's line numbers.
  const SourceSpan whole{seg, start, seg->text.size()};
  size_t word_end = 0;
  std::string_view argument;
  while (word_end < text.size()) {
    auto [c, n] = decode_at(text, word_end);
    if (is_white(c)) {
      argument = text.substr(word_end + n);
      break;
    }
    word_end += n;
  }
  const std::string_view word = text.substr(0, word_end);
  if (ascii_iequal(word, "]clear")) {
    if (!argument.empty()) return failed(make_error(whole, ErrorCode::Syntax, "usage: ]clear"));
    session_clear(s);
    return {};
  }
  if (ascii_iequal(word, "]display")) {
    ParseOutcome p = parse_source(source_new("<display>", argument));
    if (!p.complete()) return failed(std::move(p.error));
    return run_statements(s, p.program, true);
  }
  if (ascii_iequal(word, "]help")) {
    std::optional<HelpCommand> command = parse_help_command(text);
    if (!command) return failed(make_error(whole, ErrorCode::Syntax, "usage: ]help name [-source]"));
    auto answer = help_answer(s, *command, whole);
    if (!answer) return failed(std::move(answer.error()));
    if (!*answer) return failed(make_error(whole, ErrorCode::Value, "name not found: " + command->name));
    OutputEvent event{{}, OutputKind::Display};
    event.data.emplace("text/markdown", MimeData::of_text(std::move((*answer)->markdown)));
    event.data.emplace("text/plain", MimeData::of_text(std::move((*answer)->plain)));
    emit_after_flush(s.control, std::move(event));
    return {};
  }
  return failed(make_error(whole, ErrorCode::Syntax, "unknown user command"));
}

RunResult execute_input(Session& s, const Ref<SourceText>& source) {
  const std::string_view text = source->text;
  // No line of a text without a bracket is a user command.
  if (text.find(']') == std::string_view::npos) return run_code_segment(s, source);
  struct Segment {
    size_t start, end;
    bool command;
  };
  std::vector<Segment> segments;
  size_t pending = 0, pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
    std::string_view line = trim_white(text.substr(pos, end - pos));
    if (!line.starts_with("]")) {
      pos = end;
      continue;
    }
    std::string_view code = text.substr(pending, pos - pending);
    if (!blank(code)) {
      const Ref<SourceText> part = source_new("", code);
      ParseOutcome p = parse_source_polled(part, s.control, SourceSpan{part, 0, 0});
      if (p.status == ParseOutcome::Status::Incomplete) {
        pos = end;
        continue;
      }
      segments.push_back({pending, pos, false});
    }
    segments.push_back({pos, end, true});
    pending = pos = end;
  }
  if (segments.empty()) return run_code_segment(s, source);
  if (!blank(text.substr(pending))) segments.push_back({pending, text.size(), false});

  RunResult r;
  for (const Segment& g : segments) {
    // Leading line feeds keep the line numbers of the whole input.
    const size_t lines = size_t(std::count(text.begin(), text.begin() + ptrdiff_t(g.start), '\n'));
    std::string seg_text(lines, '\n');
    seg_text.append(text.substr(g.start, g.end - g.start));
    auto seg = make_source(source->name, std::move(seg_text), source->flags);
    RunResult one = g.command ? run_user_command(s, seg, lines) : run_code_segment(s, seg);
    if (one.error) return failed(std::move(*one.error));
    r.value = std::move(one.value);
    r.function = std::move(one.function);
    r.op = std::move(one.op);
  }
  return r;
}

[[gnu::hot]] void finish_run(Session& s, RunResult& r) {
  flush_output_text(s.control);
  auto events = s.control.events.borrow();
  if (!events->empty()) {
    r.output = std::move(*events);
    events->clear();
  } else {
    r.output.clear();
  }
  end_execution(s.control);
}

namespace {

// A run's result, finished where it stays.
template <class Run>
RunResult finished(Session& s, Run&& run) {
  RunResult r = run();
  finish_run(s, r);
  return r;
}

}  // namespace

[[gnu::hot]] EvaluationMark evaluation_mark(const Session& s) {
  return {s.frames.size(), s.current_frame, s.current_module, s.loading.size(), s.depth.depth, s.cell_loop_flag};
}

namespace {

bool emptied(const auto& entry) {
  const Item* v = std::get_if<Item>(&entry.second);
  return v && v->is(Tag::None);
}

void drop_emptied_names(NameMap& names) { names.erase_if([](const auto& e) { return emptied(e); }); }
void drop_emptied_names(FrameNames& names) { names.erase_if([](const auto& e) { return emptied(e); }); }

}  // namespace

std::vector<OutputEvent> recover_from_fault(Session& s, const EvaluationMark& mark) noexcept {
  if (s.frames.size() > mark.frames) s.frames.truncate(mark.frames);
  s.current_frame = mark.current_frame;
  s.current_module = mark.current_module;
  if (s.loading.size() > mark.loading) s.loading.resize(mark.loading);
  s.depth.depth = mark.depth;
  s.cell_loop_flag = mark.cell_loop_flag;
  drop_emptied_names(s.globals);
  for (ModuleRef& m : s.module_scopes)
    if (m) drop_emptied_names(m->names);
  for (LexicalFrame& f : s.frames) drop_emptied_names(f.names);
  try {
    RunResult r;
    finish_run(s, r);
    return std::move(r.output);
  } catch (...) {
    end_execution(s.control);
    return {};
  }
}

EvalError run_fault_error(const std::exception& fault, std::string_view input_name, std::string_view input) {
  const Ref<SourceText> source = make_source(std::string(input_name), std::string(input));
  const SourceSpan span{source, 0, source->text.size()};
  if (dynamic_cast<const std::bad_alloc*>(&fault)) return make_error(span, ErrorCode::Limit, "out of memory");
  const std::string_view what = fault.what();
  return make_error(span, ErrorKind::custom(make_text("INTERNAL")),
                    what.empty() ? std::string("internal fault") : "internal fault: " + std::string(what));
}

RunResult session_run_source(Session& s, const Ref<SourceText>& source, RunOptions options) {
  begin_execution(s.control, std::move(options));
  return run_guarded(s, source, [&] { return finished(s, [&] { return execute_input(s, source); }); });
}

[[gnu::hot]] RunResult run_source(Session& s, std::string_view text, RunOptions options) {
  // A text run before has its source in the cache, the same in all but its address.
  ParsedText* cached = text.size() <= PARSE_CACHE_MAX_TEXT ? parse_cache().find_input(text) : nullptr;
  if (cached && !cached->bracket) {
    // What execute_input does with a text without a bracket, and what
    // run_code_segment then finds by the source's address: this program.
    begin_execution(s.control, std::move(options));
    return run_kept(*cached, [&] {
      return run_guarded(s, cached->source,
                         [&] { return finished(s, [&] { return run_statements(s, *cached->program, false); }); });
    });
  }
  const Ref<SourceText> source = cached ? cached->source : source_new(INPUT_NAME, text);
  return session_run_source(s, source, std::move(options));
}

RunResult session_run_program(Session& s, const Program& statements, RunOptions options) {
  begin_execution(s.control, std::move(options));
  const Ref<SourceText> source = statements.empty() || statements[0].empty()
                                     ? make_source(std::string(INPUT_NAME), "")
                                     : statements[0][0].span.source;
  return run_guarded(s, source, [&] { return finished(s, [&] { return run_statements(s, statements, false); }); });
}

namespace {

bool parses_as_bindable(std::string_view name) {
  auto src = source_new("<inspect>", name);
  ParseOutcome p = parse_source(src);
  if (!p.complete() || p.program.size() != 1 || p.program[0].size() != 1) return false;
  const SyntaxNode& n = p.program[0][0];
  if (n.kind != NodeKind::Name || n.span.start != 0 || n.span.end != name.size()) return false;
  return !is_dfn_special_name(n.text);
}

// A text that is none of the last few bound: parsed, and kept if it binds.
[[gnu::noinline]] std::optional<HashedName> new_bindable_name(Session& s, std::string_view name) {
  if (!parses_as_bindable(name)) return std::nullopt;
  Session::BindableName& slot = s.bindable_names[s.next_bindable];
  slot.text = std::string(name);
  slot.hash = name_hash(name);
  s.next_bindable = (s.next_bindable + 1) % s.bindable_names.size();
  return HashedName{name, slot.hash};
}

// The name with its hash where it binds as one ordinary name.
[[gnu::always_inline]] inline std::optional<HashedName> bindable_name(Session& s, std::string_view name) {
  for (const Session::BindableName& known : s.bindable_names)
    if (!known.text.empty() && same_text(known.text, name)) return HashedName{name, known.hash};
  return new_bindable_name(s, name);
}

}  // namespace

bool session_bind_value(Session& s, std::string_view name, Outcome&& outcome) {
  const std::optional<HashedName> n = bindable_name(s, name);
  if (!n) return false;
  // The name's text is the node's whole text, so the text is the name.
  if (const auto it = s.globals.find(*n); it != s.globals.end()) assign_outcome(it->second, std::move(outcome));
  else s.globals.insert_or_assign(name, std::move(outcome));
  return true;
}

namespace {

// The same record bound again, as a host binds one value call after call:
// writing it over itself would change nothing a program can see.
bool same_record(const Item& a, const Item& b) noexcept {
  return a.tag() == Tag::Array && b.tag() == Tag::Array && &a.as_array() == &b.as_array();
}
bool same_record(const Ref<FunctionValue>& a, const Ref<FunctionValue>& b) noexcept { return a.get() == b.get(); }

// Out of the common road, which binds a name to what it holds: the first
// value of a name, one of another kind than it holds, another record.
template <class V>
[[gnu::noinline]] void bind_afresh(Session& s, std::string_view name, const V& value) {
  s.globals.insert_or_assign(name, Outcome(value));
}
template <class V>
[[gnu::noinline]] void bind_over(V& held, const V& value) {
  held = value;
}

// Copied in where the name's present value is not already this one.
template <class V>
bool bind_held(Session& s, std::string_view name, const V& value) {
  const std::optional<HashedName> n = bindable_name(s, name);
  if (!n) return false;
  const auto it = s.globals.find(*n);
  V* held = it != s.globals.end() ? std::get_if<V>(&it->second) : nullptr;
  if (!held) bind_afresh(s, name, value);
  else if (!same_record(*held, value)) bind_over(*held, value);
  return true;
}

}  // namespace

bool session_bind_value(Session& s, std::string_view name, const Item& value) { return bind_held(s, name, value); }
bool session_bind_value(Session& s, std::string_view name, const Ref<FunctionValue>& value) {
  return bind_held(s, name, value);
}

bool session_assign_name(Session& s, std::string_view name, Item item) {
  return session_bind_value(s, name, outcome_to_value(std::move(item)));
}

}  // namespace kavrel
