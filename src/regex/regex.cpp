#include "regex/regex.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "array/list_walks.hpp"
#include "base/utf8.hpp"
#include "call/context.hpp"
#include "eval/system_names.hpp"
#include "handler/options.hpp"

namespace kavrel {

namespace {

constexpr uint64_t MAX_MATCHES = 1'000'000'000;
constexpr uint64_t MAX_REPLACED_BYTES = 4'000'000'003;
constexpr uint64_t MAX_REPLACED_CHARS = 1'000'000'000;
constexpr const char* TOO_LARGE = "regex result too large";

// What the five functions share: the expression and its group names in order.
struct Compiled {
  RE2 re;
  std::vector<std::pair<std::string, int>> names;
  Compiled(std::string_view pattern, const RE2::Options& options) : re(re2::StringPiece(pattern.data(), pattern.size()), options) {}
};

const Compiled& compiled_of(const SystemPayload& p) { return *static_cast<const Compiled*>(p.state); }

using Span = std::optional<std::pair<size_t, size_t>>;

// The engine never looks for an interrupt, and one search may cost up to the
// text's length times the size of the expression's program (a pattern whose
// automaton outgrows its memory is run state by state): a search whose bound
// reaches SCAN_AHEAD_WORK runs ahead on a thread of its own, one below it
// here, where it ends within a few milliseconds.
constexpr uint64_t SCAN_AHEAD_WORK = uint64_t(1) << 19;
constexpr size_t SCAN_BATCH_MATCHES = 256;
constexpr size_t SCAN_BATCHES_AHEAD = 64;
constexpr std::chrono::milliseconds SCAN_LOOK_INTERVAL{5};

// What the searching thread hands over, in batches of matches of `stride`
// spans each; it holds the expression and the text for as long as it runs.
struct ScanAhead {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::vector<Span>> batches;
  bool finished = false;
  std::atomic<bool> stop{false};
  std::exception_ptr error;
  Ref<SystemPayload> payload;
  Text text;
  bool with_groups = true;
};

// Successive matches without overlap, each searched for in the whole text (so
// that anchors and word boundaries see their context); an empty match where
// the previous one ended is passed over by one character.
class MatchCursor {
 public:
  MatchCursor(const RE2& re, std::string_view text) : re_(re), text_(text) {}
  // The next match and its groups into pieces[0, n); false at the end.
  bool next(re2::StringPiece* pieces, int n) {
    const re2::StringPiece whole(text_.data(), text_.size());
    while (pos_ <= text_.size()) {
      if (!re_.Match(whole, pos_, text_.size(), RE2::UNANCHORED, pieces, n)) break;
      const size_t start = size_t(pieces[0].data() - text_.data());
      const size_t end = start + pieces[0].size();
      if (start == end && start == previous_end_) {
        if (start >= text_.size()) break;
        pos_ = start + std::max<size_t>(1, utf8_sequence_length(uint8_t(text_[start])));
        continue;
      }
      previous_end_ = pos_ = end;
      return true;
    }
    pos_ = text_.size() + 1;
    return false;
  }

