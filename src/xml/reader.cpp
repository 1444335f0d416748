// •xml: a document read by expat into element records. Nothing outside the
// text is ever read: no external-entity handler, parameter entities off, and
// a document type declaration stops the parse at its start, so no entity can
// be declared. Records are built as their elements close, so the walk needs
// no recursion; the nesting is bounded all the same.
#include <expat.h>
#include <unicode/uchar.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "array/keys.hpp"
#include "array/list_walks.hpp"
#include "base/platform.hpp"
#include "base/utf8.hpp"
#include "files/bytes.hpp"
#include "handler/options.hpp"
#include "keyed/keyed.hpp"
#include "xml/elements.hpp"
#include "xml/qualified_name.hpp"

namespace kavrel {

namespace {

constexpr size_t XML_MAX_DEPTH = 1000;

// Whether the texts met at one place (an attribute of a key table, the texts
// of a tag) are worth looking for among the short texts kept: a place whose
// texts seldom recur (ids, prose) goes without the hash for a while, then
// looks again, since a text made anew reads the same as one shared.
class TextSharing {
 public:
  bool worth_a_look() {
    if (skip_ == 0) return true;
    --skip_;
    return false;
  }
  void looked(bool found) {
    found_ += found;
    if (++looks_ < WINDOW) return;
    if (found_ * 16 < looks_) skip_ = SKIP;
    looks_ = found_ = 0;
  }
  // The text last found shared here, which the next most often repeats (a
  // kind, a flag): found again without a hash.
  const Item* repeated(std::string_view text) const {
    return last_ && last_text_ == text ? &*last_ : nullptr;
  }
  void found(std::string_view text, const Item& shared) {
    last_text_.assign(text);
    last_ = shared;
  }

 private:
  static constexpr uint32_t WINDOW = 64, SKIP = 1024;
  uint32_t looks_ = 0, found_ = 0, skip_ = 0;
  std::string last_text_;
  std::optional<Item> last_;
};

// The attribute names of an element as the axis information of its
// attributes, or the kind of the error that building their key table met (a
// repeated qualified name); and how the values of each name share.
struct AttributeTable {
  KindResult<SharedAxisInfo> info;
  std::vector<TextSharing> values;
};

// The records of one tag without attributes whose one child is shared (a
// feed's authors and dates, a list of flags): the same record again for the
// same child, found by the child's address, which the record kept holds.
class SharedLeaves {
 public:
  const Item* find(const Array* child) const {
    if (slots_.empty()) return nullptr;
    const Slot& s = slots_[slot_of(child)];
    return s.child == child ? &s.record : nullptr;
  }
  void keep(const Array* child, const Item& record) {
    if (slots_.empty()) slots_.resize(FIRST_SLOTS);
    Slot& s = slots_[slot_of(child)];
    s.child = child;
    s.record = record;
    if (++kept_ > 2 * slots_.size() && slots_.size() < MOST_SLOTS) grow();
  }

 private:
  static constexpr size_t FIRST_SLOTS = 64, MOST_SLOTS = 4096;
  struct Slot {
    const Array* child = nullptr;
    Item record;
  };
  size_t slot_of(const Array* child) const {
    return size_t((uint64_t(reinterpret_cast<uintptr_t>(child)) * 0x9E3779B97F4A7C15u) >> 40) & (slots_.size() - 1);
  }
  void grow() {
    std::vector<Slot> old = std::exchange(slots_, std::vector<Slot>(2 * slots_.size()));
    for (Slot& s : old)
      if (s.child) slots_[slot_of(s.child)] = std::move(s);
    kept_ = 0;
  }
  std::vector<Slot> slots_;
  size_t kept_ = 0;  // since the table last grew
};

// A tag as every element of that name shares it, the record of such an
// element with neither attributes nor children (made when first met), how
// the texts of those elements share, and the records of those with one
// shared child.
struct TagEntry {
  Item tag;
  std::optional<Item> empty;
  TextSharing texts;
  SharedLeaves leaves;
};

struct OpenElement {
  TagEntry* tag = nullptr;
  // The last attribute names met at this depth, which the next element there
  // most often repeats: found again without a hash.
  std::string attribute_names;  // each ended by NUL
  AttributeTable* named_keys = nullptr;
  uint64_t names_epoch = 0;
  // Without namespace declarations the key table is named_keys; with them
  // the names are kept and the table built when the element closes.
  bool keys_named = false;
  std::vector<Text> keys;
  std::vector<Item> values;
  std::vector<Item> children;  // kept from element to element at its depth, with its room
  // A first child that is a text made anew, kept as its bytes while it may
  // be the element's one child: children is then empty.
  bool lone = false;
  std::string lone_text;
  size_t scope_size = 0;
};

// Names as the parser hands them over, looked up without a copy.
struct NameHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};
template <class V>
using NameMap = std::unordered_map<std::string, V, NameHash, std::equal_to<>>;

// The parse apart from the tree: expat's callbacks write what they are handed
// as events, one after another in a chunk of bytes, and the reader builds the
// tree from them in order. Building takes about as long as expat itself, so a
// long document is parsed on a thread of its own while the tree is built; a
// short one a piece at a time, each piece's events built before the next.
// An element's strings are counted (in 32 bits: expat's lengths are ints);
// names hold no NUL (XML has no such character), so a list of them ends each
// with one, as do the rarer strings of other events.
enum class XmlEvent : char {
  Open = 'O',        // byte index, tag; the attributes' count, their names (each ended by NUL), their values
  Close = 'C',
  Text = 'T',        // length, bytes: character data, which the next Open, Close or EndText ends
  EndText = 'F',     // a comment or processing instruction, which ends a text
  Declare = 'N',     // which are null (1: prefix, 2: URI), prefix, URI
  Undeclare = 'U',   // whether the prefix is null, prefix
  Failed = 'E',      // the message: the parse ends
  End = 'Z',         // the document ended well
};

// The text goes to expat a piece at a time (XmlPacing): expat copies each
// into a buffer of its own, and a document of one long text has no element
// closing to poll at, so the reader polls between pieces. expat reads a
// token that runs past its piece again from its start with the next, so
// after a piece that ended no token the next is twice as long: a long
// comment or tag is then read in linear time, not in time of its square.
constexpr size_t XML_LONGEST_PIECE = size_t(1) << 30;  // expat counts in ints

// The two threads of a long document's read: chunks of events go one way and
// come back emptied, for their room. At most a few chunks wait, so the parse
// runs ahead of the building by little.
class EventPipe {
 public:
  static constexpr size_t WAITING = 8;
  // Bytes of events handed on at once, unless the pacing says: a sixteenth
  // of the text's length, so that a document of some chunks is built nearly
  // all while it is parsed, but few enough that a long one hands over seldom.
  EventPipe(size_t text_bytes, size_t chunk)
      : chunk_(chunk ? chunk : std::clamp(text_bytes / 16, size_t(4) << 10, size_t(128) << 10)) {}
  size_t chunk() const { return chunk_; }

