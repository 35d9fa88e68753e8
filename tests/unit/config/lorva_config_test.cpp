// Filling the service's settings store from a configuration file.

#include "config/lorva_config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "config/config_test_support.h"
#include "support/scratch_folder.h"

namespace kld {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using test::EncodeConfigValue;
using test::ScratchFolder;
using Lines = std::vector<std::string>;

// Wraps the given elements in a configuration root after an XML declaration, with CR LF line ends.
std::string Document(const std::string& children) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<configuration>\r\n" + children +
         "\r\n</configuration>\r\n";
}

struct XmlCase {
  const char* label;
  std::string document;
  Lines entries;
  friend void PrintTo(const XmlCase& c, std::ostream* os) { *os << c.label; }
};

class LoadFromXmlTest : public ::testing::TestWithParam<XmlCase> {};

// "leftover" is written first so the expected lists show that loading empties the store before
// filling it.
TEST_P(LoadFromXmlTest, GivesTheSettings) {
  const XmlCase& c = GetParam();
  ScratchFolder folder;
  TLorvaConfig config;
  config.WriteText("leftover", "from before");
  // A repeated name, in any case, replaces the first entry in place with the later spelling, and
  // an empty element removes the entry. Only elements directly under the root that have no child
  // elements count; attributes and namespace prefixes are ignored, references and CDATA are
  // decoded, spaces around text are kept, and whitespace-only or mixed content is treated as
  // empty.
  config.LoadFromXml(folder.Write("klduploader.config", c.document));
  EXPECT_THAT(config.Entries().Lines(), ElementsAreArray(c.entries));
}

// LoadFromXmlText takes the document as text plus a name for messages and must give exactly the
// entries the file load gives.
TEST_P(LoadFromXmlTest, GivesTheSameSettingsFromTextInMemory) {
  const XmlCase& c = GetParam();
  TLorvaConfig config;
  config.WriteText("leftover", "from before");
  config.LoadFromXmlText(c.document, "memory.config");
  EXPECT_THAT(config.Entries().Lines(), ElementsAreArray(c.entries));
}

// Each element becomes name=value in document order. "credentials" is decoded and split into
// username and password, names matched in any case and stored lower case, quotes grouping words
// and a doubled quote standing for one; a name the credentials lack is removed, and both are
// removed when decoding fails. "db" becomes "adoconnection", which keeps the error text when
// decoding fails. Text in a declared Latin-1 document is stored as UTF-8.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoadFromXmlTest,
    ::testing::Values(
        XmlCase{"plain_and_unknown",
                Document("<serverurl>https://host.test/</serverurl>"
                         "<outbox>/data/out</outbox><color>red</color>"),
                {"serverurl=https://host.test/", "outbox=/data/out", "color=red"}},
        XmlCase{"credentials",
                Document("<credentials>" + EncodeConfigValue("username=dictation01,password=pw") +
                         "</credentials>"),
                {"username=dictation01", "password=pw"}},
        XmlCase{"credentials_quoted_any_case",
                Document("<credentials>" +
                         EncodeConfigValue("\"USERNAME=two words\" \"Password=a,\"\"b\"\"\"") +
                         "</credentials>"),
                {"username=two words", "password=a,\"b\""}},
        XmlCase{"credentials_without_username_removes_it",
                Document("<username>x</username><credentials>" + EncodeConfigValue("password=p") +
                         "</credentials>"),
                {"password=p"}},
        XmlCase{"undecodable_credentials_remove_both",
                Document("<username>x</username><password>y</password><outbox>o</outbox>"
                         "<credentials>not compressed data</credentials>"),
                {"outbox=o"}},
        XmlCase{"db_gives_adoconnection",
                Document("<db>" + EncodeConfigValue("Provider=P;Data Source=S") +
                         "</db><serverurl>u</serverurl>"),
                {"adoconnection=Provider=P;Data Source=S", "serverurl=u"}},
        XmlCase{"undecodable_db",
                Document("<db>%%%</db>"),
                {"adoconnection=ERR:EDecompressionError:buffer error"}},
        XmlCase{"repeated_element_last_wins",
                Document("<serverurl>a</serverurl><outbox>o</outbox><SERVERURL>b</SERVERURL>"),
                {"SERVERURL=b", "outbox=o"}},
        XmlCase{"empty_element_removes",
                Document("<serverurl>a</serverurl><outbox>o</outbox><serverurl/>"),
                {"outbox=o"}},
        XmlCase{"special_names_are_case_sensitive",
                Document("<Credentials>raw</Credentials><DB>raw</DB>"),
                {"Credentials=raw"}},
        XmlCase{"nested_elements_and_attributes_ignored",
                Document("<proxy port=\"1\"><port>2</port></proxy><debug a=\"b\">T</debug>"),
                {"debug=T"}},
        XmlCase{"mixed_content_is_empty",
                Document("<priority>1<b>2</b></priority><x>   </x>"),
                {}},
        XmlCase{"namespace_prefix_dropped",
                "<k:settings xmlns:k=\"urn:kld\"><k:serverurl>u</k:serverurl></k:settings>",
                {"serverurl=u"}},
        XmlCase{"references_and_cdata",
                Document("<proxyuser>a&amp;b&#67;&lt;</proxyuser><note><![CDATA[<x> & y]]></note>"
                         "<outbox>  /a b  </outbox>"),
                {"proxyuser=a&bC<", "note=<x> & y", "outbox=  /a b  "}},
        XmlCase{"prolog_comments_doctype",
                "<?xml version=\"1.0\"?>\n<!DOCTYPE anything>\n<!-- first -->\n"
                "<root><!-- inside --><a>1</a><?pi x?><b>2</b></root>\n<!-- after -->\n",
                {"a=1", "b=2"}},
        XmlCase{"latin1_declared",
                "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r><outbox>/d/caf\xE9</outbox></r>",
                {"outbox=/d/caf\xC3\xA9"}}),
    [](const auto& info) { return std::string(info.param.label); });

