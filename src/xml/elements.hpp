// Element trees: records of a tag, attributes and children that XML and SVG
// documents read into and are written from; the element functions of
// •element, •svg, •xml⁻¹ and the HTML and SVG renderers every element carries.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "primitive/primitives.hpp"

namespace kavrel {

// Tags and attribute names: an alphabetic character or "_", then alphanumeric
// characters (Unicode Alphabetic; Nd, Nl, No) and "-" "." ":" "_".
bool is_xml_name(std::string_view name);

// Appends the text with & < > " replaced by their entities; the apostrophe
// and everything else stays as it is.
void escape_xml_text(std::string_view text, std::string& out);

// The empty keyed vector of an element without attributes, made once.
const Item& no_attributes();

// The element record {tag, attrs, children} with the HTML renderer; attrs and
// children are kept as given (none: no attributes) and checked when written.
Result<Item> make_element(std::string_view tag, const std::optional<Item>& attrs, Item children,
                          const CallContext& ctx);
// The same with the tag already a character vector, which elements may share.
Result<Item> make_element(Item tag, Item attrs, Item children, const CallContext& ctx);
// The record from its parts (tag, attrs, children), moved in; placed in the
// arena when one is given.
Item element_record(std::span<Item, 3> parts, BlockArena* arena = nullptr);

// Appends the XML text of a tree (an element, a text, or arrays of them); the
// first error ends the write.
Result<void> write_xml(const Item& value, std::string& out, const CallContext& ctx);

Result<Item> system_element(const std::optional<Item>& left, const Item& right, const CallContext& ctx);
Result<Item> system_svg(const std::optional<Item>& left, const Item& right, const CallContext& ctx);
Result<Item> system_xml(const std::optional<Item>& left, const Item& right, const CallContext& ctx);
// How •xml hands a document to expat and its events to the building; tests
// and fuzzing make each step short, so that every boundary is met.
struct XmlPacing {
  // Bytes from which the parse runs on a thread of its own (with more than
  // one core): the thread costs tens of microseconds, a read of this length
  // some milliseconds, and the events' own writing and reading a tenth of them.
  size_t alongside_from = size_t(64) << 10;
  // Bytes handed to expat at once, and again after a piece in which a token ended.
  size_t piece = size_t(1) << 20;
  // Bytes of events handed on at once; 0: a sixteenth of the text's length, 4 to 128 KiB.
  size_t chunk = 0;
};
Result<Item> read_xml(const Item& text, const XmlPacing& pacing, const CallContext& ctx);
// Whether a message of •xml's is expat's own (a document not well formed):
// expat may name another for a bad token that a piece's end cuts.
bool xml_message_is_expats(std::string_view message);
Result<Item> system_xml_inverse(const std::optional<Item>& left, const Item& right, const CallContext& ctx);

struct XmlAttribute {
  std::string name, value;
};
struct XmlNamespace {
  std::string prefix;  // empty: the default namespace
  std::string uri;
};
// The "xmlns" attributes an element declares: "xml" never, pairs already in
// `declared` (or earlier in the list) skipped.
std::vector<XmlAttribute> xml_namespace_attributes(std::span<const XmlNamespace> wanted,
                                                   std::span<const XmlNamespace> declared);

// Numeric attribute values written as text.
Result<std::vector<std::string>> elements_xml_numbers(const Item& value, const SourceSpan& span);

}  // namespace kavrel
