/*
 * Checks the destination texts in Chinese and English, from the short summaries to the detail
 * lines and single table entries. The tests start from one complete HTTPS context and change the
 * few members under test, so a difference in the text comes from those members. Whole strings are
 * compared, since the blanks and punctuation between separately translated pieces are part of what
 * can break. A ScopedLanguage sets the language before the calls whose text depends on it.
 */
#include "app/model/destination_context_presentation.h"

#include <gtest/gtest.h>

#include "app/model/test_language.h"

namespace velk::app {
namespace {

namespace P = DestinationContextPresentation;
using Scope = DestinationContext::AddressScope;
using Role = DestinationContext::PortRole;
using Confidence = DestinationContext::Confidence;

// Sets neither an address block nor caveats, so detailLines gives two lines for it and no bracket
// after the scope name.
DestinationContext httpsContext() {
  DestinationContext c;
  c.addressScope = Scope::kPublicAddress;
  c.addressBlockKey = "global_unicast";
  c.addressSource = "iana.ipv4_special_registry";
  c.portRole = Role::kRemoteService;
  c.serviceKey = "https";
  c.serviceConfidence = Confidence::kHigh;
  c.serviceSource = "iana.service_names_port_numbers";
  return c;
}

// No language is chosen here: without a context the result is the label and number alone, with
// nothing to translate. Port 0 is printed like any other number.
TEST(DestinationContextPresentation, SummariesWithoutContext) {
  EXPECT_EQ(P::summary("TCP", 443, std::nullopt), "TCP 443");
  EXPECT_EQ(P::portSummary("TCP", 443, std::nullopt), "TCP 443");
  EXPECT_EQ(P::summary("UDP", 0, std::nullopt), "UDP 0");
}

TEST(DestinationContextPresentation, SummariesInBothLanguages) {
  {
    // The inner braces end the Chinese scope before the English one begins.
    ScopedLanguage chinese(UILanguage::kSimplifiedChinese);
    EXPECT_EQ(P::summary("TCP", 443, httpsContext()), "TCP 443 · 常用于 HTTPS · 公网地址");
    EXPECT_EQ(P::portSummary("TCP", 443, httpsContext()), "HTTPS · 公网地址");
  }
  ScopedLanguage english(UILanguage::kEnglish);
  EXPECT_EQ(P::summary("TCP", 443, httpsContext()),
            "TCP 443 · Commonly used for HTTPS · Public address");
  EXPECT_EQ(P::portSummary("TCP", 443, httpsContext()), "HTTPS · Public address");

  // The service key "https" stays set on purpose: the client role has to win over it in both
  // summaries.
  DestinationContext client = httpsContext();
  client.portRole = Role::kRemoteClient;
  client.addressScope = Scope::kPrivateNetwork;
  EXPECT_EQ(P::summary("TCP", 51515, client),
            "TCP 51515 · Peer source port, not a service · LAN/internal address");
  EXPECT_EQ(P::portSummary("TCP", 51515, client), "Peer source port · LAN/internal address");

  // With the role still kRemoteService, clearing the key leads to the unknown-service texts. The
  // two summaries word this differently, "Unknown/custom service" against "Unknown-purpose port".
  DestinationContext unknown = httpsContext();
  unknown.serviceKey.reset();
  unknown.addressScope = Scope::kUnspecified;
  EXPECT_EQ(P::summary("UDP", 9, unknown), "UDP 9 · Unknown/custom service · Address type unknown");
  EXPECT_EQ(P::portSummary("UDP", 9, unknown), "Unknown-purpose port · Address type unknown");
}

TEST(DestinationContextPresentation, PortLineJoinsThroughTheEnglishBlanks) {
  ScopedLanguage english(UILanguage::kEnglish);
  const auto lines = P::detailLines("TCP", 443, httpsContext());
  // ASSERT stops the test here, because the checks below index the lines and would read past the
  // end of a shorter list.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].title, "Port TCP 443");
  // The blanks after "traffic." and "conventions" lie inside one translated text or at the seam of
  // two; the code adds none itself, so a translation that loses its blank fails here.
  EXPECT_EQ(lines[0].text,
            "Commonly used for HTTPS: Encrypted web/API traffic. Basis: inferred from port "
            "conventions (confidence High, source IANA Service Name and Port Number Registry).");
  EXPECT_EQ(lines[1].title, "Address type");
  EXPECT_EQ(lines[1].text,
            "Public address: Public unicast address. Basis: computed from the address range "
            "(certain, source IANA IPv4 Special-Purpose Address Registry).");
}

TEST(DestinationContextPresentation, LinesInChinese) {
  ScopedLanguage chinese(UILanguage::kSimplifiedChinese);
  DestinationContext c = httpsContext();
  // A block adds the bracket after the scope name, and the unspecified confidence still gets a
  // word, "未标注".
  c.addressBlock = "0.0.0.0/0";
  c.serviceConfidence = Confidence::kUnspecified;
  // One listed and one unlisted caveat: the first comes out as text, the second as the bare key,
  // with a single line break between them.
  c.caveatKeys = {"port.convention_not_protocol", "made.up_caveat"};
  const auto lines = P::detailLines("TCP", 443, c);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].title, "端口 TCP 443");
  EXPECT_EQ(lines[0].text,
            "常用于 HTTPS：加密的网页/API 通信。依据：端口惯例推断（置信度未标注，来源 IANA "
            "服务名与端口号登记表）。");
  EXPECT_EQ(lines[1].text,
            "公网地址（0.0.0.0/0）：公网单播地址。依据：地址段计算（确定，来源 IANA IPv4 "
            "特殊用途地址登记表）。");
  EXPECT_EQ(lines[2].title, "证据边界");
  EXPECT_EQ(lines[2].text,
            "服务说明依据端口惯例推断，并非已确认的协议，也不说明连接安全或存在风险。\n"
            "made.up_caveat");
}

