/*
 * Builds one fixed set of dashboard data in memory and reads a presenter's output back as plain
 * string lists that tests can compare. The small builders make the program, its connections and
 * bare findings, and fillFindings combines them, adds what sets each finding apart and writes the
 * result into the fake host. It must run before a presenter reads that host. Times are offsets
 * from kNow, and related records are tied together by number through idNumber, so changing a
 * number or an amount in one place means changing it wherever it is repeated.
 */
#pragma once

// The recorded dashboard state the findings' tests share: an uploading program, its
// connections and findings of every level, over the fixture of a controller and its host.

#include <gtest/gtest.h>

#include <QStringList>
#include <QVariant>
#include <cstdint>
#include <string>
#include <utility>

#include "app/screens/findings/findings_presenters.h"
#include "app/screens/screens_test_support.h"
#include "app/screens/testing/fake_screens_host.h"
#include "app/screens/testing/qml_items.h"

namespace velk::app::screens::testing {

// The application, the file activity, the block path and both findings' trust subjects use this
// one path, so they keep naming the same program when it changes.
inline constexpr char kTool[] = "/opt/tools/bin/uploader";

inline ApplicationIdentity uploader() {
  ApplicationIdentity app;
  app.name = "uploader";
  app.processID = 812;
  app.executablePath = kTool;
  app.signingStatus = SigningStatus::kUnsigned;
  return app;
}

// The number n picks the connection and scales its upload, so each connection has its own size: n
// = 2 sends 8,400,000 bytes. The time is passed separately, so numbering need not follow age.
inline NetworkFlow flowOf(uint8_t n, double at) {
  NetworkFlow flow = testing::flowAt(at, n);
  flow.application = uploader();
  flow.destination.domain = "files.example.com";
  flow.destination.ipAddress = "203.0.113.9";
  flow.bytesSent = 4'200'000 * n;
  flow.bytesReceived = 3200;
  return flow;
}

// Fills only what the four findings have in common. Block path, trust subject and related ids keep
// their defaults, so a finding offers a decision only where the caller adds its data.
inline SecurityFinding findingOf(std::string id, RiskLevel level, std::string title, double at) {
  SecurityFinding f;
  f.id = std::move(id);
  f.severity = level;
  f.title = std::move(title);
  f.application = uploader();
  f.detectedAt = Date{at};
  return f;
}

// Four findings in the state's order (most severe first): a critical upload with its program,
// connections and file activity; a high one that can only be approved; a medium one with
// neither decision; a low one. Two findings are already hidden by an approval; the process
// traffic and the network connections are not collected.
inline void fillFindings(FakeScreensHost& host) {
  // Deliberately not in time order: newest first would be 2, 3, 1. The lists here are assigned,
  // not appended, so whatever the host held before is replaced.
  host.flowList = {flowOf(1, kNow - 300), flowOf(2, kNow - 60), flowOf(3, kNow - 120)};
  FileActivity file;
  file.id = idNumber(40);
  file.timestamp = Date{kNow - 200};
  file.executablePath = kTool;
  file.path = "/home/ana/Documents/reports/2026/quarterly-finance-summary-final.xlsx";
  host.activities = {file};

  SecurityFinding upload =
      findingOf("finding-upload", RiskLevel::kCritical, "Large upload after file access", kNow);
  upload.summary = "uploader sent 25 MB to one host within a minute of reading documents.";
  // Written by hand to match the flows: 4.2 + 8.4 + 12.6 = 25.2 MB. Changing the factor in flowOf
  // makes this text disagree.
  upload.evidence = {"bytes_sent: 25.2 MB", "destination: files.example.com (203.0.113.9)",
                     "file: quarterly-finance-summary-final.xlsx"};
  upload.subject = "uploader → files.example.com";
  upload.blockableExecutablePath = kTool;
  upload.trustSubject = TrustSubject{kTool, "unsigned"};
  // The same numbers as the flows and the file activity above; the count is stored apart from the
  // ids and has to be kept equal to their number.
  upload.connectionIDs = {idNumber(1), idNumber(2), idNumber(3)};
  upload.connectionCount = 3;
  upload.fileActivityIDs = {idNumber(40)};
  upload.recommendation =
      "Check whether the upload was expected; block the program if it was not, and review which "
      "files it read before the transfer.";
  upload.ruleID = "FILE-UPLOAD-001";

  SecurityFinding beacon =
      findingOf("finding-beacon", RiskLevel::kHigh, "Beacon-like timing", kNow - 600);
  beacon.summary = "Connections at a steady interval to one host.";
  // Same path as the upload's subject but another signer, so the two subjects differ.
  beacon.trustSubject = TrustSubject{kTool, "team_signed:ABCDE12345"};
  beacon.recommendation = "Look at what the program sends.";
  beacon.ruleID = "NET-BEACON-001";

  SecurityFinding port = findingOf("finding-port", RiskLevel::kMedium, "Rare port", kNow - 900);
  port.summary = "A connection to port 6667.";
  port.recommendation = "Confirm the port is expected.";
  port.ruleID = "NET-RARE-PORT-001";

  SecurityFinding dns = findingOf("finding-dns", RiskLevel::kLow, "New resolver", kNow - 1200);
  dns.summary = "A resolver not seen before.";
  dns.recommendation = "No action needed.";
  dns.ruleID = "NET-DNS-001";
  // Nothing here sorts, so this order is what gives the host its most-severe-first list.
  host.findingList = {upload, beacon, port, dns};

  // Shares its rule with the medium finding but names another program, so that finding stays
  // listed beside the approval. The hidden count is a stored number, not derived from the list.
  TrustedBehavior approved;
  approved.ruleID = "NET-RARE-PORT-001";
  approved.subject = TrustSubject{"/usr/bin/irc", "unsigned"};
  approved.suppressedFindings = 2;
  host.trusted = {approved};

  HostInventoryCoverage& inventories = host.capabilities.hostInventories;
  inventories.launchItems = inventories.applications = inventories.processes =
      inventories.listeningSockets = inventories.networkConfiguration =
          inventories.securityPosture = inventories.systemExtensions =
              inventories.deviceManagement = true;
  host.enforcement = EnforcementState::kApplied;
}

class FindingsTest : public ScreensFixture {};

inline QStringList cardIDs(FindingsPresenter& screen) {
  QStringList ids;
  for (int i = 0; i < screen.cards()->count(); ++i) {
    ids.push_back(screen.cards()->rowAt(i)["id"].toString());
  }
  return ids;
}

// Titles keep the order of the options; an option without a title would give an empty string
// rather than be skipped.
inline QStringList optionTitles(const FindingsPresenter& screen) {
  QStringList titles;
  for (const QVariant& option : screen.filterOptions()) {
    titles.push_back(option.toMap()["title"].toString());
  }
  return titles;
}

}  // namespace velk::app::screens::testing
