// •xml: a document read by expat into element records. Nothing outside the
// text is ever read: no external-entity handler, parameter entities off, and
// a document type declaration stops the parse at its start, so no entity can
// be declared. Records are built as their elements close, so the walk needs
// no recursion; the nesting is bounded all the same.
#include <expat.h>
#include <unicode/uchar.h>

#include <fmt/format.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "array/keys.hpp"
#include "array/list_walks.hpp"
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

// A tag as every element of that name shares it, the record of such an
// element with neither attributes nor children (made when first met), and
// how the texts of those elements share.
struct TagEntry {
  Item tag;
  std::optional<Item> empty;
  TextSharing texts;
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
  size_t scope_size = 0;
};

// Names as the parser hands them over, looked up without a copy.
struct NameHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};
template <class V>
using NameMap = std::unordered_map<std::string, V, NameHash, std::equal_to<>>;

class XmlReader {
 public:
  explicit XmlReader(const CallContext& ctx) : ctx_(ctx) {
    parser_ = XML_ParserCreateNS("UTF-8", XML_NAME_SEPARATOR);
    KV_CHECK(parser_ != nullptr, "an XML parser");
    XML_SetUserData(parser_, this);
    XML_SetParamEntityParsing(parser_, XML_PARAM_ENTITY_PARSING_NEVER);
    XML_SetStartDoctypeDeclHandler(parser_, [](void* r, const XML_Char*, const XML_Char*, const XML_Char*, int) {
      static_cast<XmlReader*>(r)->refuse_declaration();
    });
    XML_SetStartNamespaceDeclHandler(parser_, [](void* r, const XML_Char* prefix, const XML_Char* uri) {
      static_cast<XmlReader*>(r)->declare(prefix, uri);
    });
    XML_SetEndNamespaceDeclHandler(parser_, [](void* r, const XML_Char* prefix) {
      auto* reader = static_cast<XmlReader*>(r);
      reader->scope_.unbind_raw(prefix);
      reader->forget_names();
    });
    XML_SetElementHandler(
        parser_,
        [](void* r, const XML_Char* name, const XML_Char** atts) { static_cast<XmlReader*>(r)->open(name, atts); },
        [](void* r, const XML_Char*) { static_cast<XmlReader*>(r)->close(); });
    XML_SetCharacterDataHandler(parser_, [](void* r, const XML_Char* s, int n) {
      static_cast<XmlReader*>(r)->text_.append(s, size_t(n));
    });
    // Comments and processing instructions are dropped, but they end a text.
    XML_SetCommentHandler(parser_, [](void* r, const XML_Char*) { static_cast<XmlReader*>(r)->flush_text(); });
    XML_SetProcessingInstructionHandler(parser_, [](void* r, const XML_Char*, const XML_Char*) {
      static_cast<XmlReader*>(r)->flush_text();
    });
  }
  ~XmlReader() { XML_ParserFree(parser_); }
  XmlReader(const XmlReader&) = delete;
  XmlReader& operator=(const XmlReader&) = delete;

  Result<Item> read(std::string_view text) {
    text_in_ = text;
    // expat copies what it is handed into a buffer of its own, so the text
    // goes in pieces that keep that copy small; a document of one long text
    // has no element closing to poll at, so each piece polls.
    constexpr size_t PIECE = size_t(1) << 20;
    XML_Status status = XML_STATUS_OK;
    size_t at = 0;
    do {
      TRY(call_poll(ctx_));
      const size_t n = std::min(PIECE, text.size() - at);
      status = XML_Parse(parser_, text.data() + at, int(n), at + n == text.size());
      at += n;
    } while (status == XML_STATUS_OK && at < text.size());
    if (error_) return std::unexpected(std::move(*error_));
    if (status != XML_STATUS_OK)
      return call_error(ctx_, ErrorCode::Domain,
                        fmt::format("XML {}{}", XML_ErrorString(XML_GetErrorCode(parser_)), position()));
    KV_CHECK(root_.has_value(), "a parsed XML document without its root");
    return std::move(*root_);
  }

 private:
  std::string position() const {
    return fmt::format(" at line {} column {}", XML_GetCurrentLineNumber(parser_),
                       XML_GetCurrentColumnNumber(parser_) + 1);
  }

