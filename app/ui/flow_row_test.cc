/*
 * Builds rows from one sample flow, changes a single aspect per test and compares the resulting
 * texts, many of them in both languages. The sample has a domain but neither a destination context
 * nor a geolocation, so tests that need those add them. Tests that read a literal time of day hold
 * a UtcZone, because the time is otherwise written in the machine's own zone. ScopedLanguage plays
 * the same part for the interface language.
 */
#include "app/ui/flow_row.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "app/model/localized_date.h"
#include "app/model/test_language.h"

namespace velk::app::ui {
namespace {

// Sets the process's TZ to UTC for its lifetime and then puts the former value back. The
// environment belongs to the whole process, so it must not be used while another thread reads the
// time zone.
class UtcZone {
 public:
  UtcZone() {
    if (const char* old = std::getenv("TZ")) previous_ = old;
    setenv("TZ", "UTC", 1);
    // The C library takes over a changed TZ on tzset(), so both the constructor and the destructor
    // call it after the change.
    tzset();
  }
  ~UtcZone() {
    // An empty previous_ means there is no value to put back, so the variable is removed.
    if (previous_.empty()) {
      unsetenv("TZ");
    } else {
      setenv("TZ", previous_.c_str(), 1);
    }
    tzset();
  }

 private:
  std::string previous_;
};

// A public address with a well-known service on the remote port, which gives the context line both
// a service and an address part.
DestinationContext httpsContext() {
  DestinationContext c;
  c.addressScope = DestinationContext::AddressScope::kPublicAddress;
  c.addressBlockKey = "global_unicast";
  c.addressSource = "iana.ipv4_special_registry";
  c.portRole = DestinationContext::PortRole::kRemoteService;
  c.serviceKey = "https";
  c.serviceConfidence = DestinationContext::Confidence::kHigh;
  c.serviceSource = "iana.service_names_port_numbers";
  return c;
}

NetworkFlow sampleFlow() {
  NetworkFlow f;
  f.timestamp = Date{1700000000.0};  // 22:13:20 UTC
  f.application.name = "Safari";
  f.destination.domain = "example.com";
  f.destination.ipAddress = "93.184.216.34";
  f.destination.port = 443;
  f.transportProtocol = NetworkTransportProtocol::kTcp;
  f.direction = FlowDirection::kOutbound;
  // Chosen for the byte texts: 1234 rounds down to "1 KB" and 2500000 gives "2.5 MB".
  f.bytesSent = 1234;
  f.bytesReceived = 2500000;
  f.state = ConnectionState::kEstablished;
  return f;
}

TEST(FlowDirectionIcon, Table) {
  struct Case {
    FlowDirection direction;
    bool blocked;
    VelkIcon icon;
    PaletteRole color;
  };
  const Case cases[] = {
      {FlowDirection::kInbound, true, VelkIcon::kDown, PaletteRole::kRed},
      {FlowDirection::kOutbound, true, VelkIcon::kUp, PaletteRole::kRed},
      {FlowDirection::kInbound, false, VelkIcon::kDown, PaletteRole::kGreen},
      {FlowDirection::kOutbound, false, VelkIcon::kUp, PaletteRole::kAccent},
  };
  // All four combinations are covered, showing that blocked overrides the colour of either
  // direction and leaves the icon alone.
  for (const Case& c : cases) {
    EXPECT_EQ(flowDirectionIcon(c.direction, c.blocked),
              (FlowDirectionPresentation{c.icon, c.color}));
  }
}

TEST(FlowRow, StateWordsInBothLanguages) {
  struct Case {
    ConnectionState state;
    const char* chinese;
    const char* english;
  };
  const Case cases[] = {
      {ConnectionState::kConnecting, "连接中", "Connecting"},
      {ConnectionState::kEstablished, "已连接", "Connected"},
      {ConnectionState::kClosed, "已关闭", "Closed"},
      {ConnectionState::kFailed, "失败", "Failed"},
  };
  for (const Case& c : cases) {
    NetworkFlow f = sampleFlow();
    f.state = c.state;
    // UDP here, while the sample is TCP, so the transport word is checked along with the state.
    f.transportProtocol = NetworkTransportProtocol::kUdp;
    {
      ScopedLanguage zh(UILanguage::kSimplifiedChinese);
      EXPECT_EQ(flowRow(f, false).transportAndState, std::string("UDP · ") + c.chinese);
    }
    ScopedLanguage en(UILanguage::kEnglish);
    EXPECT_EQ(flowRow(f, false).transportAndState, std::string("UDP · ") + c.english);
  }
}

TEST(FlowRow, DestinationLinesWithAndWithoutDomain) {
  ScopedLanguage en(UILanguage::kEnglish);
  NetworkFlow f = sampleFlow();
  FlowRowPresentation row = flowRow(f, false);
  EXPECT_EQ(row.program, "Safari");
  EXPECT_EQ(row.destination, "example.com:443");
  EXPECT_EQ(row.address, "93.184.216.34:443");
  // Without the domain the address has to move up into the destination line.
  f.destination.domain.reset();
  f.destination.ipAddress = "2001:db8::1";
  row = flowRow(f, false);
  // IPv6 is shown as stored, the port right after a colon, no brackets; one address line only.
  EXPECT_EQ(row.destination, "2001:db8::1:443");
  EXPECT_EQ(row.address, std::nullopt);
  // The row's arrow is never the blocked colour.
  EXPECT_EQ(row.direction.color, PaletteRole::kAccent);
}

TEST(FlowRow, ContextLabelWithoutContextHasNoButton) {
  ScopedLanguage en(UILanguage::kEnglish);
  NetworkFlow f = sampleFlow();
  // Without a context both forms fall back on the same line, transport and port.
  for (bool compact : {false, true}) {
    const FlowRowPresentation row = flowRow(f, compact);
    EXPECT_EQ(row.context.line, "TCP 443");
    EXPECT_FALSE(row.context.hasButton);
    EXPECT_TRUE(row.context.detailLines.empty());
  }
}

TEST(FlowRow, CompactChangesOnlyTheContextLine) {
  ScopedLanguage zh(UILanguage::kSimplifiedChinese);
  UtcZone utc;
  NetworkFlow f = sampleFlow();
  f.destinationContext = httpsContext();
  FlowRowPresentation full = flowRow(f, false);
  FlowRowPresentation compact = flowRow(f, true);
  EXPECT_EQ(full.context.line, "TCP 443 · 常用于 HTTPS · 公网地址");
  EXPECT_EQ(compact.context.line, "HTTPS · 公网地址");
  EXPECT_TRUE(full.context.hasButton);
  EXPECT_FALSE(full.context.detailLines.empty());
  EXPECT_EQ(full.context.buttonHelp, "查看说明的依据和来源");
  EXPECT_TRUE(full.context.caveat.starts_with("以上说明在本机离线生成"));
  // After the one expected difference is levelled out, comparing the whole rows proves that no
  // other field depends on compact.
  compact.context.line = full.context.line;
  EXPECT_EQ(compact, full);
}

TEST(FlowRow, LocationLineOnlyWithLocationText) {
  ScopedLanguage en(UILanguage::kEnglish);
  NetworkFlow f = sampleFlow();
  EXPECT_EQ(flowRow(f, false).location, std::nullopt);
  IPGeolocation geo;
  geo.ipAddress = f.destination.ipAddress;
  // A geolocation that holds only the address must not produce an empty location line.
  f.destination.geolocation = geo;  // no parts at all
  EXPECT_EQ(flowRow(f, false).location, std::nullopt);
  geo.countryName = "United States";
  geo.autonomousSystemNumber = "AS15133";
  f.destination.geolocation = geo;
  // The wording belongs to locationText(); this only checks that the row passes it on, and the
  // next line that it is not missing.
  EXPECT_EQ(flowRow(f, false).location, f.destination.locationText());
  EXPECT_TRUE(flowRow(f, false).location.has_value());
}

TEST(FlowRow, BytesAndTimeOfDay) {
  UtcZone utc;
  NetworkFlow f = sampleFlow();
  {
    ScopedLanguage en(UILanguage::kEnglish);
    const FlowRowPresentation row = flowRow(f, true);
    EXPECT_EQ(row.bytes, "↑ 1 KB  ↓ 2.5 MB");
    // Only the time of day, although the flow is years old.
    EXPECT_EQ(row.time, localizedText(f.timestamp, DateStyle::kOmitted, TimeStyle::kStandard));
    // English uses the 12-hour clock, so 22:13:20 appears as 10:13:20; the Chinese check below
    // expects the 24-hour form.
    EXPECT_NE(row.time.find("10:13:20"), std::string::npos) << row.time;
    EXPECT_EQ(row.time.find("2023"), std::string::npos);
    f.bytesSent = 0;
    f.bytesReceived = 0;
    // Both counts at zero still give both arrows.
    EXPECT_EQ(flowRow(f, true).bytes, "↑ 0 bytes  ↓ 0 bytes");
  }
  ScopedLanguage zh(UILanguage::kSimplifiedChinese);
  EXPECT_EQ(flowRow(f, true).bytes, "↑ 0 字节  ↓ 0 字节");
  EXPECT_NE(flowRow(f, true).time.find("22:13:20"), std::string::npos);
}

TEST(ByteCount, FileStyle) {
  ScopedLanguage en(UILanguage::kEnglish);
  struct Case {
    int64_t bytes;
    const char* text;
  };
  // The pairs sit on the borders: 1499 and 1500 bytes round to 1 and 2 KB, 999499 and 999500 fall
  // on either side of the step to MB, and 1250000 shows that a half rounds up. INT64_MAX reaches
  // the last unit.
  const Case cases[] = {
      {-5, "0 bytes"},    {0, "0 bytes"},      {1, "1 byte"},          {999, "999 bytes"},
      {1000, "1 KB"},     {1499, "1 KB"},      {1500, "2 KB"},         {999499, "999 KB"},
      {999500, "1.0 MB"}, {1250000, "1.3 MB"}, {1000000000, "1.0 GB"}, {INT64_MAX, "9.2 EB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(byteCountText(c.bytes), c.text);
  }
}

}  // namespace
}  // namespace velk::app::ui