  // The parser's end. False when the reader asked the parse to stop.
  bool hand_on(std::string& chunk) {
    std::unique_lock lock(m_);
    room_.wait(lock, [&] { return full_.size() < WAITING || stop_.load(std::memory_order_relaxed); });
    if (stop_.load(std::memory_order_relaxed)) return false;
    full_.push_back(std::move(chunk));
    if (spare_.empty()) {
      chunk = std::string();
    } else {
      chunk = std::move(spare_.back());
      spare_.pop_back();
    }
    chunk.clear();
    ready_.notify_one();
    return true;
  }
  void finish(bool out_of_memory) {
    std::lock_guard lock(m_);
    ended_ = true;
    out_of_memory_ = out_of_memory;
    ready_.notify_one();
  }
  bool stopping() const { return stop_.load(std::memory_order_relaxed); }

  // The reader's end: the next chunk into `chunk` (whose room goes back), or
  // Waiting after `wait` without one, or Ended when the parser has ended and
  // every chunk was taken.
  enum class Took { Chunk, Waiting, Ended };
  Took take(std::string& chunk, std::chrono::milliseconds wait) {
    std::unique_lock lock(m_);
    if (!chunk.empty()) {
      chunk.clear();
      spare_.push_back(std::move(chunk));
      chunk = std::string();
    }
    if (!ready_.wait_for(lock, wait, [&] { return !full_.empty() || ended_; })) return Took::Waiting;
    if (full_.empty()) return Took::Ended;
    chunk = std::move(full_.front());
    full_.pop_front();
    room_.notify_one();
    return Took::Chunk;
  }
  bool out_of_memory() {
    std::lock_guard lock(m_);
    return out_of_memory_;
  }
  void stop() {
    std::lock_guard lock(m_);
    stop_.store(true, std::memory_order_relaxed);
    room_.notify_one();
  }