// A missing file is not an error: the store is just emptied, dropping "serverurl".
TEST(LoadFromXmlTest, MissingFileEmptiesTheStore) {
  ScratchFolder folder;
  TLorvaConfig config;
  config.WriteText("serverurl", "old");
  EXPECT_NO_THROW(config.LoadFromXml(folder / "absent.config"));
  EXPECT_TRUE(config.Entries().Lines().empty());
}

struct MalformedCase {
  const char* label;
  std::string document;
  std::string detail;
  friend void PrintTo(const MalformedCase& c, std::ostream* os) { *os << c.label; }
};

class LoadFromXmlMalformedTest : public ::testing::TestWithParam<MalformedCase> {};

// The message names the file path, then the parser's exception class; the detail checked is a
// fragment of the parser's own text, such as a line and column.
TEST_P(LoadFromXmlMalformedTest, RaisesNamingTheFile) {
  ScratchFolder folder;
  const std::string path = folder.Write("broken.config", GetParam().document);
  TLorvaConfig config;
  try {
    config.LoadFromXml(path);
    // FAIL runs only when LoadFromXml returns normally; an exception of any other type escapes the
    // catch and fails the test.
    FAIL() << "no exception";
  } catch (const ELorvaConfigException& e) {
    EXPECT_THAT(e.Message(), StartsWith("Error loading config file " + path + ": EXmlParseError: "));
    EXPECT_THAT(e.Message(), HasSubstr(GetParam().detail));
  }
}

// From text in memory, the name passed in stands where the file path would be.
TEST_P(LoadFromXmlMalformedTest, RaisesTheSameFromTextInMemoryUnderItsName) {
  TLorvaConfig config;
  try {
    config.LoadFromXmlText(GetParam().document, "memory.config");
    FAIL() << "no exception";
  } catch (const ELorvaConfigException& e) {
    EXPECT_THAT(e.Message(), StartsWith("Error loading config file memory.config: EXmlParseError: "));
    EXPECT_THAT(e.Message(), HasSubstr(GetParam().detail));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LoadFromXmlMalformedTest,
    ::testing::Values(
        MalformedCase{"unclosed_element", "<configuration>\n<serverurl>u</serverurl>\n<outbox>o\n",
                      "(line "},
        MalformedCase{"mismatched_tags", "<configuration>\n  <a>1</b>\n</configuration>\n",
                      "line 2, column "},
        MalformedCase{"empty_file", "", "No document element found"},
        MalformedCase{"two_roots", "<a>1</a>\n<b>2</b>", "Only one top level element is allowed at offset 9 (line 2, column 1)"}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace kld
