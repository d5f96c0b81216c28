/*
 * Checks the property-list reader on documents held in memory: the value kinds, integer
 * saturation, refusals and the bounds on size, nesting and entity expansion. plist() wraps a body
 * in a declaration, a DOCTYPE and the root element, so tests that use it also show that these are
 * passed over. Documents with a faulty root or their own DTD are written out whole.
 */
#include "platform/bundle/xml_plist.h"

#include <gtest/gtest.h>

#include <limits>

namespace velk::platform {
namespace {

// The body goes in unescaped, so a case can hold markup and character references.
std::string plist(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
         "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\">" +
         body + "</plist>\n";
}

TEST(XmlPlistTest, ReadsEveryValueKind) {
  // The line breaks between elements and inside <data> are part of the test: the reader has to
  // skip the former and strip the latter before decoding.
  auto value = read_xml_plist(plist(R"(
<dict>
  <key>s</key><string>caf&#233; &amp; more</string>
  <key>t</key><true/>
  <key>f</key><false/>
  <key>i</key><integer>-42</integer>
  <key>h</key><integer>0x10</integer>
  <key>r</key><real>2.5</real>
  <key>d</key><date>2024-01-02T03:04:05Z</date>
  <key>b</key><data>
    aGVs
    bG8=
  </data>
  <key>a</key><array><string>x</string><integer>1</integer></array>
  <key>n</key><dict><key>inner</key><string/></dict>
</dict>)"));
  ASSERT_TRUE(value);
  // Comparing variants compares the kind held as well as the content, so an integer 1 would not
  // pass for true or for 1.0.
  PlistDict expected = {
      {"s", PlistValue{std::string("caf\xC3\xA9 & more")}},
      {"t", PlistValue{true}},
      {"f", PlistValue{false}},
      {"i", PlistValue{int64_t{-42}}},
      {"h", PlistValue{int64_t{16}}},
      {"r", PlistValue{2.5}},
      {"d", PlistValue{PlistDate{1704164645}}},
      {"b", PlistValue{PlistData{{'h', 'e', 'l', 'l', 'o'}}}},
      {"a", PlistValue{PlistArray{PlistValue{std::string("x")}, PlistValue{int64_t{1}}}}},
      {"n", PlistValue{PlistDict{{"inner", PlistValue{std::string()}}}}},
  };
  EXPECT_EQ(*value, PlistValue{expected});
}

TEST(XmlPlistTest, IntegersSaturate) {
  struct Case {
    const char* text;
    int64_t value;
  };
  // The first and third texts are the exact ends of the range and the second and fourth lie beyond
  // them. The last two cover surrounding spaces, a value too large for 32 bits and a plus sign.
  const Case cases[] = {
      {"9223372036854775807", std::numeric_limits<int64_t>::max()},
      {"99999999999999999999999", std::numeric_limits<int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<int64_t>::min()},
      {"-99999999999999999999999", std::numeric_limits<int64_t>::min()},
      {" 5000000000 ", 5000000000},
      {"+7", 7},
  };
  for (const auto& c : cases) {
    auto value = read_xml_plist(plist(std::string("<integer>") + c.text + "</integer>"));
    ASSERT_TRUE(value) << c.text;
    // No case expects 0, so a value of another kind fails here instead of dereferencing null.
    EXPECT_EQ(value->as_integer() ? *value->as_integer() : 0, c.value) << c.text;
  }
}

TEST(XmlPlistTest, RefusesMalformedDocuments) {
  // The unclosed <string> and the nested <b> are caught by the XML parser, the others by the
  // reader's own checks. Either way a reason must come out.
  const char* cases[] = {
      "",
      "<notplist><string>x</string></notplist>",
      "<plist></plist>",
      "<plist><string>a</string><string>b</string></plist>",
      "<plist><dict><string>no key</string></dict></plist>",
      "<plist><dict><key>k</key></dict></plist>",
      "<plist><integer>12a</integer></plist>",
      "<plist><integer></integer></plist>",
      "<plist><real>abc</real></plist>",
      "<plist><date>yesterday</date></plist>",
      "<plist><data>!!!</data></plist>",
      "<plist><unknown/></plist>",
      "<plist><string>unclosed</plist>",
      "<plist><string><b>nested</b></string></plist>",
      "<plist>text<string>x</string></plist>",
  };
  for (const char* c : cases) {
    // Fresh for each case, so an earlier reason cannot satisfy the check.
    std::string error;
    EXPECT_FALSE(read_xml_plist(c, &error)) << c;
    EXPECT_FALSE(error.empty()) << c;
  }
}

TEST(XmlPlistTest, BoundsNestingAndSize) {
  std::string deep;
  // The outermost array has depth 1, so 65 of them reach depth 65, one past the limit.
  for (int i = 0; i < kMaxXmlPlistDepth + 1; ++i) deep += "<array>";
  for (int i = 0; i < kMaxXmlPlistDepth + 1; ++i) deep += "</array>";
  std::string error;
  EXPECT_FALSE(read_xml_plist(plist(deep), &error));
  EXPECT_EQ(error, "nesting too deep");

  // Exactly 64 levels are allowed; the innermost array is empty, so no value is read at depth 65.
  std::string fits;
  for (int i = 0; i < kMaxXmlPlistDepth; ++i) fits += "<array>";
  for (int i = 0; i < kMaxXmlPlistDepth; ++i) fits += "</array>";
  EXPECT_TRUE(read_xml_plist(plist(fits)));

  // Spaces alone would fail to parse anyway; the reason shows that the size check refused them
  // first.
  EXPECT_FALSE(read_xml_plist(std::string(kMaxXmlPlistBytes + 1, ' '), &error));
  EXPECT_EQ(error, "property list too large");
}

TEST(XmlPlistTest, EntityExpansionIsBounded) {
  // A "billion laughs" document must fail rather than expand without end.
  std::string doc =
      "<?xml version=\"1.0\"?><!DOCTYPE plist [<!ENTITY a \"aaaaaaaaaa\">"
      "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">"
      "<!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\"><!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\">"
      "<!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\"><!ENTITY g \"&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;\">"
      "]><plist><string>&g;&g;&g;&g;&g;&g;&g;&g;</string></plist>";
  // Each entity is ten times the one before, from 10 characters for a to 10 million for g, so the
  // text would reach 80 million. The document itself is far below the size limit;
  // QXmlStreamReader's own expansion limit stops it.
  EXPECT_FALSE(read_xml_plist(doc));
}

}  // namespace
}  // namespace velk::platform
