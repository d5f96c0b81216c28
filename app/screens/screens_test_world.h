/*
 * Builds a fixed set of dashboard records and loads them into a fake host, so a test can compare a
 * screen with values known in advance. fillWorld makes four connections from two program
 * identities, adds a finding and an approval that refer to those programs by path, and then
 * derives the summaries from the lists it has just filled. The paths and connection numbers tie
 * the records together, so a change to one has to be carried through to the others.
 */
#pragma once

// The recorded dashboard state the screens' tests share: two programs and their connections,
// a finding, an approval and the set-up steps, over the fixture of a controller and its host.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "app/screens/screens_test_support.h"
#include "app/screens/testing/fake_screens_host.h"
#include "app/screens/testing/qml_items.h"
#include "app/services/application_summary.h"

namespace velk::app::screens::testing {

inline ApplicationIdentity browser() {
  ApplicationIdentity app;
  app.name = "Browser";
  app.bundleIdentifier = "org.example.browser";
  app.processID = 4120;
  app.executablePath = "/usr/lib/browser/browser";
  app.version = "121.0";
  app.signingStatus = SigningStatus::kTrusted;
  return app;
}

// Bundle identifier and version stay at their defaults, which gives the screens a program with
// little more than a name and a path.
inline ApplicationIdentity fetcher() {
  ApplicationIdentity app;
  app.name = "fetch-tool";
  app.processID = 77;
  app.executablePath = "/usr/local/bin/fetch-tool";
  app.signingStatus = SigningStatus::kUnsigned;
  return app;
}

// The number n decides the id, byte counts, state, direction and protocol together. Flow 3 is
// closed, outbound TCP with 3600 bytes sent; flow 4 is established, inbound TCP with 4800 sent and
// 224000 received.
inline NetworkFlow flow(uint8_t n, const ApplicationIdentity& app, const std::string& domain,
                        const std::string& address, int port, double at) {
  NetworkFlow f;
  f.id = idNumber(n);
  f.timestamp = Date{at};
  f.firstSeen = Date{at - 30};
  f.application = app;
  // An empty domain leaves the field at its default, so the connection is known by its address
  // alone.
  if (!domain.empty()) f.destination.domain = domain;
  f.destination.ipAddress = address;
  f.destination.port = port;
  f.bytesSent = 1200 * n;
  f.bytesReceived = 56000 * n;
  f.state = n % 3 == 0 ? ConnectionState::kClosed : ConnectionState::kEstablished;
  f.direction = n % 4 == 0 ? FlowDirection::kInbound : FlowDirection::kOutbound;
  // The first number to give UDP is 5, so the four flows of fillWorld are all TCP.
  f.transportProtocol =
      n % 5 == 0 ? NetworkTransportProtocol::kUdp : NetworkTransportProtocol::kTcp;
  return f;
}

// Two programs: a browser with a high finding that names one of its connections and its
// executable, and an unsigned tool with an approved behaviour.
inline void fillWorld(FakeScreensHost& host) {
  host.flowList = {
      flow(1, browser(), "example.org", "93.184.216.34", 443, kNow - 60),
      flow(2, browser(), "cdn.example.net", "151.101.1.69", 443, kNow - 300),
      flow(3, fetcher(), "", "203.0.113.9", 8080, kNow - 120),
      flow(4, browser(), "example.org", "93.184.216.34", 443, kNow - 900),
  };
  SecurityFinding finding;
  finding.id = "finding-1";
  finding.severity = RiskLevel::kHigh;
  finding.title = "Beacon-like timing";
  finding.summary = "Connections at a steady interval to one host.";
  finding.application = browser();
  finding.ruleID = "NET-BEACON-001";
  // Has to match the number of a browser flow in flowList, or the finding points at a connection
  // the host doesn't hold.
  finding.connectionIDs = {idNumber(1)};
  finding.blockableExecutablePath = "/usr/lib/browser/browser";
  finding.trustSubject = TrustSubject{"/usr/lib/browser/browser", "team_signed:ABCDE12345"};
  host.findingList = {finding};
  TrustedBehavior approved;
  approved.ruleID = "NET-RARE-PORT-001";
  approved.ruleTitle = "Rare destination port";
  approved.subject = TrustSubject{"/usr/local/bin/fetch-tool", "unsigned"};
  approved.trustedAt = Date{kNow - 3600};
  approved.suppressedFindings = 2;
  host.trusted = {approved};
  // Runs after the three lists are set, because the summaries are computed from them. The fixed
  // locale keeps the order independent of the machine's language.
  host.summaries = services::computeApplicationSummaries(
      host.flowList, host.findingList, host.trusted, services::SummaryOrder(QLocale("en_US")));
  host.steps = {{CollectionSetupStepID::kInstallLocation, CollectionSetupStepState::kDone},
                {CollectionSetupStepID::kApproveExtension, CollectionSetupStepState::kPending},
                {CollectionSetupStepID::kAllowFilter, CollectionSetupStepState::kPending},
                {CollectionSetupStepID::kConnect, CollectionSetupStepState::kPending}};
}

class ScreensTest : public ScreensFixture {};

}  // namespace velk::app::screens::testing