 private:
  const RE2& re_;
  std::string_view text_;
  size_t pos_ = 0, previous_end_ = SIZE_MAX;
};

// Whether a search of this many bytes stays on the calling thread.
bool searched_here(const RE2& re, size_t bytes) {
  return uint64_t(bytes) * uint64_t(std::max(re.ProgramSize(), 1)) < SCAN_AHEAD_WORK;
}

// The matches as RegexMatches, over a long text searched ahead on a thread.
// Without groups only the whole match is asked for: the engine then finds it
// with its DFAs alone, and the spans of the groups would cost a second,
// slower search of each match.
class Re2Matches final : public RegexMatches {
 public:
  Re2Matches(const RE2& re, std::string_view text, bool with_groups)
      : cursor_(re, text), text_(text), pieces_(with_groups ? size_t(re.NumberOfCapturingGroups()) + 1 : 1) {}
  // Over a long text, searched ahead on a thread while this one looks for an
  // interrupt; an interrupt ends the matches, and outcome() tells it.
  Re2Matches(const SystemPayload& payload, const Text& text, bool with_groups, EvalControl& control,
             const SourceSpan& span)
      : Re2Matches(static_cast<const Compiled*>(payload.state)->re, text->text, with_groups) {
    control_ = &control;
    span_ = span;
    if (searched_here(static_cast<const Compiled*>(payload.state)->re, text->text.size())) return;
    auto ahead = std::make_shared<ScanAhead>();
    ahead->payload = Ref<SystemPayload>::share(const_cast<SystemPayload*>(&payload));
    ahead->text = text;
    ahead->with_groups = with_groups;
    try {
      std::thread([ahead] { search_ahead(*ahead); }).detach();
      ahead_ = std::move(ahead);
    } catch (const std::system_error&) {  // no thread: search here
    }
  }
  ~Re2Matches() override {
    if (!ahead_) return;
    {
      std::lock_guard lock(ahead_->mutex);
      ahead_->stop = true;
    }
    ahead_->changed.notify_all();
  }
  Re2Matches(const Re2Matches&) = delete;
  Re2Matches& operator=(const Re2Matches&) = delete;

  // The interrupt or deadline that ended the matches early, if one did.
  Result<void> outcome() const {
    if (error_) return std::unexpected(*error_);
    return {};
  }

  std::optional<RegexMatch> next() override {
    if (!next_spans(spans_)) return std::nullopt;
    RegexMatch m;
    m.start = spans_[0]->first;
    m.end = spans_[0]->second;
    m.groups.assign(spans_.begin() + 1, spans_.end());
    return m;
  }

  // Group 0 and every group's span of the next match.
  bool next_spans(std::vector<Span>& spans) {
    if (!ahead_) return search(spans);
    if (error_) return false;
    if (taken_ == batch_.size() && !next_batch()) return false;
    const size_t stride = pieces_.size();
    spans.assign(batch_.begin() + ptrdiff_t(taken_), batch_.begin() + ptrdiff_t(taken_ + stride));
    taken_ += stride;
    return true;
  }

 private:
  static void search_ahead(ScanAhead& a) {
    try {
      Re2Matches here(static_cast<const Compiled*>(a.payload->state)->re, a.text->text, a.with_groups);
      std::vector<Span> spans, batch;
      auto hand_over = [&] {
        std::unique_lock lock(a.mutex);
        a.changed.wait(lock, [&] { return a.stop || a.batches.size() < SCAN_BATCHES_AHEAD; });
        if (a.stop) return false;
        a.batches.push_back(std::move(batch));
        batch.clear();
        batch.reserve(SCAN_BATCH_MATCHES * spans.size());
        a.changed.notify_all();
        return true;
      };
      while (!a.stop && here.search(spans)) {
        batch.insert(batch.end(), spans.begin(), spans.end());
        if (batch.size() >= SCAN_BATCH_MATCHES * spans.size() && !hand_over()) return;
      }
      if (!batch.empty() && !hand_over()) return;
    } catch (...) {
      std::lock_guard lock(a.mutex);
      a.error = std::current_exception();
    }
    {
      std::lock_guard lock(a.mutex);
      a.finished = true;
    }
    a.changed.notify_all();
  }

  // Waits for the searching thread's next batch, looking for an interrupt
  // meanwhile; false at the end of the matches or on an interrupt.
  bool next_batch() {
    std::unique_lock lock(ahead_->mutex);
    for (;;) {
      if (!ahead_->batches.empty()) {
        batch_ = std::move(ahead_->batches.front());
        ahead_->batches.pop_front();
        taken_ = 0;
        ahead_->changed.notify_all();
        return true;
      }
      if (ahead_->finished) {
        if (ahead_->error) std::rethrow_exception(ahead_->error);
        return false;
      }
      if (!ahead_->changed.wait_for(lock, SCAN_LOOK_INTERVAL, [&] { return !ahead_->batches.empty() || ahead_->finished; })) {
        lock.unlock();
        control_->look_at_next();
        if (Result<void> r = control_->check_interrupt(span_); !r) {
          error_ = std::move(r.error());
          return false;
        }
        lock.lock();
      }
    }
  }

