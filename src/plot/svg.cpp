/*
 * Writes a canvas as SVG markup. svg_document opens the root element, then visits each shape in
 * canvas order with a writer that has one call operator per shape type. The writer and
 * svg_document append to the same string, so markup comes out in the order of the calls. SVG
 * paints later elements over earlier ones, which makes canvas order the stacking order.
 */
#include "plot/svg.hpp"

#include <charconv>
#include <cmath>

#include "number/float_text.hpp"
#include "xml/elements.hpp"

namespace kavrel {

namespace {

class SvgWriter {
 public:
  explicit SvgWriter(std::string& out) : out_(out) {}

  // The longest int64_t takes 20 characters with its sign, so the buffer can't run out and the
  // conversion's error code needs no check.
  void number(int64_t v) {
    char b[24];
    out_.append(b, std::to_chars(b, b + sizeof b, v).ptr);
  }
  void attribute(std::string_view name, int64_t v) {
    out_ += ' ';
    out_ += name;
    out_ += "=\"";
    number(v);
    out_ += '"';
  }
  // The value is written as it stands, so it must hold no quote, ampersand or angle bracket. Free
  // text goes through escape_xml_text instead.
  void attribute(std::string_view name, std::string_view v) {
    out_ += ' ';
    out_ += name;
    out_ += "=\"";
    out_ += v;
    out_ += '"';
  }
  // High four bits first, then the low four: a component of 26 becomes "1a".
  void colour(std::string_view name, Rgb c) {
    static constexpr char HEX[] = "0123456789abcdef";
    const char text[7] = {'#', HEX[c.r >> 4], HEX[c.r & 15], HEX[c.g >> 4], HEX[c.g & 15], HEX[c.b >> 4], HEX[c.b & 15]};
    attribute(name, std::string_view(text, 7));
  }
  void paint(const Style& s) {
    if (s.filled) {
      colour("fill", s.colour);
      if (s.opacity != 1) attribute("fill-opacity", format_float_trimmed(s.opacity));
      return;
    }
    // SVG fills shapes with black unless told otherwise, so an outline has to switch the fill off.
    attribute("fill", "none");
    colour("stroke", s.colour);
    attribute("stroke-width", s.stroke);
    if (s.opacity != 1) attribute("stroke-opacity", format_float_trimmed(s.opacity));
  }

  void operator()(const RectShape& r) {
    out_ += "<rect";
    attribute("x", r.corner0.x);
    attribute("y", r.corner0.y);
    // Widened before subtracting so that the difference can't overflow a narrower coordinate type.
    // The second corner is exclusive: 10 to 25 gives a width of 15.
    attribute("width", int64_t(r.corner1.x) - r.corner0.x);
    attribute("height", int64_t(r.corner1.y) - r.corner0.y);
    paint(r.style);
    out_ += "/>\n";
  }
  void operator()(const PathShape& p) {
    out_ += "<polyline points=\"";
    for (size_t i = 0; i < p.points.size(); ++i) {
      if (i) out_ += ' ';
      number(p.points[i].x);
      out_ += ',';
      number(p.points[i].y);
    }
    out_ += '"';
    paint(p.style);
    out_ += "/>\n";
  }
  void operator()(const CircleShape& c) {
    out_ += "<circle";
    attribute("cx", c.centre.x);
    attribute("cy", c.centre.y);
    attribute("r", c.radius);
    paint(c.style);
    out_ += "/>\n";
  }
  void operator()(const TextShape& t) {
    out_ += "<text";
    if (t.upright) {
      // The estimate's em is the ascent: the baseline lies an em below the top.
      attribute("x", t.at.x);
      // A size of 20 gives 20 / 1.24 / 1.24 = 13.007, so the baseline goes 13 pixels below the
      // top.
      attribute("y", int64_t(t.at.y) + int64_t(std::round(t.size / 1.24 / 1.24)));
      if (t.align == TextAlign::Middle) attribute("text-anchor", "middle");
      if (t.align == TextAlign::End) attribute("text-anchor", "end");
    } else {
      attribute("x", t.at.x);
      attribute("y", t.at.y);
      // Centred both ways on the point it turns about, so the quarter turn leaves the text's
      // middle in place. The shape's align is not read here.
      attribute("text-anchor", "middle");
      attribute("dominant-baseline", "central");
      std::string turn = "rotate(-90 ";
      turn += std::to_string(t.at.x) + " " + std::to_string(t.at.y) + ")";
      attribute("transform", turn);
    }
    attribute("font-family", FONT_FAMILY);
    attribute("font-size", format_float_trimmed(t.size));
    colour("fill", t.colour);
    out_ += '>';
    escape_xml_text(t.text, out_);
    out_ += "</text>\n";
  }

 private:
  std::string& out_;
};

}  // namespace

std::string svg_document(const Canvas& canvas) {
  std::string out = "<svg xmlns=\"http://www.w3.org/2000/svg\"";
  SvgWriter w(out);
  w.attribute("width", int64_t(canvas.width));
  w.attribute("height", int64_t(canvas.height));
  out += " viewBox=\"0 0 " + std::to_string(canvas.width) + " " + std::to_string(canvas.height) + "\">\n";
  for (const DrawnShape& s : canvas.shapes) std::visit(w, s);
  out += "</svg>\n";
  return out;
}

}  // namespace kavrel
