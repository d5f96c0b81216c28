// The readers of the AI documents that come from outside the core (the model's answer, the
// AI service's submission and poll replies) and of the stored AI records read back from the
// database. The first byte picks the reader, the rest is the text. Any bytes either fail with
// a read error or give a value that writes back to a text the reader accepts again, giving
// the same value (an answer whose confidence overflowed to infinity is written as null and is
// then refused, as it must be).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/ai/answer_document.h"
#include "core/ai/stored_job_records.h"
#include "core/ai/stored_session_records.h"
#include "core/records/json_writer.h"

namespace {

using namespace velk::ai;

template <class T, class Parse, class Write>
void round_trip(std::string_view text, Parse parse, Write write, bool (*finite)(const T&)) {
  velk::Result<T> read = parse(text);
  if (!read.ok()) return;
  const std::string written = write(read.value());
  velk::Result<T> again = parse(written);
  if (!finite(read.value())) {
    if (again.ok()) std::abort();
    return;
  }
  if (!again.ok() || !(again.value() == read.value())) std::abort();
  if (write(again.value()) != written) std::abort();
}

bool finite_assessment(const Assessment& a) { return std::isfinite(a.confidence); }
bool finite_stored(const StoredAssessment& s) {
  return std::isfinite(s.assessment.confidence) && std::isfinite(s.redacted_assessment.confidence);
}
template <class T>
bool always(const T&) {
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 8) {
    case 0: {
      round_trip<Assessment>(text, ai_wire_assessment_parse, ai_wire_assessment_to_json,
                             finite_assessment);
      auto read = ai_wire_assessment_parse(text);
      if (read.ok()) {
        (void)json_value_text(ai_wire_assessment_to_value(read.value()));
        (void)ai_texts_exceed_500_chars(read->benign_explanations);
      }
      break;
    }
    case 1:
      (void)ai_wire_accepted_parse(text);
      break;
    case 2: {
      auto poll = ai_wire_poll_parse(text);
      if (poll.ok() && poll->result) (void)ai_texts_exceed_500_chars(poll->result->limitations);
      break;
    }
    case 3:
      round_trip<Metadata>(text, metadata_from_json, ai_json_metadata_serialize, always<Metadata>);
      break;
    case 4:
      round_trip<PendingRequest>(text, pending_request_from_json, ai_json_pending_request_serialize,
                                 always<PendingRequest>);
      break;
    case 5:
      round_trip<StoredAssessment>(text, stored_assessment_from_json,
                                   ai_json_stored_assessment_serialize, finite_stored);
      break;
    case 6:
      round_trip<CachedProfile>(text, cached_profile_from_json, ai_json_cached_profile_serialize,
                                always<CachedProfile>);
      break;
    default:
      round_trip<HostCandidate>(text, host_candidate_from_json, host_candidate_to_json,
                                always<HostCandidate>);
      round_trip<AuditRecord>(text, audit_record_from_json, ai_json_audit_record_serialize,
                              always<AuditRecord>);
      break;
  }
  return 0;
}