 private:
  const size_t chunk_;
  std::mutex m_;
  std::condition_variable ready_, room_;
  std::deque<std::string> full_;
  std::vector<std::string> spare_;
  bool ended_ = false, out_of_memory_ = false;
  std::atomic<bool> stop_{false};
};

// expat and what its callbacks write. Nothing of the interpreter is touched
// here, so that the parse may run on a thread of its own.
class XmlTokens {
 public:
  XmlTokens(std::string_view text, size_t piece)
      : text_(text), first_piece_(std::clamp<size_t>(piece, 1, XML_LONGEST_PIECE)) {
    parser_ = XML_ParserCreateNS("UTF-8", XML_NAME_SEPARATOR);
    KV_CHECK(parser_ != nullptr, "an XML parser");
    XML_SetUserData(parser_, this);
    XML_SetParamEntityParsing(parser_, XML_PARAM_ENTITY_PARSING_NEVER);
    XML_SetStartDoctypeDeclHandler(parser_, [](void* t, const XML_Char*, const XML_Char*, const XML_Char*, int) {
      static_cast<XmlTokens*>(t)->guarded([](XmlTokens& k) { k.refuse_declaration(); });
    });
    XML_SetStartNamespaceDeclHandler(parser_, [](void* t, const XML_Char* prefix, const XML_Char* uri) {
      static_cast<XmlTokens*>(t)->guarded([&](XmlTokens& k) {
        k.put(XmlEvent::Declare);
        k.out_->push_back(char((prefix ? 0 : 1) | (uri ? 0 : 2)));
        k.put_name(prefix ? prefix : "");
        k.put_name(uri ? uri : "");
      });
    });
    XML_SetEndNamespaceDeclHandler(parser_, [](void* t, const XML_Char* prefix) {
      static_cast<XmlTokens*>(t)->guarded([&](XmlTokens& k) {
        k.put(XmlEvent::Undeclare);
        k.out_->push_back(char(prefix ? 0 : 1));
        k.put_name(prefix ? prefix : "");
      });
    });
    XML_SetElementHandler(
        parser_,
        [](void* t, const XML_Char* name, const XML_Char** atts) {
          static_cast<XmlTokens*>(t)->guarded([&](XmlTokens& k) { k.open(name, atts); });
        },
        [](void* t, const XML_Char*) {
          static_cast<XmlTokens*>(t)->guarded([](XmlTokens& k) { k.close(); });
        });
    XML_SetCharacterDataHandler(parser_, [](void* t, const XML_Char* s, int n) {
      static_cast<XmlTokens*>(t)->guarded([&](XmlTokens& k) { k.text(s, size_t(n)); });
    });
    // Comments and processing instructions are dropped, but they end a text.
    XML_SetCommentHandler(parser_, [](void* t, const XML_Char*) {
      static_cast<XmlTokens*>(t)->guarded([](XmlTokens& k) { k.put(XmlEvent::EndText); });
    });
    XML_SetProcessingInstructionHandler(parser_, [](void* t, const XML_Char*, const XML_Char*) {
      static_cast<XmlTokens*>(t)->guarded([](XmlTokens& k) { k.put(XmlEvent::EndText); });
    });
  }
  ~XmlTokens() { XML_ParserFree(parser_); }
  XmlTokens(const XmlTokens&) = delete;
  XmlTokens& operator=(const XmlTokens&) = delete;

  // The next piece's events appended to `out`; false once the parse has
  // ended (its last event Failed or End, unless it was stopped or ran out of
  // memory). With a pipe, full chunks are handed on as they fill.
  bool parse_piece(std::string& out, EventPipe* pipe = nullptr) {
    out_ = &out;
    pipe_ = pipe;
    text_at_ = std::string::npos;  // the caller may have emptied `out` since
    const size_t n = std::min(piece_, text_.size() - at_);
    parsing_ = true;
    called_ = false;
    const XML_Status status = XML_Parse(parser_, text_.data() + at_, int(n), at_ + n == text_.size());
    parsing_ = false;
    at_ += n;
    piece_ = called_ ? first_piece_ : std::min(2 * piece_, XML_LONGEST_PIECE);
    if (ended_) return false;
    return guarded([&](XmlTokens& k) {
      if (status != XML_STATUS_OK) {
        k.fail(fmt::format("XML {}{}", XML_ErrorString(XML_GetErrorCode(k.parser_)), k.position()));
      } else if (k.at_ == k.text_.size()) {
        k.put(XmlEvent::End);
        k.ended_ = true;
      }
    });
  }
  bool out_of_memory() const { return out_of_memory_; }

 private:
  // A callback's work; a refused allocation ends the parse here, since it
  // cannot pass through expat. False once the parse has ended.
  template <class F>
  bool guarded(F&& f) {
    if (ended_) return false;
    called_ = true;
    try {
      if (pipe_ && pipe_->stopping()) {
        stop();
      } else {
        f(*this);
        if (pipe_ && out_->size() >= pipe_->chunk() && !ended_) {
          text_at_ = std::string::npos;
          if (!pipe_->hand_on(*out_)) stop();
        }
      }
    } catch (const std::bad_alloc&) {
      out_of_memory_ = true;
      stop();
    }
    return !ended_;
  }
  void stop() {
    ended_ = true;
    if (parsing_) XML_StopParser(parser_, XML_FALSE);
  }
  void fail(std::string_view message) {
    put(XmlEvent::Failed);
    put_name(message);
    stop();
  }

  void put(XmlEvent e) {
    out_->push_back(char(e));
    text_at_ = std::string::npos;
  }
  void put_name(std::string_view name) {
    out_->append(name);
    out_->push_back('\0');
  }
  template <class T>
  void put_number(T n) {
    out_->append(reinterpret_cast<const char*>(&n), sizeof n);
  }

