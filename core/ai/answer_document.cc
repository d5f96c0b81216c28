/*
 * Reads and writes the JSON of model answers and reads the service's replies. Each reader pairs a
 * RecordShape, which lists the members in a fixed order, with a callback that gets a member's
 * index and fills the field at that place, so the list and the read_nth arguments must keep the
 * same order. Assessment and Concern can also be written, as text through a JsonWriter or as a
 * JsonValue tree, and both forms use the same member names. The parse functions at the end are
 * thin entries into these readers.
 */
#include "core/ai/answer_document.h"

#include <bit>
#include <cmath>
#include <utility>

#include "core/ai/spelling_reader.h"
#include "core/records/json_reader.h"
#include "core/records/json_writer.h"

namespace velk::ai {

namespace {

using records::MemberSpec;
using records::RecordShape;
using records::UnknownMembers;
using records::ValueReader;

constexpr MemberSpec kConcernMembers[] = {{"text"}, {"evidence_refs"}};
constexpr RecordShape kConcernShape{"struct Concern", kConcernMembers, UnknownMembers::kReject};

// The position here is the index the reader tests: "verdict" must stay at 0, where read_json_value
// reads an enum. Moving a member means changing that reader too.
constexpr MemberSpec kAssessmentMembers[] = {
    {"verdict"}, {"confidence"}, {"benign_explanations"}, {"concerns"}, {"verification_steps"}};
constexpr RecordShape kAssessmentShape{"struct Assessment", kAssessmentMembers,
                                       UnknownMembers::kReject};

constexpr MemberSpec kAcceptedMembers[] = {{"id"}, {"status"}, {"expires_at"}};
constexpr RecordShape kAcceptedShape{"struct Accepted", kAcceptedMembers, UnknownMembers::kReject};

// Like kConcernMembers, but the references are called "evidence_ids" here, so neither shape can
// read the other's records.
constexpr MemberSpec kServerConcernMembers[] = {{"text"}, {"evidence_ids"}};
constexpr RecordShape kServerConcernShape{"struct ServerConcern", kServerConcernMembers,
                                          UnknownMembers::kReject};

// "verdict" is at index 6, the number tested in the reader of ServerAssessment; a member put
// before it shifts that number.
constexpr MemberSpec kServerAssessmentMembers[] = {
    {"source"},
    {"model"},
    {"priority"},
    {"summary"},
    {"evidence_ids"},
    {"limitations"},
    {"verdict"},
    {"confidence"},
    {"benign_explanations"},
    {"concerns"},
    {"verification_steps"},
};
constexpr RecordShape kServerAssessmentShape{"struct ServerAssessment", kServerAssessmentMembers,
                                             UnknownMembers::kReject};

// `result` and `error_code` take null, but their keys are required like the others.
constexpr MemberSpec kPollMembers[] = {{"id"},     {"status"},     {"attempts"},
                                       {"result"}, {"error_code"}, {"expires_at"}};
constexpr RecordShape kPollShape{"struct Poll", kPollMembers, UnknownMembers::kReject};

JsonValue text_list(const std::vector<std::string>& texts) {
  std::vector<JsonValue> elements;
  elements.reserve(texts.size());
  for (const std::string& text : texts) elements.push_back(JsonValue::of_text(text));
  return JsonValue::array_of(std::move(elements));
}

}  // namespace

// Compares the bits of the confidence, not its value: 0.0 and -0.0 differ (0x00000000 and
// 0x80000000), and a NaN equals a NaN with the same bits, which == on floats would deny.
bool operator==(const Assessment& a, const Assessment& b) {
  return a.verdict == b.verdict &&
         std::bit_cast<uint32_t>(a.confidence) == std::bit_cast<uint32_t>(b.confidence) &&
         a.benign_explanations == b.benign_explanations && a.concerns == b.concerns &&
         a.verification_steps == b.verification_steps;
}

// ---- Writing --------------------------------------------------------------------------------

void write_json_value(records::JsonWriter& w, const Concern& value) {
  w.open_object().member("text", value.text).member("evidence_refs", value.evidence_refs).close();
}

// The text can be read back only while these names match kAssessmentMembers, as that shape rejects
// unknown members.
void write_json_value(records::JsonWriter& w, const Assessment& value) {
  w.open_object()
      .member("verdict", value.verdict)
      .member("confidence", value.confidence)  // null when not finite
      .member("benign_explanations", value.benign_explanations)
      .member("concerns", value.concerns)
      .member("verification_steps", value.verification_steps)
      .close();
}

void ai_wire_assessment_serialize(const Assessment& assessment, records::JsonWriter& w) {
  write_json_value(w, assessment);
}

void ai_wire_concern_serialize(const Concern& concern, records::JsonWriter& w) {
  write_json_value(w, concern);
}

std::string ai_wire_assessment_to_json(const Assessment& assessment) {
  std::string buffer;
  buffer.reserve(128);
  records::JsonWriter w(std::move(buffer));
  write_json_value(w, assessment);
  return w.take();
}

JsonValue ai_wire_concern_to_value(const Concern& concern) {
  JsonValue value = JsonValue::object();
  value.set("text", JsonValue::of_text(concern.text));
  value.set("evidence_refs", text_list(concern.evidence_refs));
  return value;
}

// Builds the same members in the same order as the writer above, as a tree instead of text, so a
// new member has to be added in both.
JsonValue ai_wire_assessment_to_value(const Assessment& assessment) {
  JsonValue value = JsonValue::object();
  value.set("verdict", JsonValue::of_text(std::string(records::spelling(assessment.verdict))));
  // Kept as the 32-bit value it is, so the sample shows the digits the answer text has.
  value.set("confidence", JsonValue::of_float(assessment.confidence));
  value.set("benign_explanations", text_list(assessment.benign_explanations));
  std::vector<JsonValue> concerns;
  concerns.reserve(assessment.concerns.size());
  for (const Concern& concern : assessment.concerns) {
    concerns.push_back(ai_wire_concern_to_value(concern));
  }
  value.set("concerns", JsonValue::array_of(std::move(concerns)));
  value.set("verification_steps", text_list(assessment.verification_steps));
  return value;
}

// True as soon as one text passes the limit; the texts are not added up, and an empty list gives
// false. The measure is UTF-16 code units: 250 four-byte emoji are 500 units and stay within it,
// 251 are 502 and exceed it.
bool ai_texts_exceed_500_chars(const std::vector<std::string>& texts) {
  for (const std::string& text : texts) {
    // UTF-16 code units of UTF-8 text: one per lead byte, two for a four-byte sequence.
    size_t units = 0;
    for (unsigned char c : text) {
      // Continuation bytes (10xxxxxx) belong to a character whose lead byte is already counted.
      if ((c & 0xC0) == 0x80) continue;
      // Lead bytes from 0xF0 start four-byte sequences, which UTF-16 writes as a surrogate pair.
      units += c >= 0xF0 ? 2 : 1;
    }
    if (units > 500) return true;
  }
  return false;
}

// ---- Reading --------------------------------------------------------------------------------

Status read_json_value(ValueReader& r, Concern& out) {
  // Clears what `out` held before, so no field keeps a value from an earlier read.
  out = Concern{};
  return r.read_record(kConcernShape, [&](size_t i, ValueReader& v) {
    return records::read_nth(i, v, out.text, out.evidence_refs);
  });
}

Status read_json_value(ValueReader& r, Assessment& out) {
  out = Assessment{};
  return r.read_record(kAssessmentShape, [&](size_t i, ValueReader& v) -> Status {
    // The verdict is an enum and goes through read_spelling. It stays in the read_nth arguments
    // below only to hold place 0, so that index 1 still means confidence.
    if (i == 0) return read_spelling(v, out.verdict);
    return records::read_nth(i, v, out.verdict, out.confidence, out.benign_explanations,
                             out.concerns, out.verification_steps);
  });
}

Status read_json_value(ValueReader& r, Accepted& out) {
  out = Accepted{};
  return r.read_record(kAcceptedShape, [&](size_t i, ValueReader& v) -> Status {
    // Index 1 is "status"; out.status in the list below keeps expires_at at index 2.
    if (i == 1) return read_spelling(v, out.status);
    return records::read_nth(i, v, out.id, out.status, out.expires_at);
  });
}

Status read_json_value(ValueReader& r, ServerConcern& out) {
  out = ServerConcern{};
  return r.read_record(kServerConcernShape, [&](size_t i, ValueReader& v) {
    return records::read_nth(i, v, out.text, out.evidence_ids);
  });
}

Status read_json_value(ValueReader& r, ServerAssessment& out) {
  out = ServerAssessment{};
  return r.read_record(kServerAssessmentShape, [&](size_t i, ValueReader& v) -> Status {
    // Index 6 is "verdict"; without out.verdict in the list below, index 7 would mean
    // benign_explanations instead of confidence.
    if (i == 6) return read_spelling(v, out.verdict);
    return records::read_nth(i, v, out.source, out.model, out.priority, out.summary,
                             out.evidence_ids, out.limitations, out.verdict, out.confidence,
                             out.benign_explanations, out.concerns, out.verification_steps);
  });
}

Status read_json_value(ValueReader& r, Poll& out) {
  out = Poll{};
  return r.read_record(kPollShape, [&](size_t i, ValueReader& v) -> Status {
    // Index 1 is "status" here too; the other five members go through read_nth, including the two
    // that may be null.
    if (i == 1) return read_spelling(v, out.status);
    return records::read_nth(i, v, out.id, out.status, out.attempts, out.result, out.error_code,
                             out.expires_at);
  });
}

// Checks the form only; the confidence range, list sizes and references to the case are left to
// ai_response_parse_assessment.
Result<Assessment> ai_wire_assessment_parse(std::string_view text) {
  return records::read_record_json<Assessment>(text);
}

Result<Accepted> ai_wire_accepted_parse(std::string_view body) {
  return records::read_record_json<Accepted>(body);
}

Result<Poll> ai_wire_poll_parse(std::string_view body) {
  return records::read_record_json<Poll>(body);
}

}  // namespace velk::ai
