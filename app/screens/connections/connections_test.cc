#include "app/screens/connections/connections.h"

#include <gtest/gtest.h>

#include "app/model/test_language.h"
#include "app/screens/screens_test_support.h"

namespace velk::app::screens {
namespace {

using testing::flowAt;
using testing::idNumber;
using testing::kNow;
using testing::ScopedTimeZone;

// Three flows that differ in what the filters and the search look at: an outbound one with a
// domain, an inbound one with only an address, and an outbound IPv6 one with a location. The first
// keeps the helper's address next to its domain, so it can be found by either.
std::vector<NetworkFlow> sampleFlows() {
  std::vector<NetworkFlow> flows;
  NetworkFlow a = flowAt(kNow, 1);
  a.application.name = "Safari";
  a.destination.domain = "Example.COM";
  NetworkFlow b = flowAt(kNow, 2);
  b.application.name = "sshd";
  b.direction = FlowDirection::kInbound;
  b.destination.ipAddress = "10.0.0.7";
  b.destination.port = 22;
  NetworkFlow c = flowAt(kNow, 3);
  c.application.name = "Mail";
  c.destination.ipAddress = "2001:db8::1";
  // The optional must hold a value before the lines below write through it.
  c.destination.geolocation = IPGeolocation{};
  c.destination.geolocation->ipAddress = "2001:db8::1";
  c.destination.geolocation->city = "Berlin";
  c.destination.geolocation->countryName = "Germany";
  flows = {a, b, c};
  return flows;
}

std::vector<size_t> rows(ConnectionFilter filter, std::string_view search,
                         std::span<const SecurityFinding> findings = {}) {
  // The temporary vector lives until the call returns, and the result holds indexes, so nothing
  // refers to the flows afterwards.
  return filteredFlowIndexes(sampleFlows(), findings, filter, search);
}

TEST(ConnectionRowsTest, FilterAndSearch) {
  SecurityFinding f;
  // Ids count from 1 and row indexes from 0, so the finding that names id 3 makes index 2 the only
  // risky row.
  f.connectionIDs = {idNumber(3), idNumber(99)};  // 99 is no connection of the list
  const std::vector<SecurityFinding> findings{f};
  struct Case {
    const char* name;
    ConnectionFilter filter;
    const char* search;
    std::vector<size_t> rows;
  };
  // The search is neither trimmed nor treated as empty when it is one blank: it matches index 2
  // alone, since the other names, domains and addresses contain no blank. The last case shows that
  // a row must pass both tests: the search finds index 0, which is outbound, so the inbound filter
  // leaves nothing.
  const Case cases[] = {
      {"all", ConnectionFilter::kAll, "", {0, 1, 2}},
      {"outbound", ConnectionFilter::kOutbound, "", {0, 2}},
      {"inbound", ConnectionFilter::kInbound, "", {1}},
      {"risky", ConnectionFilter::kRisky, "", {2}},
      {"name, other case", ConnectionFilter::kAll, "SAFARI", {0}},
      {"domain, other case", ConnectionFilter::kAll, "example.com", {0}},
      {"address of a domain destination", ConnectionFilter::kAll, "93.184", {0}},
      {"address without a domain", ConnectionFilter::kAll, "10.0.0", {1}},
      {"location text", ConnectionFilter::kAll, "berlin", {2}},
      {"one blank matches only the location text with blanks", ConnectionFilter::kAll, " ", {2}},
      {"search and filter together", ConnectionFilter::kInbound, "safari", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(rows(c.filter, c.search, findings), c.rows);
  }
  // Risky without any finding naming a connection: no rows.
  EXPECT_TRUE(rows(ConnectionFilter::kRisky, "").empty());
  // A blank matches a field that has one.
  std::vector<NetworkFlow> spaced = sampleFlows();
  // With a two-word program name, index 1 joins index 2 in the result for a blank.
  spaced[1].application.name = "Little Snitch";
  EXPECT_EQ(filteredFlowIndexes(spaced, {}, ConnectionFilter::kAll, " "),
            (std::vector<size_t>{1, 2}));
}

// The expected list also fixes the order in which allConnectionFilters returns the filters, which
// is the order of the options on the screen.
TEST(ConnectionRowsTest, FilterTitles) {
  ScopedLanguage english(UILanguage::kEnglish);
  std::vector<std::string> titles;
  for (auto f : allConnectionFilters()) titles.push_back(connectionFilterTitle(f));
  EXPECT_EQ(titles, (std::vector<std::string>{"All", "Outbound", "Inbound", "Risky"}));
}

// Four summaries with three distinct ids give two entries, because "none" has neither a risk level
// nor acknowledged findings. "risky" has both, and its risk level takes precedence over the
// acknowledged count.
TEST(ConnectionStandingsTest, FromSummaries) {
  services::ApplicationSummary none, acked, risky, later;
  none.application.stableID = "none";
  acked.application.stableID = "acked";
  acked.acknowledgedFindingCount = 2;
  risky.application.stableID = "risky";
  risky.riskLevel = RiskLevel::kHigh;
  risky.acknowledgedFindingCount = 1;
  // The copy keeps the id "risky" but has a lower level. The expected kLow shows that the last
  // duplicate wins, not the most severe one.
  later = risky;
  later.riskLevel = RiskLevel::kLow;
  const std::vector<services::ApplicationSummary> summaries{none, acked, risky, later};
  const auto standings = applicationStandings(summaries);
  EXPECT_EQ(standings.size(), 2u);
  EXPECT_FALSE(standings.contains("none"));
  EXPECT_EQ(standings.at("acked"), RiskStanding::acknowledged());
  EXPECT_EQ(standings.at("risky"), RiskStanding::severity(RiskLevel::kLow));
}

TEST(ConnectionColumnsTest, WidthsFromTheTable) {
  struct Case {
    double width, application, destination;
  };
  // The fixed columns take 92 + 120 + 100 = 312 points. A width of 860 leaves 548, of which the
  // application column gets 1.1 parts in 2.7, about 223.3, and the destination column the
  // remaining 324.7. A width of 500 leaves only 188, less than 130 + 180, so both columns stay at
  // their minimum, as they do for 0.
  const Case cases[] = {
      {500, 130, 180},
      {860, 548 * 1.1 / 2.7, 548 - 548 * 1.1 / 2.7},
      {100, 130, 180},
      {0, 130, 180},
  };
  for (const Case& c : cases) {
    const auto cols = connectionColumns(c.width);
    EXPECT_DOUBLE_EQ(cols.application, c.application) << c.width;
    EXPECT_DOUBLE_EQ(cols.destination, c.destination) << c.width;
  }
  EXPECT_NEAR(connectionColumns(860).application, 223.3, 0.05);
  EXPECT_NEAR(connectionColumns(860).destination, 324.7, 0.05);
  // The table of the smallest window (1180 less the sidebar and the detail column) holds all
  // five columns without cutting the last one off.
  for (const double width : {628.0, 648.0}) {
    // At 628 points 316 are left, and the application share would be 128.7, below its minimum of
    // 130. The destination must then get no more than 186, what is left after that minimum; its
    // own share of 187.3 would push the total past the table. The 1e-9 only absorbs floating-point
    // rounding.
    const auto cols = connectionColumns(width);
    EXPECT_LE(cols.application + cols.destination + kProtocolColumnWidth + kTrafficColumnWidth +
                  kTimeColumnWidth,
              width + 1e-9)
        << width;
  }
}

// A selected id that is still among the rows is kept; a missing id or no selection picks the first
// row; an empty list clears. For keep and clear only the kind is compared, because the id has a
// meaning for kSelect alone.
TEST(ConnectionSelectionTest, UpdateRule) {
  const std::vector<Uuid> ids{idNumber(1), idNumber(2)};
  using K = SelectionUpdate::Kind;
  EXPECT_EQ(selectionUpdate(ids, idNumber(2)).kind, K::kKeep);
  EXPECT_EQ(selectionUpdate(ids, idNumber(9)), (SelectionUpdate{K::kSelect, idNumber(1)}));
  EXPECT_EQ(selectionUpdate(ids, std::nullopt), (SelectionUpdate{K::kSelect, idNumber(1)}));
  EXPECT_EQ(selectionUpdate({}, idNumber(1)).kind, K::kClear);
}

TEST(ConnectionSelectionTest, FollowsTheRowsAcrossRedraws) {
  const std::vector<Uuid> all{idNumber(1), idNumber(2), idNumber(3)};
  const std::vector<Uuid> filtered{idNumber(3)};
  // Each redraw builds on the state left by the one before, so these lines cannot be reordered.
  // The updates run select 1, keep, select 3, clear, select 1: each differs from the previous one
  // and therefore applies.
  ConnectionSelection s;
  EXPECT_EQ(s.redraw(all), idNumber(1));       // first appearance selects the first row
  s.select(idNumber(2));                       // a click
  EXPECT_EQ(s.redraw(all), idNumber(2));       // kept
  EXPECT_EQ(s.redraw(filtered), idNumber(3));  // filtered out: the first remaining row
  EXPECT_EQ(s.redraw({}), std::nullopt);       // nothing left: cleared
  EXPECT_EQ(s.redraw(all), idNumber(1));

  // Shown with no rows: nothing happens, and a later row is selected when rows arrive.
  ConnectionSelection empty;
  EXPECT_EQ(empty.redraw({}), std::nullopt);
  // The earlier redraw counted as the first appearance, so this update applies because it changed
  // from clear to select.
  EXPECT_EQ(empty.redraw(filtered), idNumber(3));
}

// The inner block ends the Chinese scope before the English one begins. The English count also
// checks the digit grouping, 12345 becoming "12,345".
TEST(ConnectionTextsTest, CountAndEmptyStates) {
  {
    ScopedLanguage chinese(UILanguage::kSimplifiedChinese);
    EXPECT_EQ(connectionCountText(0), "0 个连接");
    EXPECT_EQ(connectionsEmptyState(false),
              (EmptyStateTexts{"暂无连接", "开始采集后，真实连接会显示在这里。"}));
    EXPECT_EQ(connectionsEmptyState(true).title, "没有匹配的连接");
    EXPECT_EQ(connectionDetailPlaceholder().title, "选择一个连接");
  }
  ScopedLanguage english(UILanguage::kEnglish);
  EXPECT_EQ(connectionCountText(12345), "12,345 connections");
  EXPECT_EQ(connectionsEmptyState(true),
            (EmptyStateTexts{"No matching connections", "Try another keyword or filter."}));
}

TEST(ConnectionRowTest, CellsOfOneRow) {
  ScopedTimeZone zone("UTC");
  ScopedLanguage english(UILanguage::kEnglish);
  const auto flows = sampleFlows();
  // With a domain, the host cell shows it in its original case with the port, and the address goes
  // into a cell of its own.
  const auto domain = connectionRow(flows[0], RiskStanding::acknowledged());
  EXPECT_EQ(domain.program, "Safari");
  EXPECT_EQ(domain.host, "Example.COM:443");
  EXPECT_EQ(domain.address, "93.184.216.34");
  EXPECT_EQ(domain.explanation, "TCP 443");
  EXPECT_EQ(domain.protocol, "TCP");
  EXPECT_EQ(domain.standing, RiskStanding::acknowledged());
  EXPECT_TRUE(domain.sent.starts_with("\u2191 "));
  EXPECT_TRUE(domain.received.starts_with("\u2193 "));
  // Only the digits are looked for, so a day period around them does not matter. They hold because
  // the zone is fixed to UTC.
  EXPECT_NE(domain.time.find("10:47:31"), std::string::npos) << domain.time;

  // Without a domain the address itself is the host, so the address cell stays unset. The IPv6
  // address gets no brackets, and the port simply follows the last colon.
  const auto v6 = connectionRow(flows[2], std::nullopt);
  EXPECT_EQ(v6.host, "2001:db8::1:443");
  EXPECT_FALSE(v6.address.has_value());
  EXPECT_FALSE(v6.standing.has_value());

  NetworkFlow udp = flows[1];
  udp.transportProtocol = NetworkTransportProtocol::kUdp;
  struct StateCase {
    ConnectionState state;
    const char* text;
    bool failure;
  };
  // Only kFailed marks the row as a failure; a connection that closed normally does not.
  const StateCase states[] = {{ConnectionState::kConnecting, "Connecting", false},
                              {ConnectionState::kEstablished, "Connected", false},
                              {ConnectionState::kClosed, "Closed", false},
                              {ConnectionState::kFailed, "Failed", true}};
  for (const auto& c : states) {
    udp.state = c.state;
    const auto row = connectionRow(udp, std::nullopt);
    EXPECT_EQ(row.state, c.text);
    EXPECT_EQ(row.stateIsFailure, c.failure);
    EXPECT_EQ(row.protocol, "UDP");
    // Compared by prefix, since more text may follow the protocol and port.
    EXPECT_TRUE(row.explanation.starts_with("UDP 22")) << row.explanation;
  }
}

// Direction and state follow the language while the protocol name stays the same. Both are changed
// between the two checks, so each language sees a different direction and state.
TEST(ConnectionDetailTest, StatusLine) {
  NetworkFlow f = flowAt(kNow);
  f.direction = FlowDirection::kInbound;
  f.transportProtocol = NetworkTransportProtocol::kUdp;
  f.state = ConnectionState::kClosed;
  {
    ScopedLanguage chinese(UILanguage::kSimplifiedChinese);
    EXPECT_EQ(connectionStatusLine(f), "入站 · UDP · 已关闭");
  }
  ScopedLanguage english(UILanguage::kEnglish);
  f.direction = FlowDirection::kOutbound;
  f.state = ConnectionState::kFailed;
  EXPECT_EQ(connectionStatusLine(f), "Outbound · UDP · Failed");
  EXPECT_EQ(viewInApplicationsText(f), "View Safari in Apps");
}

TEST(ConnectionDetailTest, LocationValueRules) {
  ScopedLanguage chinese(UILanguage::kSimplifiedChinese);
  Destination located;
  located.ipAddress = "10.0.0.1";
  located.geolocation = IPGeolocation{};
  located.geolocation->ipAddress = "10.0.0.1";
  located.geolocation->countryName = "Germany";
  Destination public_ip;
  public_ip.ipAddress = "93.184.216.34";
  Destination private_ip;
  private_ip.ipAddress = "192.168.1.4";
  using K = LocationDatabaseStatus;
  struct Case {
    const Destination* d;
    K db;
    const char* text;
  };
  // A known location wins whatever the database state, even for the private address 10.0.0.1.
  // Without one the database state decides, and only an available database makes a difference
  // between public and private addresses: while it is opening, both get the same text.
  const Case cases[] = {
      {&located, K::kMissing, "Germany"},
      {&located, K::kFailed, "Germany"},
      {&public_ip, K::kAvailable, "暂无结果"},
      {&private_ip, K::kAvailable, "非公网地址，没有位置"},
      {&public_ip, K::kOpening, "正在打开 IP 位置数据库"},
      {&private_ip, K::kOpening, "正在打开 IP 位置数据库"},
      {&public_ip, K::kMissing, "没有 IP 位置数据库"},
      {&public_ip, K::kFailed, "IP 位置数据库打开失败"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(connectionLocationValue(*c.d, c.db), c.text);
  }
}

TEST(ConnectionDetailTest, RelatedFindingAndRows) {
  ScopedTimeZone zone("UTC");
  const NetworkFlow flow = flowAt(kNow, 5);
  SecurityFinding unrelated, first, second;
  unrelated.id = "u";
  unrelated.connectionIDs = {idNumber(6)};
  first.id = "first";
  // The flow's id comes second here, so a match needs the whole connection list and not just its
  // first entry.
  first.connectionIDs = {idNumber(7), idNumber(5)};
  second.id = "second";
  second.connectionIDs = {idNumber(5)};
  const std::vector<SecurityFinding> findings{unrelated, first, second};
  ASSERT_NE(relatedFinding(flow, findings), nullptr);
  // Two findings name the flow, and the earlier one in the list is returned, not the last. The
  // result points into `findings`, which has to outlive it.
  EXPECT_EQ(relatedFinding(flow, findings)->id, "first");
  // Cut down to the unrelated finding, the list has no match and the result is null.
  EXPECT_EQ(relatedFinding(flow, std::span(findings).first(1)), nullptr);

  ScopedLanguage chinese(UILanguage::kSimplifiedChinese);
  const auto direct = connectionDestinationRows(flow, LocationDatabaseStatus::kAvailable);
  // Stops the test on a wrong count, before the rows are read by index.
  ASSERT_EQ(direct.size(), 4u);
  EXPECT_EQ(direct[0], (KeyValueRow{"域名", "无（直接连 IP）", false}));
  EXPECT_EQ(direct[1], (KeyValueRow{"IP", "93.184.216.34", true}));
  EXPECT_EQ(direct[2], (KeyValueRow{"端口", "443", true}));
  EXPECT_EQ(direct[3], (KeyValueRow{"位置", "暂无结果", false}));
  NetworkFlow named = flow;
  named.destination.domain = "example.com";
  // A real domain is set in monospaced type like the address and the port, while the text that
  // stands in for a missing domain is not.
  EXPECT_EQ(connectionDestinationRows(named, LocationDatabaseStatus::kAvailable)[0],
            (KeyValueRow{"域名", "example.com", true}));
  const auto traffic = connectionTrafficRows(flow);
  ASSERT_EQ(traffic.size(), 3u);
  EXPECT_EQ(traffic[0].key, "上传");
  EXPECT_EQ(traffic[2].key, "开始");
  EXPECT_NE(traffic[2].value.find("10:47:31"), std::string::npos) << traffic[2].value;
}

}  // namespace
}  // namespace velk::app::screens