  // One write of the whole event: elements are most of a document's events.
  void open(const XML_Char* name, const XML_Char** atts) {
    if (depth_ >= XML_MAX_DEPTH) return fail("XML recursion limit exceeded" + position());
    ++depth_;
    lengths_.clear();
    const auto name_length = uint32_t(std::strlen(name));
    size_t names = 0, values = 0;
    for (const XML_Char** a = atts; *a; a += 2) {
      lengths_.push_back(uint32_t(std::strlen(a[0])));
      lengths_.push_back(uint32_t(std::strlen(a[1])));
      names += lengths_[lengths_.size() - 2] + 1;
      values += sizeof(uint32_t) + lengths_.back();
    }
    const auto count = uint32_t(lengths_.size() / 2);
    const int64_t at = XML_GetCurrentByteIndex(parser_);
    const size_t from = out_->size();
    const size_t bytes = 1 + sizeof at + 3 * sizeof(uint32_t) + name_length + names + values;
    out_->resize(from + bytes);
    char* p = out_->data() + from;
    auto copy = [&p](const void* what, size_t length) {
      std::memcpy(p, what, length);
      p += length;
    };
    *p++ = char(XmlEvent::Open);
    copy(&at, sizeof at);
    copy(&name_length, sizeof name_length);
    copy(name, name_length);
    copy(&count, sizeof count);
    const auto names_length = uint32_t(names);
    copy(&names_length, sizeof names_length);
    for (uint32_t i = 0; i < count; ++i) copy(atts[2 * i], lengths_[2 * i] + 1);
    for (uint32_t i = 0; i < count; ++i) {
      copy(&lengths_[2 * i + 1], sizeof(uint32_t));
      copy(atts[2 * i + 1], lengths_[2 * i + 1]);
    }
    text_at_ = std::string::npos;
  }
  void close() {
    --depth_;
    put(XmlEvent::Close);
  }
  // expat hands a text over in pieces (at line ends, at references): those
  // of one chunk go as one event.
  void text(const XML_Char* s, size_t n) {
    if (text_at_ == std::string::npos) {
      put(XmlEvent::Text);
      text_at_ = out_->size();
      put_number(uint64_t(0));
    }
    uint64_t length;
    std::memcpy(&length, out_->data() + text_at_, sizeof length);
    length += n;
    std::memcpy(out_->data() + text_at_, &length, sizeof length);
    out_->append(s, n);
  }

  std::string position() const {
    return fmt::format(" at line {} column {}", XML_GetCurrentLineNumber(parser_),
                       XML_GetCurrentColumnNumber(parser_) + 1);
  }

  // expat reports the declaration once it has read its name, so the place
  // named is where the declaration opens.
  void refuse_declaration() {
    const XML_Index at = XML_GetCurrentByteIndex(parser_);
    size_t start = at < 0 ? 0 : text_.rfind("<!DOCTYPE", size_t(at));
    if (start == std::string_view::npos) start = 0;
    const size_t line_start = text_.find_last_of("\n", start == 0 ? 0 : start - 1);
    const size_t from = line_start == std::string_view::npos || start == 0 ? 0 : line_start + 1;
    uint64_t line = 1;
    for (size_t i = 0; i < from; ++i) line += text_[i] == '\n';
    const uint64_t column = utf8_count(text_.substr(from, start - from)) + 1;
    fail(fmt::format("XML document type declarations are not accepted at line {} column {}", line, column));
  }

  std::string_view text_;
  size_t at_ = 0;  // of the text handed to expat
  const size_t first_piece_;
  size_t piece_ = first_piece_;
  bool called_ = false;  // in the piece being parsed: a token ended
  XML_Parser parser_;
  std::string* out_ = nullptr;
  EventPipe* pipe_ = nullptr;
  size_t text_at_ = std::string::npos;  // the length of the text event last written in *out_
  std::vector<uint32_t> lengths_;       // of the attributes' names and values, by turns
  size_t depth_ = 0;
  bool parsing_ = false, ended_ = false, out_of_memory_ = false;
};

// An element's opening as its event holds it.
struct OpenEvent {
  std::string_view tag;
  uint32_t count = 0;     // of attributes
  std::string_view names;  // theirs, each ended by NUL
  const char* values = nullptr;  // each its length and bytes
};

class XmlReader {
 public:
  XmlReader(const XmlPacing& pacing, const CallContext& ctx) : pacing_(pacing), ctx_(ctx) {}
  XmlReader(const XmlReader&) = delete;
  XmlReader& operator=(const XmlReader&) = delete;

  Result<Item> read(std::string_view text) {
    text_in_ = text;
    XmlTokens tokens(text, pacing_.piece);
    if (text.size() >= pacing_.alongside_from && usable_cores() > 1)
      if (std::optional<Result<Item>> read = read_alongside(tokens)) return std::move(*read);
    std::string events;
    bool more;
    do {
      TRY(call_poll(ctx_));
      events.clear();
      more = tokens.parse_piece(events);
      if (tokens.out_of_memory()) out_of_memory();
      build(events);
    } while (more && !error_);
    return finished();
  }

