#include "regex/regex.hpp"

#include <re2/re2.h>

#include <algorithm>

#include "array/list_walks.hpp"
#include "base/utf8.hpp"
#include "eval/collect.hpp"
#include "eval/session.hpp"
#include "eval/system_names.hpp"
#include "system/options.hpp"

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

// Successive matches without overlap, each searched for in the whole text (so
// that anchors and word boundaries see their context); an empty match where
// the previous one ended is passed over by one character.
class Re2Matches final : public RegexMatches {
 public:
  Re2Matches(const RE2& re, std::string_view text)
      : re_(re), text_(text), pieces_(size_t(re.NumberOfCapturingGroups()) + 1) {}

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
    const re2::StringPiece whole(text_.data(), text_.size());
    while (pos_ <= text_.size()) {
      if (!re_.Match(whole, pos_, text_.size(), RE2::UNANCHORED, pieces_.data(), int(pieces_.size()))) {
        pos_ = text_.size() + 1;
        return false;
      }
      const size_t start = size_t(pieces_[0].data() - text_.data());
      const size_t end = start + pieces_[0].size();
      if (start == end && previous_end_ && start == *previous_end_) {
        if (start >= text_.size()) {
          pos_ = text_.size() + 1;
          return false;
        }
        pos_ = start + std::max<size_t>(1, utf8_sequence_length(uint8_t(text_[start])));
        continue;
      }
      spans.clear();
      for (const re2::StringPiece& p : pieces_) {
        if (p.data() == nullptr) spans.emplace_back();
        else spans.emplace_back(std::pair{size_t(p.data() - text_.data()), size_t(p.data() - text_.data()) + p.size()});
      }
      previous_end_ = end;
      pos_ = end;
      return true;
    }
    return false;
  }

 private:
  const RE2& re_;
  std::string_view text_;
  std::vector<re2::StringPiece> pieces_;
  std::vector<Span> spans_;  // kept from match to match: no allocation each
  size_t pos_ = 0;
  std::optional<size_t> previous_end_;
};

Item empty_text() { return char_vector_of_text(""); }

Result<Item> texts_of_matches(Re2Matches& matches, std::string_view text, const CallContext& ctx) {
  std::vector<Item> items;
  while (auto item = TRY(regex_match_texts(matches, text, ctx.session.control, ctx.span))) {
    if (items.size() == MAX_MATCHES) return fail(ctx.span, ErrorCode::Limit, TOO_LARGE);
    items.push_back(std::move(*item));
  }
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
  const uint64_t n = counts.size();
  KindResult<Item> r = array_from_i64s(Dims{n}, std::move(counts));
  if (!r) return fail(ctx.span, r.error(), TOO_LARGE);
  return std::move(*r);
}

Result<Item> groups_of_matches(Re2Matches& matches, int groups, std::string_view text, const CallContext& ctx) {
  std::vector<Item> blanks(static_cast<size_t>(groups));
  for (Item& b : blanks) b = empty_text();
  const Item prototype = TRY(regex_result_vector(std::move(blanks), empty_text(), ctx.span));
  std::vector<Item> items;
  while (auto item = TRY(regex_group_vectors(matches, text, empty_text(), ctx.session.control, ctx.span))) {
    if (items.size() == MAX_MATCHES) return fail(ctx.span, ErrorCode::Limit, TOO_LARGE);
    items.push_back(std::move(*item));
  }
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
  out.append(text.substr(cursor));
  if (out.size() > MAX_REPLACED_CHARS && utf8_count(out) > MAX_REPLACED_CHARS)
    return fail(ctx.span, ErrorCode::Limit, TOO_LARGE);
  return char_vector_of_text(out);
}

void free_compiled(void* state) noexcept { delete static_cast<Compiled*>(state); }

constexpr std::string_view MODE_NAMES[] = {"match", "position", "length", "groups", "replace"};

}  // namespace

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
  const Text text = TRY(expect_text(right, ctx));
  Re2Matches matches(c.re, text->text);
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
