#pragma once

// The documents in which an assessment comes back into the core: the model's answer
// (`Assessment`), and the replies of the maker's AI service to a job submission
// (`Accepted`) and a job poll (`Poll`, with its `ServerAssessment`).
//
// The readers check shape and types only: every key exactly once, no other key, keys in
// any order, values of their exact type and width, nothing but white space after the
// document. Sizes, counts and value ranges are the callers' to bound (the answer check
// refuses a confidence outside 0 to 1, more than 8 items in a list, and so on). A failed
// read yields no document at all; its message names the key or value and its position,
// but no caller shows it: a refused answer or reply is "ai.invalid_response".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ai/json_value.h"
#include "core/base/result.h"
#include "core/records/enums.h"

namespace velk::records {
class JsonWriter;
class ValueReader;
}  // namespace velk::records

namespace velk::ai {

// The state of a job at the maker's AI service.
enum class JobStatus : uint8_t { kPending, kProcessing, kRetry, kSucceeded, kFailed, kDeadLetter };

}  // namespace velk::ai

namespace velk::records {
template <>
struct EnumSpellings<ai::JobStatus> {
  static constexpr std::array kNames = std::to_array<std::string_view>(
      {"pending", "processing", "retry", "succeeded", "failed", "dead_letter"});
};
}  // namespace velk::records

namespace velk::ai {

// One reason for doubt and the case's events or findings it points to.
struct Concern {
  std::string text;
  std::vector<std::string> evidence_refs;

  friend bool operator==(const Concern&, const Concern&) = default;
};

// The model's answer.
struct Assessment {
  Verdict verdict = Verdict::kUnknown;
  float confidence = 0;
  std::vector<std::string> benign_explanations;
  std::vector<Concern> concerns;
  std::vector<std::string> verification_steps;

  // Confidences compare by their bits, so a stored NaN equals itself.
  friend bool operator==(const Assessment& a, const Assessment& b);
};

// The reply to a job submission.
struct Accepted {
  std::string id;
  JobStatus status = JobStatus::kPending;
  int64_t expires_at = 0;

  friend bool operator==(const Accepted&, const Accepted&) = default;
};

struct ServerConcern {
  std::string text;
  std::vector<std::string> evidence_ids;

  friend bool operator==(const ServerConcern&, const ServerConcern&) = default;
};

// The service's own assessment inside a poll reply.
struct ServerAssessment {
  std::string source;
  std::string model;
  std::string priority;
  std::string summary;
  std::vector<std::string> evidence_ids;
  std::vector<std::string> limitations;
  Verdict verdict = Verdict::kUnknown;
  float confidence = 0;
  std::vector<std::string> benign_explanations;
  std::vector<ServerConcern> concerns;
  std::vector<std::string> verification_steps;

  friend bool operator==(const ServerAssessment&, const ServerAssessment&) = default;
};

// The reply to a job poll. `result` and `error_code` may be null, but their keys must be
// there like every other.
struct Poll {
  std::string id;
  JobStatus status = JobStatus::kPending;
  uint8_t attempts = 0;
  std::optional<ServerAssessment> result;
  std::optional<std::string> error_code;
  int64_t expires_at = 0;

  friend bool operator==(const Poll&, const Poll&) = default;
};

// ---- Whole documents --------------------------------------------------------------------

// An answer text (UTF-8). Errors: code "record.read", the reader's message.
Result<Assessment> ai_wire_assessment_parse(std::string_view text);
Result<Accepted> ai_wire_accepted_parse(std::string_view body);
Result<Poll> ai_wire_poll_parse(std::string_view body);

// Appends the compact object: `verdict`, `confidence` (the shortest decimal that reads back
// as the same 32-bit float, 0.0 and 1.0 with their point, null when not finite),
// `benign_explanations`, `concerns`, `verification_steps`. Writing into memory cannot fail.
void ai_wire_assessment_serialize(const Assessment& assessment, records::JsonWriter& w);
void ai_wire_concern_serialize(const Concern& concern, records::JsonWriter& w);

// A new text holding exactly the object; room for 128 bytes is taken up front.
std::string ai_wire_assessment_to_json(const Assessment& assessment);

// Value trees for an exported file: members in byte order of their keys, the confidence in
// the same shortest 32-bit form as the answer text (0.7 comes out as 0.7), null when not
// finite.
JsonValue ai_wire_assessment_to_value(const Assessment& assessment);
JsonValue ai_wire_concern_to_value(const Concern& concern);

// True when some text is longer than 500 UTF-16 code units (a character above U+FFFF counts
// two); false for an empty list.
bool ai_texts_exceed_500_chars(const std::vector<std::string>& texts);

// ---- At a position, for the records that embed an answer ----------------------------------

void write_json_value(records::JsonWriter& w, const Concern& value);
void write_json_value(records::JsonWriter& w, const Assessment& value);
Status read_json_value(records::ValueReader& r, Concern& out);
Status read_json_value(records::ValueReader& r, Assessment& out);
Status read_json_value(records::ValueReader& r, Accepted& out);
Status read_json_value(records::ValueReader& r, ServerConcern& out);
Status read_json_value(records::ValueReader& r, ServerAssessment& out);
Status read_json_value(records::ValueReader& r, Poll& out);

}  // namespace velk::ai