 private:
  // The tree built while a thread of its own parses; none when no thread
  // could be started. The reader polls while it waits for the parse.
  std::optional<Result<Item>> read_alongside(XmlTokens& tokens) {
    EventPipe pipe(text_in_.size(), pacing_.chunk);
    std::thread parse;
    try {
      parse = std::thread([&] {
        bool out_of_memory = false;
        try {
          std::string chunk;
          while (tokens.parse_piece(chunk, &pipe)) {
          }
          out_of_memory = tokens.out_of_memory();
          if (!out_of_memory) pipe.hand_on(chunk);
        } catch (const std::bad_alloc&) {
          out_of_memory = true;
        }
        pipe.finish(out_of_memory);
      });
    } catch (const std::system_error&) {
      return std::nullopt;
    }
    // On every way out, an error or an exception too, the parse stops first.
    struct Joined {
      EventPipe& pipe;
      std::thread& parse;
      ~Joined() {
        pipe.stop();
        parse.join();
      }
    } joined{pipe, parse};
    std::string chunk;
    while (!error_ && !done_) {
      switch (pipe.take(chunk, std::chrono::milliseconds(10))) {
        case EventPipe::Took::Chunk: build(chunk); break;
        case EventPipe::Took::Waiting: {
          // A real look: the countdown of call_poll would make it one in many waits.
          Result<void> polled = ctx_.session.control.check_interrupt_slow(ctx_.span);
          if (!polled) stop(std::move(polled.error()));
          break;
        }
        case EventPipe::Took::Ended:
          if (pipe.out_of_memory()) out_of_memory();
          KV_CHECK(error_ || done_, "an XML parse ended without its end");
          break;
      }
    }
    return finished();
  }

  Result<Item> finished() {
    if (error_) return std::unexpected(std::move(*error_));
    KV_CHECK(done_ && root_.has_value(), "a parsed XML document without its root");
    return std::move(*root_);
  }

  // The tree built from the events in order, up to the first error or the end.
  void build(std::string_view events) {
    const char* p = events.data();
    const char* const end = p + events.size();
    auto name = [&p] {
      const char* s = p;
      p += std::strlen(p) + 1;
      return s;
    };
    auto number = [&p]<class T>(T& n) {
      std::memcpy(&n, p, sizeof n);
      p += sizeof n;
    };
    while (p < end && !error_) {
      switch (XmlEvent(*p++)) {
        case XmlEvent::Open: {
          OpenEvent o;
          number(at_);
          uint32_t n;
          number(n);
          o.tag = std::string_view(p, n);
          p += n;
          number(o.count);
          number(n);
          o.names = std::string_view(p, n);
          p += n;
          o.values = p;
          for (uint32_t i = 0; i < o.count; ++i) {
            number(n);
            p += n;
          }
          open(o);
          break;
        }
        case XmlEvent::Close: close(); break;
        case XmlEvent::Text: {
          uint64_t n;
          number(n);
          text_.append(p, n);
          p += n;
          break;
        }
        case XmlEvent::EndText: flush_text(); break;
        case XmlEvent::Declare: {
          const char nulls = *p++;
          const char* prefix = name();
          const char* uri = name();
          declare(nulls & 1 ? nullptr : prefix, nulls & 2 ? nullptr : uri);
          break;
        }
        case XmlEvent::Undeclare: {
          const char nulls = *p++;
          const char* prefix = name();
          scope_.unbind_raw(nulls & 1 ? nullptr : prefix);
          forget_names();
          break;
        }
        case XmlEvent::Failed: stop(make_error(ctx_.span, ErrorCode::Domain, name())); break;
        case XmlEvent::End: done_ = true; return;
        default: internal_fault("an XML event of no known kind");
      }
    }
  }

  void stop(EvalError e) {
    if (!error_) error_ = std::move(e);
  }
  void stop_with(Result<Item>& r) { stop(std::move(r.error())); }

  // Qualified names depend on the bindings in scope.
  void forget_names() {
    tags_.clear();
    attribute_keys_.clear();
    ++names_epoch_;
  }

  void declare(const XML_Char* prefix, const XML_Char* uri) {
    scope_.bind_raw(prefix, uri);
    forget_names();
    if (uri) pending_.push_back({prefix ? prefix : "", uri});
    in_scope_.push_back({prefix ? prefix : "", uri ? uri : ""});
    undeclared_.push_back(uri == nullptr);
    ++declared_here_;
  }

  // The namespaces in scope at the parent, the innermost binding of each prefix.
  std::vector<XmlNamespace> parent_bindings(size_t size) const {
    std::vector<XmlNamespace> out;
    std::unordered_set<std::string_view> inner;  // prefixes met further in
    for (size_t i = size; i-- > 0;)
      if (inner.insert(in_scope_[i].prefix).second && !undeclared_[i]) out.push_back(in_scope_[i]);
    return out;
  }

  std::string qualified(std::string_view name) const {
    const XmlExpandedName n = split_expanded_name(name);
    return xml_qualified_name(scope_, n.uri, n.local);
  }

  // After a failure nothing more is made: the tree's parts may be gone.
  void flush_text() {
    if (text_.empty() || depth_ == 0 || error_) {
      text_.clear();
      return;
    }
    OpenElement& parent = open_[depth_ - 1];
    if (!blank_polled(text_)) {
      const bool first = parent.children.empty() && !parent.lone && text_.size() <= ONE_TEXT_BYTES;
      if (std::optional<Item> t = text_of(text_, texts_, parent.tag->texts, first)) {
        add_child(parent, std::move(*t));
      } else {
        parent.lone = true;
        parent.lone_text.assign(text_);
      }
    }
    text_.clear();
  }