  void stop(EvalError e) {
    if (!error_) error_ = std::move(e);
    XML_StopParser(parser_, XML_FALSE);
  }
  void refuse(std::string_view message) {
    stop(make_error(ctx_.span, ErrorCode::Domain, std::string(message) + position()));
  }
  void stop_with(Result<Item>& r) { stop(std::move(r.error())); }

  // expat reports the declaration once it has read its name, so the place
  // named is where the declaration opens.
  void refuse_declaration() {
    const XML_Index at = XML_GetCurrentByteIndex(parser_);
    size_t start = at < 0 ? 0 : text_in_.rfind("<!DOCTYPE", size_t(at));
    if (start == std::string_view::npos) start = 0;
    const size_t line_start = text_in_.find_last_of("\n", start == 0 ? 0 : start - 1);
    const size_t from = line_start == std::string_view::npos || start == 0 ? 0 : line_start + 1;
    uint64_t line = 1;
    for (size_t i = 0; i < from; ++i) line += text_in_[i] == '\n';
    const uint64_t column = utf8_count(text_in_.substr(from, start - from)) + 1;
    stop(make_error(ctx_.span, ErrorCode::Domain,
                    fmt::format("XML document type declarations are not accepted at line {} column {}", line, column)));
  }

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

  std::string qualified(const XML_Char* name) const {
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
    if (!blank_polled(text_)) add_child(parent.children, text_of(text_, texts_, parent.tag->texts));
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
  Item text_of(std::string_view text, BlockArena& arena, TextSharing& sharing) {
    if (const Item* last = sharing.repeated(text)) return *last;
    if (!sharing.worth_a_look()) return char_vector_of_text(text, &arena);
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
  TagEntry* tag_of(const XML_Char* name) {
    auto it = tags_.find(std::string_view(name));
    if (it == tags_.end()) {
      tag_entries_.push_back(std::make_unique<TagEntry>(TagEntry{text_to_char_vector(qualified(name)), std::nullopt, {}}));
      it = tags_.emplace(name, tag_entries_.back().get()).first;
    }
    return it->second;
  }

  // The tags last met, found again without a hash of the whole name: a slot
  // by the name's length and its first and last bytes, then a comparison.
  TagEntry* recent_tag(const XML_Char* name) {
    const std::string_view n(name);
    TagSlot& slot = recent_tags_[(n.size() * 7 + uint8_t(n.front()) * 3 + uint8_t(n.back())) % recent_tags_.size()];
    if (slot.epoch != names_epoch_ + 1 || slot.name != n) {
      slot.tag = tag_of(name);
      slot.name = n;
      slot.epoch = names_epoch_ + 1;  // 0: never filled
    }
    return slot.tag;
  }

  // The key table of an element's attributes, and the axis information that
  // holds it, shared by every element with the same names in the same order.
  // Tables outlive the names forgotten, since open elements point at them.
  AttributeTable* attribute_keys_of(const XML_Char** atts) {
    names_.clear();
    for (const XML_Char** a = atts; *a; a += 2) names_.append(*a).push_back('\0');
    auto it = attribute_keys_.find(names_);
    if (it == attribute_keys_.end()) {
      std::vector<Text> keys;
      for (const XML_Char** a = atts; *a; a += 2) keys.push_back(make_text(qualified(a[0])));
      const size_t n = keys.size();
      attribute_tables_.push_back(
          std::make_unique<AttributeTable>(AttributeTable{attribute_info(std::move(keys)), std::vector<TextSharing>(n)}));
      it = attribute_keys_.emplace(names_, attribute_tables_.back().get()).first;
    }
    return it->second;
  }

  static KindResult<SharedAxisInfo> attribute_info(std::vector<Text> keys) {
    AxisInfo info;
    info.keys.push_back(TRY(axis_keys_new(std::move(keys))));
    return SharedAxisInfo(std::move(info));
  }

  void open(const XML_Char* name, const XML_Char** atts) {
    if (error_) return;
    flush_text();
    if (depth_ >= XML_MAX_DEPTH) return refuse("XML recursion limit exceeded");
    const size_t before = in_scope_.size() - declared_here_;
    declared_here_ = 0;
    if (depth_ == open_.size()) open_.emplace_back();
    OpenElement& e = open_[depth_];
    if (e.names_epoch != names_epoch_) {
      e.names_epoch = names_epoch_;
      e.attribute_names.clear();
      e.named_keys = nullptr;
    }
    e.tag = recent_tag(name);
    e.scope_size = before;
    e.keys.clear();
    e.values.clear();
    e.children.clear();
    e.keys_named = false;
    size_t count = 0;
    for (const XML_Char** a = atts; *a; a += 2) ++count;
    if (pending_.empty()) {
      if (count > 0) {
        if (!e.named_keys || !same_names(e.attribute_names, atts)) {
          e.named_keys = attribute_keys_of(atts);
          e.attribute_names = names_;
        }
        e.keys_named = true;
      }
    } else {
      for (XmlAttribute& a : xml_namespace_attributes(pending_, parent_bindings(before))) {
        e.keys.push_back(make_text(a.name));
        e.values.push_back(text_to_char_vector(a.value));
      }
      pending_.clear();
      for (const XML_Char** a = atts; *a; a += 2) e.keys.push_back(make_text(qualified(a[0])));
    }
    if (e.values.capacity() < e.values.size() + count) e.values.reserve(e.values.size() + count);
    if (e.keys_named) {
      TextSharing* sharing = e.named_keys->values.data();
      for (const XML_Char** a = atts; *a; a += 2) e.values.push_back(text_of(a[1], values_, *sharing++));
    } else {
      for (const XML_Char** a = atts; *a; a += 2) e.values.push_back(text_of(a[1], values_));
    }
    ++depth_;
  }

  // Whether the attributes' names are those of `names`, each ended by NUL.
  static bool same_names(std::string_view names, const XML_Char** atts) {
    const char* at = names.data();
    const char* const end = at + names.size();
    for (const XML_Char** a = atts; *a; a += 2) {
      const XML_Char* c = *a;
      do {
        if (at == end || *at != *c) return false;
        ++at;
      } while (*c++ != '\0');
    }
    return at == end;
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
    if (e.values.empty() && e.children.empty()) {
      // An element with neither attributes nor children is the same record for every element of its tag.
      if (!e.tag->empty) {
        Result<Item> element = make_element(e.tag->tag, no_attributes(), no_children(), ctx_);
        if (!element) return stop_with(element);
        e.tag->empty = std::move(*element);
      }
      return add_element(Item(*e.tag->empty));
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
    if (e.children.empty()) {
      parts[2] = no_children();
    } else {
      KindResult<Item> children = item_list(Shape(Dims{e.children.size()}), e.children, &records_);
      if (!children) return stop(make_error(ctx_.span, children.error(), "XML element exceeds array limits"));
      parts[2] = std::move(*children);
    }
    add_element(element_record(parts, &records_));
  }

  void add_element(Item&& element) {
    if (depth_ == 0) root_ = std::move(element);
    else add_child(open_[depth_ - 1].children, std::move(element));
  }

  // A long list becomes its store as it is, so it grows with little room to
  // spare: doubling, then copying it out to its length, would hold three
  // times its items as the read ends. It grows by a quarter, or at once to
  // as many children as the whole document holds at the rate met so far
  // (a list of most of a document's elements is then seldom moved), but
  // never more than sixteenfold; room left far beyond a quarter is given
  // back as it closes.
  static constexpr size_t LONG_LIST = size_t(1) << 12;
  void add_child(std::vector<Item>& children, Item&& child) {
    if (children.size() == children.capacity() && children.size() >= LONG_LIST) [[unlikely]]
      grow_long(children);
    children.emplace_back(std::move(child));
  }
  void grow_long(std::vector<Item>& children) const {
    const size_t n = children.size();
    size_t room = n + n / 4;
    const XML_Index at = XML_GetCurrentByteIndex(parser_);
    if (at > 0) {
      const double expected = double(n) * double(text_in_.size()) / double(at);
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

  const CallContext& ctx_;
  // Records and their child lists, attribute lists, attribute values and
  // texts each fill runs of their own, so that what a program keeps of every
  // element (each one's id, its text) holds the runs of that part alone.
  BlockArena records_, attribute_lists_, values_, texts_;
  std::string_view text_in_;
  XML_Parser parser_;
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
  std::string names_;  // the attribute names of the element being opened, each ended by NUL
  std::string text_;
  std::optional<Item> root_;
  std::optional<EvalError> error_;
};

}  // namespace

Result<Item> system_xml(const std::optional<Item>&, const Item& right, const CallContext& ctx) {
  // expat finds bytes that are no UTF-8 itself.
  const TextBytes text = TRY(text_bytes(right, ctx));
  XmlReader reader(ctx);
  return reader.read(text.view());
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