  bool search(std::vector<Span>& spans) {
    if (!cursor_.next(pieces_.data(), int(pieces_.size()))) return false;
    spans.clear();
    for (const re2::StringPiece& p : pieces_) {
      if (p.data() == nullptr) spans.emplace_back();
      else spans.emplace_back(std::pair{size_t(p.data() - text_.data()), size_t(p.data() - text_.data()) + p.size()});
    }
    return true;
  }

  MatchCursor cursor_;
  std::string_view text_;
  std::vector<re2::StringPiece> pieces_;
  std::vector<Span> spans_;  // kept from match to match: no allocation each
  EvalControl* control_ = nullptr;
  SourceSpan span_;
  std::shared_ptr<ScanAhead> ahead_;
  std::vector<Span> batch_;
  size_t taken_ = 0;
  std::optional<EvalError> error_;
};

// Made once: every empty result and group shares it.
const Item& empty_text() {
  static const Item empty = char_vector_of_text("");
  return empty;
}

Result<Item> counts_vector(Buf<int64_t> counts, const SourceSpan& span) {
  const uint64_t n = counts.size();
  KindResult<Item> r = array_from_i64s(Dims{n}, std::move(counts));
  if (!r) return fail(span, r.error(), TOO_LARGE);
  return std::move(*r);
}

// Room for the matches of a short text, which come a few at a time.
constexpr size_t MATCHES_AHEAD = 16;

Result<Item> texts_of_matches(Re2Matches& matches, std::string_view text, const CallContext& ctx) {
  std::vector<Item> items;
  items.reserve(MATCHES_AHEAD);
  MatchTexts texts;
  while (auto item = TRY(regex_match_texts(matches, text, texts, ctx.session.control, ctx.span))) {
    if (items.size() == MAX_MATCHES) return fail(ctx.span, ErrorCode::Limit, TOO_LARGE);
    items.push_back(std::move(*item));
  }
  TRY(matches.outcome());
  return regex_result_vector(std::move(items), empty_text(), ctx.span);
}

Result<Item> counts_of_matches(Re2Matches& matches, RegexOffsetMode mode, std::string_view text,
                               const CallContext& ctx) {
  Buf<int64_t> counts(0);
  uint64_t count = 0;
  size_t last = 0;
  while (auto item = TRY(regex_match_offsets(matches, mode, text, count, last, ctx.session.control, ctx.span))) {
    if (counts.size() == MAX_MATCHES) return fail(ctx.span, ErrorCode::Limit, TOO_LARGE);
    counts.push_back(item->as_int());
  }
  TRY(matches.outcome());
  return counts_vector(std::move(counts), ctx.span);
}

Result<Item> groups_of_matches(Re2Matches& matches, int groups, std::string_view text, const CallContext& ctx) {
  std::vector<Item> blanks(static_cast<size_t>(groups));
  for (Item& b : blanks) b = empty_text();
  const Item prototype = TRY(regex_result_vector(std::move(blanks), empty_text(), ctx.span));
  std::vector<Item> items;
  MatchTexts texts;
  while (auto item = TRY(regex_group_vectors(matches, text, texts, empty_text(), ctx.session.control, ctx.span))) {
    if (items.size() == MAX_MATCHES) return fail(ctx.span, ErrorCode::Limit, TOO_LARGE);
    items.push_back(std::move(*item));
  }
  TRY(matches.outcome());
  return regex_result_vector(std::move(items), prototype, ctx.span);
}

Result<Item> replaced(Re2Matches& matches, const Compiled& c, std::string_view templ, std::string_view text,
                      const CallContext& ctx) {
  std::string out;
  size_t cursor = 0;
  std::vector<Span> spans;
  while (matches.next_spans(spans)) {
    TRY(ctx.session.control.check_interrupt(ctx.span));
    out.append(text.substr(cursor, spans[0]->first - cursor));
    expand_template(templ, text, spans, c.names, out);
    cursor = spans[0]->second;
    if (out.size() > MAX_REPLACED_BYTES) return fail(ctx.span, ErrorCode::Limit, TOO_LARGE);
  }
  TRY(matches.outcome());
  out.append(text.substr(cursor));
  if (out.size() > MAX_REPLACED_CHARS && utf8_count(out) > MAX_REPLACED_CHARS)
    return fail(ctx.span, ErrorCode::Limit, TOO_LARGE);
  return char_vector_of_text(out);
}

void free_compiled(void* state) noexcept { delete static_cast<Compiled*>(state); }

// Whether the pattern uses \C, one byte of whatever character: a match could
// then end inside a character, where no count of characters can name it.
// Escapes are the only place a backslash acts; \Q … \E quotes everything.
bool matches_single_bytes(std::string_view pattern) {
  bool quoted = false;
  for (size_t i = 0; i + 1 < pattern.size(); ++i) {
    if (pattern[i] != '\\') continue;
    const char c = pattern[++i];
    if (quoted) quoted = c != 'E';
    else if (c == 'Q') quoted = true;
    else if (c == 'C') return true;
  }
  return false;
}

constexpr std::string_view MODE_NAMES[] = {"match", "position", "length", "groups", "replace"};

// The next match, after the interrupt check that each match costs.
Result<std::optional<RegexMatch>> next_match(RegexMatches& matches, EvalControl& control, const SourceSpan& span) {
  std::optional<RegexMatch> m = matches.next();
  if (!m) return std::optional<RegexMatch>();
  TRY(control.check_interrupt(span));
  return m;
}

// Position: the characters before the match, counted on from the last
// counted byte offset; Length: the match's characters.
int64_t match_offset(RegexOffsetMode mode, std::string_view haystack, size_t start, size_t end, uint64_t& count,
                     size_t& last_offset) {
  if (mode == RegexOffsetMode::Length) return int64_t(utf8_count(haystack.substr(start, end - start)));
  count += utf8_count(haystack.substr(last_offset, start - last_offset));
  last_offset = start;
  return int64_t(count);
}

// The longest text whose bytes are written into the thread's kept room.
constexpr size_t LONGEST_SHORT_TEXT = 16384;

// The bytes of a character vector short enough to search here, in room the
// thread keeps from call to call; none for any other argument.
const std::string* short_text_bytes(const Item& right, const RE2& re) {
  if (!right.is(Tag::Array) || right.as_array().rank() != 1) return nullptr;
  const Storage& st = right.as_array().store();
  if (st.variant() != StoreVariant::Character) return nullptr;
  const auto& cs = st.elems<char32_t>();
  if (cs.size() > LONGEST_SHORT_TEXT || !searched_here(re, cs.size())) return nullptr;
  static thread_local std::string bytes;
  u32_to_utf8_into(std::u32string_view(cs.data(), cs.size()), bytes);
  return &bytes;
}

// The thread's room for the matches of a text, kept from call to call and
// left empty by each. Out of line: its address is then looked up once a
// call, not at each use.
[[gnu::noinline]] std::vector<Item>& kept_matches() {
  static thread_local std::vector<Item> kept;
  return kept;
}

// Match, position and length of a text searched here: the road of a call on
// each of many short texts, which asks the engine for the whole match alone
// and moves the match texts straight into the result's block. A text this
// short has fewer matches than any limit.
Result<Item> whole_matches_here(const RE2& re, uint8_t mode, std::string_view text, const CallContext& ctx) {
  EvalControl& control = ctx.session.control;
  MatchCursor cursor(re, text);
  re2::StringPiece m;
  auto start_of = [&] { return size_t(m.data() - text.data()); };
  if (mode != 0) {
    const auto offset_mode = mode == 1 ? RegexOffsetMode::Position : RegexOffsetMode::Length;
    Buf<int64_t> counts(0);
    uint64_t count = 0;
    size_t last = 0;
    while (cursor.next(&m, 1)) {
      TRY(control.check_interrupt(ctx.span));
      counts.push_back(match_offset(offset_mode, text, start_of(), start_of() + m.size(), count, last));
    }
    return counts_vector(std::move(counts), ctx.span);
  }
  std::vector<Item>& found = kept_matches();
  struct Emptied {
    std::vector<Item>& v;
    ~Emptied() { v.clear(); }
  } emptied{found};
  MatchTexts texts;
  while (cursor.next(&m, 1)) {
    TRY(control.check_interrupt(ctx.span));
    found.push_back(texts.text(text.substr(start_of(), m.size())));
  }
  if (found.empty()) return regex_result_vector({}, empty_text(), ctx.span);
  return array_item_of_items(Shape(Dims{found.size()}), std::span<Item>(found));
}

}  // namespace

MatchTexts::Slot* MatchTexts::thread_slots() {
  static thread_local std::unique_ptr<Slot[]> slots = std::make_unique<Slot[]>(SLOTS);
  return slots.get();
}

Item MatchTexts::text(std::string_view bytes) {
  if (bytes.size() > LONGEST_KEPT) return char_vector_of_text(bytes);
  // The bytes as words, compared word by word; a multiplicative hash of them.
  constexpr uint64_t MIX = 0x9E3779B97F4A7C15;
  const size_t n_words = (bytes.size() + 7) / 8;
  uint64_t words[KEPT_WORDS] = {};
  uint64_t h = bytes.size() * MIX;
  for (size_t k = 0; k < n_words; ++k) {
    std::memcpy(&words[k], bytes.data() + 8 * k, std::min<size_t>(8, bytes.size() - 8 * k));
    h = (h ^ words[k]) * MIX;
    h ^= h >> 29;
  }
  if (!slots_) slots_ = thread_slots();
  Slot& slot = slots_[(h >> 32) % SLOTS];
  // A group that took no part comes as a text without bytes or address.
  bool same = slot.size == bytes.size();
  for (size_t k = 0; k < n_words && same; ++k) same = slot.words[k] == words[k];
  if (same) return slot.item;
  slot.item = char_vector_of_text(bytes);
  slot.size = uint32_t(bytes.size());
  std::memcpy(slot.words, words, sizeof words);
  return slot.item;
}

Result<std::optional<Item>> regex_match_texts(RegexMatches& matches, std::string_view haystack, MatchTexts& texts,
                                              EvalControl& control, const SourceSpan& span) {
  std::optional<RegexMatch> m = TRY(next_match(matches, control, span));
  if (!m) return std::optional<Item>();
  return std::optional<Item>(texts.text(haystack.substr(m->start, m->end - m->start)));
}

Result<std::optional<Item>> regex_match_offsets(RegexMatches& matches, RegexOffsetMode mode, std::string_view haystack,
                                                uint64_t& count, size_t& last_offset, EvalControl& control,
                                                const SourceSpan& span) {
  std::optional<RegexMatch> m = TRY(next_match(matches, control, span));
  if (!m) return std::optional<Item>();
  return std::optional<Item>(Item::integer(match_offset(mode, haystack, m->start, m->end, count, last_offset)));
}

Result<std::optional<Item>> regex_group_vectors(RegexMatches& matches, std::string_view haystack, MatchTexts& texts,
                                                const Item& fill, EvalControl& control, const SourceSpan& span) {
  std::optional<RegexMatch> m = TRY(next_match(matches, control, span));
  if (!m) return std::optional<Item>();
  std::vector<Item> groups;
  groups.reserve(m->groups.size());
  for (const auto& g : m->groups)
    groups.push_back(texts.text(g ? haystack.substr(g->first, g->second - g->first) : std::string_view()));
  return std::optional<Item>(TRY(regex_result_vector(std::move(groups), item_clone(fill), span)));
}

Result<Item> regex_result_vector(std::vector<Item> items, const Item& fill, const SourceSpan& span) {
  if (items.size() > MAX_ITEMS) return std::unexpected(make_error(span, ErrorCode::Limit, TOO_LARGE));
  const uint64_t n = items.size();
  auto built = value_from_items({n}, std::move(items), fill);
  if (!built) return std::unexpected(make_error(span, built.error(), "invalid regex result"));
  return std::move(*built);
}

void expand_template(std::string_view templ, std::string_view text, const std::vector<Span>& spans,
                     const std::vector<std::pair<std::string, int>>& names, std::string& out) {
  auto group = [&](size_t k) {
    if (k < spans.size() && spans[k]) out.append(text.substr(spans[k]->first, spans[k]->second - spans[k]->first));
  };
  auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  // A numbered group past every real one expands to nothing, however long its digits.
  auto numbered = [&](std::string_view digits) {
    size_t k = 0;
    for (char d : digits) {
      k = k * 10 + size_t(d - '0');
      if (k > spans.size()) return;
    }
    group(k);
  };
  for (size_t i = 0; i < templ.size();) {
    const char c = templ[i];
    if (c != '$' || i + 1 == templ.size()) {
      out += c;
      ++i;
      continue;
    }
    const char d = templ[i + 1];
    if (d == '$') {
      out += '$';
      i += 2;
    } else if (is_digit(d)) {
      size_t j = i + 1;
      while (j < templ.size() && is_digit(templ[j])) ++j;
      numbered(templ.substr(i + 1, j - i - 1));
      i = j;
    } else if (d == '{' && templ.find('}', i + 2) != std::string_view::npos) {
      const size_t close = templ.find('}', i + 2);
      const std::string_view name = templ.substr(i + 2, close - i - 2);
      if (!name.empty() && std::all_of(name.begin(), name.end(), is_digit)) {
        numbered(name);
      } else {
        for (const auto& [n, k] : names)
          if (n == name) group(size_t(k));
      }
      i = close + 1;
    } else {
      out += c;
      ++i;
    }
  }
}

Result<Item> system_r(const std::optional<Item>&, const Item& right, const CallContext& ctx) {
  const Text pattern = TRY(expect_text(right, ctx));
  if (matches_single_bytes(pattern->text)) return fail(ctx.span, ErrorCode::Domain, "invalid escape sequence: \\C");
  RE2::Options options;
  options.set_log_errors(false);
  auto compiled = std::make_unique<Compiled>(pattern->text, options);
  if (!compiled->re.ok()) return fail(ctx.span, ErrorCode::Domain, compiled->re.error());
  for (const auto& [name, k] : compiled->re.NamedCapturingGroups()) compiled->names.emplace_back(name, k);
  auto payload = make_ref<SystemPayload>();
  payload->apply = &apply_regex;
  payload->text = pattern;
  payload->state = compiled.release();
  payload->free_state = &free_compiled;
  std::vector<std::pair<std::string_view, Item>> entries;
  for (uint8_t mode = 0; mode < 5; ++mode)
    entries.emplace_back(MODE_NAMES[mode], Item::function(payload_system_function(SystemCallable::Kind::Regex,
                                                                                  MODE_NAMES[mode], mode == 4 ? 1 : 0,
                                                                                  mode, payload)));
  return record_from_entries(std::move(entries));
}

Result<Item> apply_regex(const SystemPayload& payload, uint8_t mode, const std::optional<Item>& left,
                         const Item& right, const CallContext& ctx) {
  const Compiled& c = compiled_of(payload);
  Text text;
  if (mode <= 2)
    if (const std::string* bytes = short_text_bytes(right, c.re)) {
      if (searched_here(c.re, bytes->size())) return whole_matches_here(c.re, mode, *bytes, ctx);
      text = make_text(*bytes);
    }
  if (!text) text = TRY(expect_text(right, ctx));
  // Match, position and length use the whole match alone.
  Re2Matches matches(payload, text, mode >= 3, ctx.session.control, ctx.span);
  switch (mode) {
    case 0: return texts_of_matches(matches, text->text, ctx);
    case 1: return counts_of_matches(matches, RegexOffsetMode::Position, text->text, ctx);
    case 2: return counts_of_matches(matches, RegexOffsetMode::Length, text->text, ctx);
    case 3: return groups_of_matches(matches, c.re.NumberOfCapturingGroups(), text->text, ctx);
    default: {
      const Text templ = TRY(expect_text(*left, ctx));
      return replaced(matches, c, templ->text, text->text, ctx);
    }
  }
}

}  // namespace kavrel