  // A text can gather across the pieces expat is handed, so a long one is
  // looked at a piece at a time, polling between.
  bool blank_polled(std::string_view text) {
    constexpr size_t PIECE = size_t(1) << 20;
    size_t at = 0;
    while (text.size() - at > PIECE) {
      size_t end = at + PIECE;
      while (end < text.size() && (uint8_t(text[end]) & 0xC0) == 0x80) ++end;  // whole characters
      if (!blank(text.substr(at, end - at))) return false;
      Result<void> polled = call_poll(ctx_);
      if (!polled) {
        stop(std::move(polled.error()));
        return true;  // nothing more is made
      }
      at = end;
    }
    return blank(text.substr(at));
  }

  // Unicode White_Space throughout; the first other character decides.
  static bool blank(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
      const auto b = uint8_t(text[i]);
      if (b < 0x80) {
        if (b != ' ' && (b < '\t' || b > '\r')) return false;
        ++i;
        continue;
      }
      const DecodedChar d = utf8_decode_valid(text, i);
      if (!u_isUWhiteSpace(UChar32(d.c))) return false;
      i += d.length;
    }
    return true;
  }

  // Short texts are shared while the same text recurs.
  Item text_of(std::string_view text, BlockArena& arena) { return short_texts_.get(text, &arena); }
  // None where `may_wait` lets a text made anew wait as its bytes.
  std::optional<Item> text_of(std::string_view text, BlockArena& arena, TextSharing& sharing, bool may_wait) {
    if (const Item* last = sharing.repeated(text)) return *last;
    if (!sharing.worth_a_look()) {
      if (may_wait) return std::nullopt;
      return char_vector_of_text(text, &arena);
    }
    std::optional<Item> kept = short_texts_.find(text);
    sharing.looked(kept.has_value());
    if (kept) {
      sharing.found(text, *kept);
      return std::move(*kept);
    }
    Item made = char_vector_of_text(text, &arena);
    short_texts_.keep(text, made);
    return made;
  }

  // The tag of an element as a text that every element of that name shares.
  // Entries outlive the names forgotten, since open elements point at them.
  TagEntry* tag_of(std::string_view name) {
    auto it = tags_.find(name);
    if (it == tags_.end()) {
      tag_entries_.push_back(std::make_unique<TagEntry>(TagEntry{text_to_char_vector(qualified(name)), std::nullopt, {}, {}}));
      it = tags_.emplace(name, tag_entries_.back().get()).first;
    }
    return it->second;
  }

  // The tags last met, found again without a hash of the whole name: a slot
  // by the name's length and its first and last bytes, then a comparison.
  TagEntry* recent_tag(std::string_view n) {
    TagSlot& slot = recent_tags_[(n.size() * 7 + uint8_t(n.front()) * 3 + uint8_t(n.back())) % recent_tags_.size()];
    if (slot.epoch != names_epoch_ + 1 || slot.name != n) {
      slot.tag = tag_of(n);
      slot.name = n;
      slot.epoch = names_epoch_ + 1;  // 0: never filled
    }
    return slot.tag;
  }

  // The key table of an element's attributes, and the axis information that
  // holds it, shared by every element with the same names in the same order.
  // Tables outlive the names forgotten, since open elements point at them.
  AttributeTable* attribute_keys_of(std::string_view names) {
    auto it = attribute_keys_.find(names);
    if (it == attribute_keys_.end()) {
      std::vector<Text> keys;
      for_each_name(names, [&](std::string_view name) { keys.push_back(make_text(qualified(name))); });
      const size_t n = keys.size();
      attribute_tables_.push_back(
          std::make_unique<AttributeTable>(AttributeTable{attribute_info(std::move(keys)), std::vector<TextSharing>(n)}));
      it = attribute_keys_.emplace(names, attribute_tables_.back().get()).first;
    }
    return it->second;
  }

  static KindResult<SharedAxisInfo> attribute_info(std::vector<Text> keys) {
    AxisInfo info;
    info.keys.push_back(TRY(axis_keys_new(std::move(keys))));
    return SharedAxisInfo(std::move(info));
  }

