// The XML writer: escaping of texts and attribute values, refusal of texts
// XML cannot carry, and documents an XML reader reads back unchanged.

#include "coresvc/xml_writer.h"

#include <gtest/gtest.h>

#include <pugixml.hpp>

#include "base/exceptions.h"

namespace kld {
namespace {

// The input, its expected escaping as element text, and its expected escaping as an attribute
// value.
struct EscapeCase {
  std::string input, text, attribute;
};

// Text escaping covers &, < and >, writes CR as &#xD;, and leaves quotes, LF and tab literal.
// Attribute escaping also escapes both quotes, LF and tab, since a reader turns literal whitespace
// in attribute values into spaces. The > of "]]>" is escaped. Existing entity text is escaped
// again. Valid multi-byte UTF-8 passes unchanged.
TEST(XmlEscapeTest, EscapesMarkupAndLineEnds) {
  const EscapeCase cases[] = {
      {"plain", "plain", "plain"},
      {"", "", ""},
      {"a&b", "a&amp;b", "a&amp;b"},
      {"<x>]]>", "&lt;x&gt;]]&gt;", "&lt;x&gt;]]&gt;"},
      {"say \"hi\" 'ok'", "say \"hi\" 'ok'", "say &quot;hi&quot; &apos;ok&apos;"},
      {"l1\r\nl2\rl3\n", "l1&#xD;\nl2&#xD;l3\n", "l1&#xD;&#xA;l2&#xD;l3&#xA;"},
      {"tab\there", "tab\there", "tab&#x9;here"},
      {"&amp;", "&amp;amp;", "&amp;amp;"},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\x99", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\x99",
       "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\x99"},  // é, €, a four-byte character
  };
  for (const EscapeCase& c : cases) {
    EXPECT_EQ(XmlEscapeText(c.input), c.text) << c.input;
    EXPECT_EQ(XmlEscapeAttribute(c.input), c.attribute) << c.input;
  }
}

// Both escapers refuse the same inputs with one message naming the reason and the offset of the
// first bad byte. Refused are control characters given in decimal, lone or overlong UTF-8,
// surrogates, code points above U+10FFFF, and the non-character U+FFFF.
TEST(XmlEscapeTest, RefusesTextsXmlCannotCarry) {
  struct Case {
    std::string input;
    std::string expectedPart;
  };
  const Case cases[] = {
      {std::string("a\0b", 3), "the control character 0 at offset 1"},
      {"ab\x1b", "the control character 27 at offset 2"},
      {"\x0c", "the control character 12 at offset 0"},
      {"caf\xE9", "a byte that is not UTF-8 at offset 3"},          // Latin-1 é
      {"\xC3", "a byte that is not UTF-8 at offset 0"},              // cut sequence
      {"\xC0\xAF", "a byte that is not UTF-8 at offset 0"},          // overlong "/"
      {"x\xED\xA0\x80", "a byte that is not UTF-8 at offset 1"},     // a surrogate
      {"\xF4\x90\x80\x80", "a byte that is not UTF-8 at offset 0"},  // beyond U+10FFFF
      {"\xEF\xBF\xBF", "a non-character at offset 0"},               // U+FFFF
  };
  for (const Case& c : cases) {
    for (const bool attribute : {false, true}) {
      try {
        // The result is discarded; only whether the call throws matters.
        attribute ? XmlEscapeAttribute(c.input) : XmlEscapeText(c.input);
        ADD_FAILURE() << "accepted: " << c.expectedPart;
      } catch (const EConvertError& e) {
        EXPECT_EQ(e.Message(), "Text cannot be written as XML: " + c.expectedPart);
      }
    }
  }
}

// An element closed with nothing in it is written as "/>", while TextElement with empty text keeps
// both tags. OpenElements counts elements started but not yet ended. Xml() starts with the
// declaration.
TEST(XmlWriterTest, WritesNestedElementsEmptyOnesShort) {
  TXmlWriter xml;
  xml.StartElement("a:root");
  xml.Attribute("xmlns:a", "urn:x");
  xml.StartElement("empty");
  xml.Attribute("k", "v<");
  xml.EndElement();
  xml.TextElement("t", "1 < 2");
  xml.TextElement("blank", "");
  EXPECT_EQ(xml.OpenElements(), 1);
  xml.EndElement();
  EXPECT_EQ(xml.OpenElements(), 0);
  EXPECT_EQ(xml.Xml(),
            "<?xml version=\"1.0\" encoding=\"utf-8\"?><a:root xmlns:a=\"urn:x\"><empty k=\"v&lt;\"/>"
            "<t>1 &lt; 2</t><blank></blank></a:root>");
}

// An attribute after content and an EndElement with no open element both raise EAssertionFailed.
TEST(XmlWriterTest, RefusesMisplacedAttributesAndUnbalancedEnds) {
  TXmlWriter xml;
  xml.StartElement("a");
  xml.Text("x");
  EXPECT_THROW(xml.Attribute("late", "1"), EAssertionFailed);
  xml.EndElement();
  EXPECT_THROW(xml.EndElement(), EAssertionFailed);
}

// A reader that normalises line ends and attribute values as XML says gets
// back every text exactly.
TEST(XmlWriterTest, AReaderGetsEveryTextBack) {
  // Each text tests something a reader could change: markup characters with "]]>", every line-end
  // form, leading and trailing spaces and tabs, quotes, multi-byte UTF-8, and blanks only.
  const std::string texts[] = {"a&b<c>d]]>e", "l1\r\nl2\rl3\nl4", "  \t lead and trail \t ",
                               "\"'", "\xC3\xA9\xE2\x82\xAC", "   "};
  for (const std::string& text : texts) {
    TXmlWriter xml;
    xml.StartElement("e");
    xml.Attribute("v", text);
    xml.Text(text);
    xml.EndElement();
    pugi::xml_document document;
    // parse_ws_pcdata_single keeps the text of an element whose only content is whitespace.
    // Without it the "   " case would read back empty.
    ASSERT_TRUE(document.load_string(xml.Xml().c_str(), pugi::parse_default | pugi::parse_ws_pcdata_single))
        << xml.Xml();
    EXPECT_EQ(document.child("e").text().get(), text) << xml.Xml();
    EXPECT_EQ(document.child("e").attribute("v").value(), text) << xml.Xml();
  }
}

}  // namespace
}  // namespace kld
