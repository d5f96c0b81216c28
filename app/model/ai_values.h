#pragma once

// What the AI views show and hand back: the AI configuration, the stored assessments, the send
// history and a request prepared for sending, as plain values. The AI side (app/ai) alone turns
// the core's messages into these and back.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velk::app {

// Who answers the AI's requests: the maker's service or a service of the user's own.
enum class AiProvider { unspecified, maker, ownService };

// What an AI request is for.
enum class AiPurpose { unspecified, explanation, leads, connectionTest };

struct AiConfiguration {
  bool enabled = false;
  AiProvider provider = AiProvider::unspecified;
  std::string endpoint;
  std::string modelID;
  uint32_t dailyCaseLimit = 0;
  std::vector<std::string> alwaysMask;
  bool dailyLeadsEnabled = false;

  bool operator==(const AiConfiguration&) const = default;
};

// A concern an answer raises, with the evidence it cites.
struct AiConcern {
  std::string text;
  std::vector<std::string> evidenceRefs;

  bool operator==(const AiConcern&) const = default;
};

// A stored AI answer.
struct AiAssessment {
  std::string id;
  // The finding explained; empty when the answer belongs to none (a lead, a connection test).
  std::string findingID;
  AiPurpose purpose = AiPurpose::unspecified;
  std::vector<std::string> benignExplanations;
  std::vector<AiConcern> concerns;
  std::vector<std::string> verificationSteps;
  std::string requestedModel;
  // The model that answered, when the service said.
  std::optional<std::string> actualModel;
  // The user's feedback, once given.
  std::optional<std::string> feedback;

  bool operator==(const AiAssessment&) const = default;
};

// One request as it was sent: its bytes, where to and when, and how it ended.
struct AiAuditRecord {
  std::string requestID;
  std::string body;
  std::string recipient;
  int64_t sentAtUnixMs = 0;
  std::string status;
  std::optional<std::string> errorCode;

  bool operator==(const AiAuditRecord&) const = default;
};

// A request the core prepared, shown before it is sent and handed back to send it.
struct AiPreparedRequest {
  std::string requestID;
  std::string body;
  std::string endpoint;
  AiProvider provider = AiProvider::unspecified;
  std::string modelID;
  std::string promptVersion;
  std::string catalogVersion;
  uint32_t caseCount = 0;
  int64_t expiresAtUnixMs = 0;

  bool operator==(const AiPreparedRequest&) const = default;
};

// The AI state the core publishes, as far as the views show it. The configuration is every
// field at its default while the core holds none.
struct AiStatus {
  AiConfiguration configuration;
  std::vector<AiAssessment> assessments;
  std::vector<AiAuditRecord> auditRecords;
  bool defaultServiceReady = false;

  bool operator==(const AiStatus&) const = default;
};

}  // namespace velk::app