  void open(const OpenEvent& o) {
    if (error_) return;
    flush_text();
    const size_t before = in_scope_.size() - declared_here_;
    declared_here_ = 0;
    if (depth_ == open_.size()) open_.emplace_back();
    OpenElement& e = open_[depth_];
    if (e.names_epoch != names_epoch_) {
      e.names_epoch = names_epoch_;
      e.attribute_names.clear();
      e.named_keys = nullptr;
    }
    e.tag = recent_tag(o.tag);
    e.scope_size = before;
    e.keys.clear();
    e.values.clear();
    e.children.clear();
    e.lone = false;
    e.keys_named = false;
    if (pending_.empty()) {
      if (o.count > 0) {
        if (!e.named_keys || e.attribute_names != o.names) {
          e.named_keys = attribute_keys_of(o.names);
          e.attribute_names = o.names;
        }
        e.keys_named = true;
      }
    } else {
      for (XmlAttribute& a : xml_namespace_attributes(pending_, parent_bindings(before))) {
        e.keys.push_back(make_text(a.name));
        e.values.push_back(text_to_char_vector(a.value));
      }
      pending_.clear();
      for_each_name(o.names, [&](std::string_view name) { e.keys.push_back(make_text(qualified(name))); });
    }
    if (e.values.capacity() < e.values.size() + o.count) e.values.reserve(e.values.size() + o.count);
    const char* v = o.values;
    auto value = [&v] {
      uint32_t n;
      std::memcpy(&n, v, sizeof n);
      const std::string_view text(v + sizeof n, n);
      v += sizeof n + n;
      return text;
    };
    if (e.keys_named) {
      TextSharing* sharing = e.named_keys->values.data();
      for (uint32_t i = 0; i < o.count; ++i) e.values.push_back(*text_of(value(), values_, *sharing++, false));
    } else {
      for (uint32_t i = 0; i < o.count; ++i) e.values.push_back(text_of(value(), values_));
    }
    ++depth_;
  }

  // Each of the names, which end with NUL.
  template <class F>
  static void for_each_name(std::string_view names, F&& f) {
    for (size_t at = 0; at < names.size();) {
      const size_t end = names.find('\0', at);
      f(names.substr(at, end - at));
      at = end + 1;
    }
  }

  // Attribute values and children are texts and elements, which any store
  // holds as items: they are moved into their store, and the list keeps its
  // room for the next element, unless it is long (add_child) and becomes the
  // store itself.
  static KindResult<Item> item_list(Shape&& shape, std::vector<Item>& items, BlockArena* arena) {
    if (items.size() > MAX_ITEMS) return kind_error(ErrorCode::Limit);
    if (items.size() >= LONG_LIST) {
      if (items.capacity() - items.size() > items.size() / 2) items.shrink_to_fit();
      return array_item_of_items(std::move(shape), std::move(items));
    }
    Item made = array_item_of_items(std::move(shape), std::span<Item>(items), arena);
    items.clear();
    return made;
  }

  KindResult<Item> attributes_of(OpenElement& e) {
    if (!e.keys_named) return keyed_vector_new(std::move(e.keys), std::move(e.values));
    Shape shape(Dims{e.values.size()});
    const KindResult<SharedAxisInfo>& info = e.named_keys->info;
    if (!info) return std::unexpected(info.error());
    shape.axis_info = *info;
    return item_list(std::move(shape), e.values, &attribute_lists_);
  }

  void close() {
    if (error_) return;
    flush_text();
    Result<void> polled = call_poll(ctx_);
    if (!polled) return stop(std::move(polled.error()));
    OpenElement& e = open_[--depth_];
    if (in_scope_.size() != e.scope_size) {
      in_scope_.resize(e.scope_size);
      undeclared_.resize(e.scope_size);
    }
    if (e.values.empty() && e.children.empty() && !e.lone) {
      // An element with neither attributes nor children is the same record for every element of its tag.
      if (!e.tag->empty) {
        Result<Item> element = make_element(e.tag->tag, no_attributes(), no_children(), ctx_);
        if (!element) return stop_with(element);
        e.tag->empty = std::move(*element);
      }
      return add_element(Item(*e.tag->empty));
    }
    // One child held elsewhere too (a text found shared, a shared record):
    // an element like one made before is that one.
    const Array* shared_child = nullptr;
    if (e.values.empty() && e.children.size() == 1 && e.children[0].is(Tag::Array) &&
        !e.children[0].as_array().held_once()) {
      shared_child = &e.children[0].as_array();
      if (const Item* made = e.tag->leaves.find(shared_child)) {
        e.children.clear();
        return add_element(Item(*made));
      }
    }
    Item parts[3];  // tag, attrs, children
    parts[0] = e.tag->tag;
    if (e.values.empty()) {
      parts[1] = no_attributes();
    } else {
      KindResult<Item> attrs = attributes_of(e);
      if (!attrs) return stop(make_error(ctx_.span, attrs.error(), "invalid XML attributes"));
      parts[1] = std::move(*attrs);
    }
    if (e.lone) {
      // Its one child: a list of one text, as bytes until it is read.
      parts[2] = array_item_of_one_text(e.lone_text, &texts_);
      e.lone = false;
    } else if (e.children.empty()) {
      parts[2] = no_children();
    } else {
      KindResult<Item> children = item_list(Shape(Dims{e.children.size()}), e.children, &records_);
      if (!children) return stop(make_error(ctx_.span, children.error(), "XML element exceeds array limits"));
      parts[2] = std::move(*children);
    }
    Item record = element_record(parts, &records_);
    if (shared_child) e.tag->leaves.keep(shared_child, record);
    add_element(std::move(record));
  }