// Each lookup gets a key that its table doesn't list. The key then appears in the sentence where
// the text would have been, and both lines are still complete.
TEST(DestinationContextPresentation, FallbacksAndRoles) {
  ScopedLanguage english(UILanguage::kEnglish);
  DestinationContext c = httpsContext();
  c.serviceKey = "foo_service";
  c.serviceConfidence = Confidence::kLow;
  c.serviceSource = "made.up_registry";
  c.addressBlockKey = "made_up_block";
  c.addressSource = "other.registry";
  c.addressBlock = "192.0.2.0/24";
  EXPECT_EQ(P::serviceSummary(c), "Commonly used for foo_service");
  auto lines = P::detailLines("TCP", 8443, c);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(
      lines[0].text,
      "Commonly used for foo_service: Unlisted service. Basis: inferred from port conventions "
      "(confidence Low, source made.up_registry).");
  EXPECT_EQ(lines[1].text,
            "Public address (192.0.2.0/24): made_up_block. Basis: computed from the address range "
            "(certain, source other.registry).");

  c.portRole = Role::kRemoteClient;  // wins over the service key
  lines = P::detailLines("TCP", 8443, c);
  EXPECT_EQ(lines[0].text,
            "The peer's source port on an inbound connection. It is usually assigned temporarily "
            "and doesn't indicate a service the peer runs.");
  // An unspecified role is not treated as a client. With the key gone as well, the port line takes
  // the unknown-service text and no longer mentions the confidence or source set above.
  c.portRole = Role::kUnspecified;
  c.serviceKey.reset();
  lines = P::detailLines("TCP", 8443, c);
  EXPECT_EQ(lines[0].text,
            "Unknown/custom service. Velk doesn't guess services for unregistered ports or ports "
            "with varied uses.");
}

// Samples the tables through the public functions. MySQL keeps its name in English because a
// protocol or product name without an English row comes back as written, while its purpose is
// translated.
TEST(DestinationContextPresentation, Tables) {
  ScopedLanguage english(UILanguage::kEnglish);
  EXPECT_EQ(P::service("rdp"), (P::Service{"Remote desktop", "Windows Remote Desktop (RDP)"}));
  EXPECT_EQ(P::service("mysql"), (P::Service{"MySQL", "MySQL database"}));
  EXPECT_EQ(P::service("https_alternate"),
            (P::Service{"Alternate HTTPS port",
                        "Encrypted admin pages or alternate web services; uses vary"}));
  EXPECT_EQ(P::label("apple.support_ports", P::LabelTable::kRegistry),
            "Apple: TCP and UDP ports used by Apple software products");
  EXPECT_EQ(P::label("srv6_sid", P::LabelTable::kAddressBlock), "SRv6 segment identifier range");
  // A key of one table is not found in the other.
  EXPECT_EQ(P::label("srv6_sid", P::LabelTable::kRegistry), "srv6_sid");
  EXPECT_EQ(P::caveat("address.nat64_embeds_ipv4"),
            "Translated by NAT64; the real destination is the IPv4 address embedded in it.");

  struct Case {
    Scope scope;
    const char* english;
  };
  // One row for each scope that addressScopeName handles; a new enumerator needs a row here.
  const Case cases[] = {
      {Scope::kPublicAddress, "Public address"},
      {Scope::kPrivateNetwork, "LAN/internal address"},
      {Scope::kShared, "Carrier-grade NAT shared address"},
      {Scope::kLoopback, "This computer"},
      {Scope::kLinkLocal, "Link-local address"},
      {Scope::kMulticast, "Multicast address"},
      {Scope::kSpecialPurpose, "Special-purpose address"},
      {Scope::kUnspecified, "Address type unknown"},
  };
  for (const Case& c : cases) EXPECT_EQ(P::addressScopeName(c.scope), c.english);
}

}  // namespace
}  // namespace velk::app