  void add_element(Item&& element) {
    if (depth_ == 0) root_ = std::move(element);
    else add_child(open_[depth_ - 1], std::move(element));
  }

  // A long list becomes its store as it is, so it grows with little room to
  // spare: doubling, then copying it out to its length, would hold three
  // times its items as the read ends. It grows by a quarter, or at once to
  // as many children as the whole document holds at the rate met so far
  // (a list of most of a document's elements is then seldom moved), but
  // never more than sixteenfold; room left far beyond a quarter is given
  // back as it closes.
  static constexpr size_t LONG_LIST = size_t(1) << 12;
  void add_child(OpenElement& parent, Item&& child) {
    std::vector<Item>& children = parent.children;
    if (parent.lone) [[unlikely]] {
      parent.lone = false;
      children.emplace_back(char_vector_of_text(parent.lone_text, &texts_));
    }
    if (children.size() == children.capacity() && children.size() >= LONG_LIST) [[unlikely]]
      grow_long(children);
    children.emplace_back(std::move(child));
  }
  void grow_long(std::vector<Item>& children) const {
    const size_t n = children.size();
    size_t room = n + n / 4;
    if (at_ > 0) {
      const double expected = double(n) * double(text_in_.size()) / double(at_);
      room = std::max(room, size_t(std::min(expected + expected / 32, double(n) * 16)));
    }
    children.reserve(std::max(n + n / 4, std::min<size_t>(room, MAX_ITEMS + 1)));
  }

  static const Item& empty_text() {
    static const Item empty = text_to_char_vector("");
    return empty;
  }
  static const Item& no_children() {
    static const Item none = array_from_items_or_empty(Dims{0}, {}, empty_text()).value();
    return none;
  }

  const XmlPacing pacing_;
  const CallContext& ctx_;
  // Records and their child lists, attribute lists, attribute values and
  // texts each fill runs of their own, so that what a program keeps of every
  // element (each one's id, its text) holds the runs of that part alone.
  BlockArena records_, attribute_lists_, values_, texts_;
  std::string_view text_in_;
  int64_t at_ = 0;  // the byte index of the element last opened
  bool done_ = false;  // the document ended well
  XmlNamespaceScope scope_;
  std::vector<XmlNamespace> in_scope_;  // every declaration in scope, outermost first
  std::vector<bool> undeclared_;        // of in_scope_: xmlns=""
  std::vector<XmlNamespace> pending_;   // declared on the element about to open
  size_t declared_here_ = 0;            // its declarations, undeclarations too
  std::vector<OpenElement> open_;  // by depth; those beyond depth_ are kept for their room
  size_t depth_ = 0;
  uint64_t names_epoch_ = 0;  // of tags_ and attribute_keys_, counted as they are forgotten
  std::vector<std::unique_ptr<TagEntry>> tag_entries_;
  NameMap<TagEntry*> tags_;
  struct TagSlot {
    std::string name;
    TagEntry* tag = nullptr;
    uint64_t epoch = 0;
  };
  std::array<TagSlot, 64> recent_tags_;
  std::vector<std::unique_ptr<AttributeTable>> attribute_tables_;
  NameMap<AttributeTable*> attribute_keys_;
  ShortTexts short_texts_;
  std::string text_;
  std::optional<Item> root_;
  std::optional<EvalError> error_;
};

}  // namespace

bool xml_message_is_expats(std::string_view message) {
  if (!message.starts_with("XML ")) return false;
  message.remove_prefix(4);
  // expat's codes run from 1 until it has no text for one.
  for (int code = 1; const XML_LChar* text = XML_ErrorString(XML_Error(code)); ++code)
    if (message.starts_with(text)) return true;
  return false;
}

Result<Item> read_xml(const Item& text, const XmlPacing& pacing, const CallContext& ctx) {
  // expat finds bytes that are no UTF-8 itself.
  const TextBytes bytes = TRY(text_bytes(text, ctx));
  XmlReader reader(pacing, ctx);
  return reader.read(bytes.view());
}

Result<Item> system_xml(const std::optional<Item>&, const Item& right, const CallContext& ctx) {
  return read_xml(right, XmlPacing{}, ctx);
}

std::vector<XmlAttribute> xml_namespace_attributes(std::span<const XmlNamespace> wanted,
                                                   std::span<const XmlNamespace> declared) {
  // A prefix holds no NUL, so prefix, NUL, URI names each pair once; hashed, so
  // that an element with many declarations is read in linear time.
  auto pair_key = [](const XmlNamespace& ns) { return ns.prefix + '\0' + ns.uri; };
  std::unordered_set<std::string> seen;
  for (const XmlNamespace& d : declared) seen.insert(pair_key(d));
  std::vector<XmlAttribute> out;
  for (const XmlNamespace& ns : wanted) {
    if (ns.prefix == "xml") continue;
    if (!seen.insert(pair_key(ns)).second) continue;
    out.push_back({ns.prefix.empty() ? std::string("xmlns") : "xmlns:" + ns.prefix, ns.uri});
  }
  return out;
}

}  // namespace kavrel
