// The stored forms of the AI session's records, its remote jobs, lead batches, novelty
// baseline, host candidates and profiles.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/ai/stored_job_records.h"
#include "core/ai/stored_session_records.h"
#include "core/records/inventory_item_records.h"
#include "core/records/json_reader.h"
#include "core/records/json_writer.h"

namespace velk::ai {
namespace {

using ::testing::StartsWith;

const std::string kDigestA(64, 'a');
const std::string kDigestB = std::string(63, '0') + "1";

std::string salt_text() {
  std::string text = "[";
  for (int i = 0; i < 32; ++i) text += (i ? "," : "") + std::to_string(i * 8);
  return text + "]";
}

const std::string kDefaultMetadata =
    R"({"configuration":{"enabled":false,"provider":"velk","endpoint":"https://ai.velk.app","model_id":"",)"
    R"("daily_case_limit":20,"always_mask":[],"daily_leads_enabled":true},"budget_day":0,"used_cases":0,)"
    R"("last_leads_day":null,"lead_batch":null,"seen_pairs":{}})";

const std::string kFullMetadata =
    R"({"configuration":{"enabled":true,"provider":"byos","endpoint":"http://127.0.0.1:11434/v1/chat/completions",)"
    R"("model_id":"llama3.1:8b","daily_case_limit":4294967295,"always_mask":["acme","Acme"],"daily_leads_enabled":false},)"
    R"("budget_day":20438,"used_cases":3,"last_leads_day":-1,)"
    R"("lead_batch":{"id":"0b8f2d4e-1c3a-4e5f-8a9b-0c1d2e3f4a5b","day":20438},)"
    R"("seen_pairs":{"k10":5,"k9":-4},"novelty":{"salt":)" +
    salt_text() + R"(,"entries":{")" + kDigestB + R"(":20437,")" + kDigestA +
    R"(":20438},"candidates":{")" + kDigestA +
    R"(":1765843200000}},"network_observations_after":1765843200000})";

const std::string kEmptyPayload =
    R"({"schema_version":2,"contains_payload":false,"contains_credentials":false,"allowlist_version":"",)"
    R"("mode":"explain","entities":[],"events":[],"findings":[]})";

const std::string kPrepared =
    R"({"id":"7d444840-9dc0-41d1-a0f5-d9f0e4d3a1b2","body":[123,125],"recipient":"http://127.0.0.1:11434/v1/chat/completions",)"
    R"("model_id":"m","expires_at":1765843200000,"case_count":1})";

const std::string kMinimalPending =
    R"({"prepared":)" + kPrepared + R"(,"purpose":"explanation","finding_id":null,"payload":)" +
    kEmptyPayload + R"(,"originals":{},"sent":false,"candidate_keys":[],"lead_batch_id":null})";

const std::string kRemoteJob =
    R"({"request_id":"7d444840-9dc0-41d1-a0f5-d9f0e4d3a1b2","body":[],"created_at":1,"source_expires_at":2,)"
    R"("deadline":3,"next_at":4,"submissions":0,"polls":60,"job":null,"in_flight":null,"terminal":false})";

const std::string kBoundRemoteJob =
    R"({"request_id":"r","body":[0,255],"created_at":-1,"source_expires_at":2,"deadline":3,"next_at":4,)"
    R"("submissions":255,"polls":0,"job":{"id":"j","expires_at":9,"attempts":3},)"
    R"("in_flight":{"id":"o","kind":"poll","until":8},"terminal":true})";

const std::string kFullPending =
    R"({"prepared":)" + kPrepared + R"(,"purpose":"leads","finding_id":"f-1","payload":)" +
    kEmptyPayload +
    R"(,"originals":{"<APP_1>":"Safari","<HOST_1>":"example.com"},"sent":true,"candidate_keys":["host:c1","n:2"],)"
    R"("lead_batch_id":"b1","source_expires_at":1765929600000,"remote_job":)" +
    kBoundRemoteJob + "}";

const std::string kAudit =
    R"({"id":"a1","body":[1,2,3],"recipient":"http://x","sent_at":1765843200000,"status":"failed",)"
    R"("error_code":"ai.invalid_response"})";

const std::string kAssessment =
    R"({"verdict":"benign","confidence":0.7,"benign_explanations":["b"],"concerns":[],"verification_steps":[]})";

const std::string kStoredAssessment =
    R"({"id":"s1","finding_id":null,"purpose":"connection_test","assessment":)" + kAssessment +
    R"(,"model_id":"m","created_at":1,"expires_at":86400001,"feedback":null,"prompt_version":"velk-ai-2.7",)"
    R"("redacted_request":[],"redacted_assessment":)" +
    kAssessment + "}";

const std::string kStoredAssessmentWithModel =
    R"({"id":"s2","finding_id":"f","purpose":"explanation","assessment":)" + kAssessment +
    R"(,"model_id":"m","actual_model":"m-2024","created_at":1,"expires_at":2,"feedback":"useful",)"
    R"("prompt_version":"velk-ai-2.7","redacted_request":[34],"redacted_assessment":)" +
    kAssessment + "}";

const std::string kAppProfile =
    R"({"key":"app:com.example.app:ABCDE12345:14","catalog_version":"2026.12","expires_at":5,)"
    R"("profile":{"kind":"application","bundle":"com.example.app","team":"ABCDE12345","major_version":14,"category":"browser"}})";

const std::string kDomainProfile =
    R"({"key":"domain:example.com","catalog_version":"2026.12","expires_at":5,)"
    R"("profile":{"kind":"domain","registrable_domain":"example.com","purpose":null}})";

// Reads the text with `Record`'s reader and writes it again.
struct Codec {
  const char* name;
  std::function<Result<std::string>(std::string_view)> round_trip;
};

template <class Record, class Parse, class Write>
Codec codec(const char* name, Parse parse, Write write) {
  return Codec{name, [=](std::string_view text) -> Result<std::string> {
                 Result<Record> parsed = parse(text);
                 if (!parsed.ok()) return parsed.error();
                 return write(*parsed);
               }};
}

const Codec kMetadata = codec<Metadata>("metadata", metadata_from_json, ai_json_metadata_serialize);
const Codec kPending =
    codec<PendingRequest>("pending", pending_request_from_json, ai_json_pending_request_serialize);
const Codec kAuditCodec =
    codec<AuditRecord>("audit", audit_record_from_json, ai_json_audit_record_serialize);
const Codec kStored = codec<StoredAssessment>("assessment", stored_assessment_from_json,
                                              ai_json_stored_assessment_serialize);
const Codec kProfile =
    codec<CachedProfile>("profile", cached_profile_from_json, ai_json_cached_profile_serialize);
const Codec kCandidate =
    codec<HostCandidate>("candidate", host_candidate_from_json, host_candidate_to_json);

std::string outcome(const Codec& c, std::string_view text) {
  Result<std::string> written = c.round_trip(text);
  return written.ok() ? "=" + *written : written.error().message;
}

TEST(StoredAiRecordsTest, ReadBackAndWrittenBackByteForByte) {
  const struct {
    const Codec* codec;
    std::string text;
  } cases[] = {
      {&kMetadata, kDefaultMetadata},
      {&kMetadata, kFullMetadata},
      {&kPending, kMinimalPending},
      {&kPending, kFullPending},
      {&kAuditCodec, kAudit},
      {&kStored, kStoredAssessment},
      {&kStored, kStoredAssessmentWithModel},
      {&kProfile, kAppProfile},
      {&kProfile, kDomainProfile},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(outcome(*c.codec, c.text), "=" + c.text) << c.codec->name;
  }
}

TEST(StoredAiRecordsTest, DefaultMetadataIsWrittenWithoutItsOmittedKeys) {
  EXPECT_EQ(ai_json_metadata_serialize(ai_metadata_default()), kDefaultMetadata);
  auto read = metadata_from_json(kDefaultMetadata);
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(*read, ai_metadata_default());
  EXPECT_TRUE(read->novelty.empty()) << "a missing novelty reads as the empty baseline";
}

// Texts that read as the same record as the written form, and what they are written as.
TEST(StoredAiRecordsTest, AbsentValuesReadTheSameWhateverTheirForm) {
  const std::string audit_without_error =
      R"({"id":"a1","body":[],"recipient":"r","sent_at":0,"status":"sent","error_code":null})";
  const struct {
    const Codec* codec;
    std::string text;
    std::string written;
  } cases[] = {
      // Keys that are written as null may be left out.
      {&kMetadata,
       R"({"configuration":{"enabled":false,"provider":"velk","endpoint":"https://ai.velk.app","model_id":"",)"
       R"("daily_case_limit":20,"always_mask":[],"daily_leads_enabled":true},"budget_day":0,"used_cases":0,"seen_pairs":{}})",
       kDefaultMetadata},
      // Keys that are left out may be written as null.
      {&kMetadata,
       kDefaultMetadata.substr(0, kDefaultMetadata.size() - 1) +
           R"(,"network_observations_after":null})",
       kDefaultMetadata},
      // An empty baseline written out reads as the empty baseline and is left out again.
      {&kMetadata,
       kDefaultMetadata.substr(0, kDefaultMetadata.size() - 1) +
           R"(,"novelty":{"salt":null,"entries":{},"candidates":{}}})",
       kDefaultMetadata},
      {&kPending,
       R"({"prepared":)" + kPrepared + R"(,"purpose":"explanation","payload":)" + kEmptyPayload +
           R"(,"originals":{},"sent":false,"candidate_keys":[],"source_expires_at":null,"remote_job":null})",
       kMinimalPending},
      {&kAuditCodec, R"({"id":"a1","body":[],"recipient":"r","sent_at":0,"status":"sent"})",
       audit_without_error},
      {&kStored,
       R"({"id":"s1","purpose":"connection_test","assessment":)" + kAssessment +
           R"(,"model_id":"m","actual_model":null,"created_at":1,"expires_at":86400001,"prompt_version":"velk-ai-2.7",)"
           R"("redacted_request":[],"redacted_assessment":)" +
           kAssessment + "}",
       kStoredAssessment},
      // Keys in any order, white space between tokens.
      {&kAuditCodec,
       " {\"error_code\" : null , \"status\":\"sent\",\"sent_at\":0,\"recipient\":\"r\",\"body\":[ "
       "],\"id\":\"a1\"}\n",
       audit_without_error},
      // The tag of a profile may stand anywhere; optional case members may be left out.
      {&kProfile,
       R"({"key":"domain:example.com","catalog_version":"2026.12","expires_at":5,)"
       R"("profile":{"registrable_domain":"example.com","kind":"domain"}})",
       kDomainProfile},
      {&kProfile,
       R"({"key":"k","catalog_version":"v","expires_at":0,"profile":{"bundle":"b","team":"t","category":"c","kind":"application"}})",
       R"({"key":"k","catalog_version":"v","expires_at":0,"profile":{"kind":"application","bundle":"b","team":"t","major_version":null,"category":"c"}})"},
      // The array form of a profile case, never written.
      {&kProfile,
       R"({"key":"k","catalog_version":"v","expires_at":0,"profile":["domain","d",null]})",
       R"({"key":"k","catalog_version":"v","expires_at":0,"profile":{"kind":"domain","registrable_domain":"d","purpose":null}})"},
      // Map keys in byte order whatever the order read; a repeated key keeps the later value.
      {&kMetadata,
       kDefaultMetadata.substr(0, kDefaultMetadata.size() - 3) + R"({"k9":1,"k10":2,"k9":3}})",
       kDefaultMetadata.substr(0, kDefaultMetadata.size() - 3) + R"({"k10":2,"k9":3}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(outcome(*c.codec, c.text), "=" + c.written) << c.codec->name;
  }
}

TEST(StoredAiRecordsTest, PendingRequestKeepsItsOptionalKeysLast) {
  auto pending = pending_request_from_json(kMinimalPending);
  ASSERT_TRUE(pending.ok());
  pending->source_expires_at = 7;
  pending->remote_job = RemoteJob{};
  const std::string text = ai_json_pending_request_serialize(*pending);
  EXPECT_THAT(
      text,
      testing::EndsWith(
          R"("lead_batch_id":null,"source_expires_at":7,"remote_job":{"request_id":"","body":[],"created_at":0,)"
          R"("source_expires_at":0,"deadline":0,"next_at":0,"submissions":0,"polls":0,"job":null,"in_flight":null,"terminal":false}})"));
  EXPECT_EQ(ai_json_pending_request_serialize(*pending_request_from_json(text)), text);
}

TEST(StoredAiRecordsTest, Refusals) {
  auto replace = [](std::string text, std::string_view from, std::string_view to) {
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
  };
  const std::string metadata_end = kDefaultMetadata.substr(0, kDefaultMetadata.size() - 1);
  const struct {
    const Codec* codec;
    std::string text;
    std::string refusal_start;
  } cases[] = {
      {&kMetadata, metadata_end + R"(,"novelty":null})",
       "invalid type: null, expected struct NoveltyBaseline"},
      {&kMetadata, metadata_end + R"(,"extra":1})", "unknown field `extra`"},
      {&kMetadata, metadata_end + R"(,"budget_day":1})", "duplicate field `budget_day`"},
      {&kMetadata, kDefaultMetadata + "x", "trailing characters"},
      {&kMetadata, kDefaultMetadata + "{}", "trailing characters"},
      {&kMetadata, replace(kDefaultMetadata, R"("seen_pairs":{})", R"("seen_pairs":{"a":1.5})"),
       "invalid type: floating point `1.5`, expected i64"},
      {&kMetadata, replace(kDefaultMetadata, R"("model_id":"",)", R"("model_id":"","x":0,)"),
       "unknown field `x`"},
      {&kMetadata, replace(kDefaultMetadata, R"("velk")", R"("VELK")"), "unknown variant `VELK`"},
      {&kMetadata,
       replace(kDefaultMetadata, R"("daily_case_limit":20)", R"("daily_case_limit":20.0)"),
       "invalid type: floating point `20.0`, expected u32"},
      {&kMetadata,
       replace(kDefaultMetadata, R"("daily_case_limit":20)", R"("daily_case_limit":4294967296)"),
       "invalid value: integer `4294967296`, expected u32"},
      {&kMetadata, replace(kDefaultMetadata, R"("used_cases":0)", R"("used_cases":-1)"),
       "invalid value: integer `-1`, expected u32"},
      {&kMetadata, replace(kDefaultMetadata, R"("used_cases":0)", ""), "key must be a string"},
      {&kMetadata, replace(kDefaultMetadata, R"("used_cases":0,)", ""),
       "missing field `used_cases`"},
      {&kMetadata, replace(kFullMetadata, R"("day":20438})", R"("day":20438,"x":1})"),
       "unknown field `x`"},
      {&kMetadata, replace(kFullMetadata, salt_text(), "[1,2]"),
       "invalid length 2, expected an array of length 32"},
      {&kMetadata,
       replace(kFullMetadata, salt_text(), salt_text().substr(0, salt_text().size() - 1) + ",0]"),
       "trailing characters"},
      {&kMetadata,
       replace(kFullMetadata, R"(,"candidates":{")" + kDigestA + R"(":1765843200000})", ""),
       "missing field `candidates`"},
      {&kPending, replace(kMinimalPending, "[123,125]", "[123,256]"),
       "invalid value: integer `256`, expected u8"},
      {&kPending, replace(kMinimalPending, "[123,125]", "[123,-1]"),
       "invalid value: integer `-1`, expected u8"},
      {&kPending, replace(kMinimalPending, "[123,125]", "[1.5]"),
       "invalid type: floating point `1.5`, expected u8"},
      {&kPending, replace(kMinimalPending, R"("case_count":1)", R"("case_count":1,"extra":null)"),
       "unknown field `extra`"},
      {&kPending, replace(kMinimalPending, R"("mode":"explain")", R"("mode":"explain","x":1)"),
       "unknown field `x`"},
      {&kPending, replace(kMinimalPending, R"("explanation")", R"("Explanation")"),
       "unknown variant `Explanation`"},
      {&kPending, replace(kFullPending, R"("attempts":3})", R"("attempts":3,"x":0})"),
       "unknown field `x`"},
      {&kAuditCodec, replace(kAudit, R"("status":"failed")", R"("status":null)"),
       "invalid type: null"},
      {&kStored,
       replace(kStoredAssessment, R"("feedback":null,)", R"("feedback":null,"feedback":null,)"),
       "duplicate field `feedback`"},
      {&kStored,
       replace(kStoredAssessment, R"("benign_explanations":["b"])",
               R"("benign_explanations":["b"],"why":"")"),
       "unknown field `why`"},
      {&kProfile, replace(kDomainProfile, R"("kind":"domain",)", ""), "missing field `kind`"},
      {&kProfile, replace(kDomainProfile, R"("kind":"domain")", R"("kind":"Domain")"),
       "unknown variant `Domain`, expected `application` or `domain`"},
      {&kProfile,
       replace(kDomainProfile, R"("kind":"domain")", R"("kind":"domain","kind":"domain")"),
       "duplicate field `kind`"},
      {&kProfile, replace(kDomainProfile, R"("kind":"domain")", R"("kind":1)"),
       "invalid type: integer `1`, expected variant identifier"},
      {&kProfile, replace(kDomainProfile, R"("purpose":null)", R"("purpose":null,"note":1)"),
       "unknown field `note`, expected `registrable_domain` or `purpose`"},
      {&kProfile, replace(kAppProfile, R"("team":"ABCDE12345",)", ""), "missing field `team`"},
      {&kProfile, replace(kAppProfile, R"("major_version":14)", R"("major_version":4294967296)"),
       "invalid value: integer `4294967296`, expected u32"},
      {&kProfile, replace(kAppProfile, R"("major_version":14)", R"("major_version":-1)"),
       "invalid value: integer `-1`, expected u32"},
      {&kProfile, replace(kAppProfile, R"("major_version":14)", R"("major_version":2.0)"),
       "invalid type: floating point `2.0`, expected u32"},
      {&kProfile, replace(kAppProfile, R"("category":"browser")", R"("category":"browser","x":0)"),
       "unknown field `x`, expected one of `bundle`, `team`, `major_version`, `category`"},
      {&kProfile,
       replace(kDomainProfile,
               R"({"kind":"domain","registrable_domain":"example.com","purpose":null})",
               R"(["domain","d",null,1])"),
       "invalid length 3, expected 2 elements in sequence"},
      {&kProfile,
       replace(kDomainProfile,
               R"({"kind":"domain","registrable_domain":"example.com","purpose":null})",
               R"(["application","b"])"),
       "invalid length 1, expected struct variant Profile::Application with 4 elements"},
      {&kProfile,
       replace(kDomainProfile,
               R"({"kind":"domain","registrable_domain":"example.com","purpose":null})", "[]"),
       "missing field `kind`"},
      {&kProfile,
       replace(kDomainProfile,
               R"({"kind":"domain","registrable_domain":"example.com","purpose":null})", "null"),
       "invalid type: null, expected internally tagged enum Profile"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_THAT(outcome(*c.codec, c.text), StartsWith(c.refusal_start)) << c.codec->name;
  }
}

TEST(StoredAiRecordsTest, LargestUnsignedCountsAreAccepted) {
  const std::string text = kDefaultMetadata.substr(0, kDefaultMetadata.find(R"("used_cases":0)")) +
                           R"("used_cases":4294967295)" +
                           kDefaultMetadata.substr(kDefaultMetadata.find(R"(,"last_leads_day")"));
  auto read = metadata_from_json(text);
  ASSERT_TRUE(read.ok()) << read.error().message;
  EXPECT_EQ(read->used_cases, 4294967295u);
}

TEST(StoredAiRecordsTest, DeepNestingIsRefused) {
  // An attribute value of the stored case is read whole, so its depth is what stops it: the
  // pending request, its payload, the entity list, an entity, its attributes and 123 arrays
  // make 128 levels.
  auto with_attribute = [](size_t arrays) {
    std::string text = kMinimalPending;
    const std::string value = std::string(arrays, '[') + std::string(arrays, ']');
    text.replace(
        text.find(R"("entities":[])"), 13,
        R"("entities":[{"id":"n1","type":"app","label":"x","attrs":{"a":)" + value + "}}]");
    return text;
  };
  EXPECT_THAT(outcome(kPending, with_attribute(122)),
              StartsWith("data did not match any variant of untagged enum Attribute"));
  EXPECT_THAT(outcome(kPending, with_attribute(123)),
              testing::HasSubstr("recursion limit exceeded"));
  EXPECT_THAT(outcome(kPending, with_attribute(100000)),
              testing::HasSubstr("recursion limit exceeded"));
}

// ---- Remote jobs, lead batches, novelty ---------------------------------------------------------

template <class Record>
std::string job_outcome(std::string_view text) {
  Record record;
  Status status = records::read_record_json_into(text, record);
  return status.ok() ? "=" + records::write_record_json(record) : status.error().message;
}

TEST(StoredJobRecordsTest, RemoteJobForms) {
  const std::string no_job_keys =
      R"({"request_id":"7d444840-9dc0-41d1-a0f5-d9f0e4d3a1b2","body":[],"created_at":1,"source_expires_at":2,)"
      R"("deadline":3,"next_at":4,"submissions":0,"polls":60,"terminal":false})";
  const struct {
    std::string text;
    std::string expected;  // "=" and the written form, or the start of the refusal
  } cases[] = {
      {kRemoteJob, "=" + kRemoteJob},
      {kBoundRemoteJob, "=" + kBoundRemoteJob},
      {no_job_keys, "=" + kRemoteJob},
      {R"({"request_id":"r","body":[],"created_at":1,"source_expires_at":2,"deadline":3,"next_at":4,"submissions":256,"polls":0,"terminal":false})",
       "invalid value: integer `256`, expected u8"},
      {R"({"request_id":"r","body":[256],"created_at":1,"source_expires_at":2,"deadline":3,"next_at":4,"submissions":0,"polls":0,"terminal":false})",
       "invalid value: integer `256`, expected u8"},
      {R"({"request_id":"r","body":[],"created_at":1,"source_expires_at":2,"deadline":3,"next_at":4,"submissions":0,"polls":0})",
       "missing field `terminal`"},
      {R"({"request_id":"r","body":[],"created_at":1,"source_expires_at":2,"deadline":3,"next_at":4,"submissions":0,"polls":0,"terminal":true,"terminal":true})",
       "duplicate field `terminal`"},
      {R"({"request_id":"r","body":[],"created_at":1,"source_expires_at":2,"deadline":3,"next_at":4,"submissions":0,"polls":0,"terminal":true,"note":1})",
       "unknown field `note`"},
      {R"({"request_id":"r","body":[],"created_at":1,"source_expires_at":2,"deadline":3,"next_at":4,"submissions":0,"polls":0,"terminal":true,"in_flight":{"id":"o","kind":"Submit","until":1}})",
       "unknown variant `Submit`, expected `submit` or `poll`"},
      {R"({"request_id":"r","body":[],"created_at":1,"source_expires_at":2,"deadline":3,"next_at":4,"submissions":0,"polls":0,"terminal":true,"in_flight":{"id":"o","kind":"push","until":1}})",
       "unknown variant `push`"},
      {R"({"request_id":"r","body":[],"created_at":1,"source_expires_at":2,"deadline":3,"next_at":4,"submissions":0,"polls":0,"terminal":true,"job":{"id":"j","expires_at":1}})",
       "missing field `attempts`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_THAT(job_outcome<RemoteJob>(c.text), StartsWith(c.expected));
  }
}

TEST(StoredJobRecordsTest, LeadBatchAndNoveltyForms) {
  EXPECT_EQ(job_outcome<LeadBatch>(R"({"day":-3,"id":"b"})"), R"(={"id":"b","day":-3})");
  EXPECT_THAT(job_outcome<LeadBatch>(R"({"id":"b"})"), StartsWith("missing field `day`"));
  const struct {
    std::string text;
    std::string expected;
  } cases[] = {
      {R"({"entries":{},"candidates":{}})", R"(={"salt":null,"entries":{},"candidates":{}})"},
      {R"({"salt":null,"entries":{"b":1,"a":2,"b":3},"candidates":{}})",
       R"(={"salt":null,"entries":{"a":2,"b":3},"candidates":{}})"},
      {R"({"salt":null,"candidates":{}})", "missing field `entries`"},
      {R"({"salt":null,"entries":{}})", "missing field `candidates`"},
      {R"({"salt":)" + salt_text() + R"(,"entries":{},"candidates":{}})",
       R"(={"salt":)" + salt_text() + R"(,"entries":{},"candidates":{}})"},
      {R"({"salt":[)" +
           std::string("0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0") +
           R"(],"entries":{},"candidates":{}})",
       "invalid length 31"},
      {R"({"salt":[)" +
           std::string("0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0") +
           R"(],"entries":{},"candidates":{}})",
       "trailing characters"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_THAT(job_outcome<NoveltyBaseline>(c.text), StartsWith(c.expected));
  }
}

TEST(StoredJobRecordsTest, NoveltyBaselineBounds) {
  NoveltyBaseline salted;
  salted.salt.emplace();
  auto with = [&](auto change) {
    NoveltyBaseline b = salted;
    change(b);
    return novelty_baseline_is_valid(b);
  };
  EXPECT_TRUE(novelty_baseline_is_valid(NoveltyBaseline{}));
  EXPECT_TRUE(with([](NoveltyBaseline&) {}));
  EXPECT_TRUE(with([&](NoveltyBaseline& b) {
    b.entries[kDigestA] = 0;
    b.candidates[kDigestA] = 0;
  }));
  EXPECT_FALSE(with([&](NoveltyBaseline& b) { b.entries[kDigestA] = -1; }));
  EXPECT_FALSE(with([&](NoveltyBaseline& b) { b.entries[std::string(64, 'A')] = 1; }));
  EXPECT_FALSE(with([&](NoveltyBaseline& b) { b.entries[std::string(63, 'a')] = 1; }));
  EXPECT_FALSE(with([&](NoveltyBaseline& b) { b.entries[std::string(63, 'a') + "g"] = 1; }));
  EXPECT_FALSE(with([&](NoveltyBaseline& b) { b.candidates[kDigestA] = 1; })) << "no entry";
  EXPECT_FALSE(with([&](NoveltyBaseline& b) {
    b.entries[kDigestA] = 1;
    b.candidates[kDigestA] = -1;
  }));
  EXPECT_FALSE(with([&](NoveltyBaseline& b) {
    b.salt.reset();
    b.entries[kDigestA] = 1;
  })) << "entries without a salt";
  auto filled = [&](size_t entries) {
    NoveltyBaseline b = salted;
    char digest[65];
    for (size_t i = 0; i < entries; ++i) {
      snprintf(digest, sizeof digest, "%064zx", i);
      b.entries[digest] = 1;
    }
    return b;
  };
  EXPECT_TRUE(novelty_baseline_is_valid(filled(4096)));
  EXPECT_FALSE(novelty_baseline_is_valid(filled(4097)));
}

// ---- Host candidates and their events
// ------------------------------------------------------------

core::ProcessRecord process(uint32_t pid, std::string name) {
  core::ProcessRecord p;
  p.process_id = pid;
  p.name = std::move(name);
  p.start_unix_ms = 1765843200000;
  return p;
}

std::string process_text(uint32_t pid, std::string name) {
  return records::write_record_json(process(pid, std::move(name)));
}

core::LaunchItem launch_item() {
  core::LaunchItem item;
  item.kind = core::LaunchItemKind::kDaemon;
  item.identifier = "com.example.agent";
  item.run_at_load = true;
  return item;
}

TEST(HostCandidateTest, WrittenReadAndWrittenAgainIdentically) {
  const std::string launch_event = R"({"kind":"launch_item","item":)" +
                                   records::write_record_json(launch_item()) +
                                   R"(,"change":"modified"})";
  const std::string pair_event = R"({"kind":"parent_child","parent":)" +
                                 process_text(1, "launchd") + R"(,"child":)" +
                                 process_text(77, "sh\t\"x\"") + "}";
  for (const std::string& event : {launch_event, pair_event}) {
    const std::string text =
        R"({"id":"4f0f6c1e-8a4b-4c5d-9e6f-7a8b9c0d1e2f","key":"launch:/Library/LaunchDaemons/x.plist","observed_at":1765843200000,"event":)" +
        event + "}";
    SCOPED_TRACE(text);
    EXPECT_EQ(outcome(kCandidate, text), "=" + text);
  }

  HostCandidate candidate;
  candidate.id = "c1";
  candidate.key = "k";
  candidate.observed_at = -5;
  candidate.event = ParentChildEvent{process(1, "a"), process(2, "b")};
  const std::string written = host_candidate_to_json(candidate);
  auto read = host_candidate_from_json(written);
  ASSERT_TRUE(read.ok()) << read.error().message;
  EXPECT_EQ(*read, candidate);
  EXPECT_EQ(host_candidate_to_json(*read), written);
  EXPECT_THAT(written, testing::HasSubstr(R"("event":{"kind":"parent_child","parent":{)"));
}

TEST(HostCandidateTest, EventForms) {
  const std::string item = records::write_record_json(launch_item());
  const std::string item_with_extra =
      item.substr(0, item.size() - 1) + R"(,"unknown_inside_item":[1,{"a":2}]})";
  const std::string parent = process_text(1, "launchd");
  const std::string child = process_text(2, "sh");
  auto candidate = [](const std::string& event) {
    return R"({"id":"c","key":"k","observed_at":0,"event":)" + event + "}";
  };
  auto launch_written = [&](const std::string& change) {
    return "=" +
           candidate(R"({"kind":"launch_item","item":)" + item + R"(,"change":")" + change + "\"}");
  };
  const std::string pair_written = "=" + candidate(R"({"kind":"parent_child","parent":)" + parent +
                                                   R"(,"child":)" + child + "}");
  const struct {
    std::string event;
    std::string expected;
  } cases[] = {
      {R"({"item":)" + item + R"(,"change":"added","kind":"launch_item"})",
       launch_written("added")},
      {R"({"change":{"added":null},"kind":"launch_item","item":)" + item + "}",
       launch_written("added")},
      {R"({"kind":"launch_item","item":)" + item_with_extra + R"(,"change":"modified"})",
       launch_written("modified")},
      {R"(["parent_child",)" + parent + "," + child + "]", pair_written},
      {R"({"child":)" + child + R"(,"parent":)" + parent + R"(,"kind":"parent_child"})",
       pair_written},
      {R"({"kind":"launch_item","item":)" + item + R"(,"change":"added","parent":)" + parent + "}",
       "unknown field `parent`, expected `item` or `change`"},
      {R"({"kind":"launch_item","item":)" + item + R"(,"change":"added","note":1})",
       "unknown field `note`, expected `item` or `change`"},
      {R"({"kind":"launch_item","item":)" + item + "}", "missing field `change`"},
      {R"({"kind":"launch_item"})", "missing field `item`"},
      {R"({"item":)" + item + R"(,"change":"added"})", "missing field `kind`"},
      {R"({"kind":"launch_item","kind":"launch_item","item":)" + item + R"(,"change":"added"})",
       "duplicate field `kind`"},
      {R"({"kind":"Launch_item","item":)" + item + R"(,"change":"added"})",
       "unknown variant `Launch_item`, expected `launch_item` or `parent_child`"},
      {R"({"kind":1})", "invalid type: integer `1`, expected variant identifier"},
      {R"({"kind":"launch_item","item":)" + item + R"(,"change":"Added"})",
       "unknown variant `Added`"},
      {R"({"kind":"parent_child","parent":)" + parent + R"(,"parent":)" + parent + R"(,"child":)" +
           child + "}",
       "duplicate field `parent`"},
      {R"(["parent_child",)" + parent + "]",
       "invalid length 1, expected struct variant LocalHostEvent::ParentChild with 2 elements"},
      {R"(["parent_child",)" + parent + "," + child + "," + child + "]",
       "invalid length 3, expected 2 elements in sequence"},
      {"[]", "missing field `kind`"},
      {"null", "invalid type: null, expected internally tagged enum LocalHostEvent"},
      {R"("launch_item")",
       "invalid type: string \"launch_item\", expected internally tagged enum LocalHostEvent"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.event);
    EXPECT_THAT(outcome(kCandidate, candidate(c.event)), StartsWith(c.expected));
  }
  EXPECT_THAT(outcome(kCandidate, candidate(R"({"kind":"parent_child","parent":)" + parent +
                                            R"(,"child":)" + child + "}") +
                                      " \t\r\nx"),
              StartsWith("trailing characters"));
  EXPECT_THAT(outcome(kCandidate, R"({"id":"c","key":"k","observed_at":0,"event":null,"extra":1})"),
              StartsWith("invalid type: null"));
  EXPECT_THAT(outcome(kCandidate, R"({"id":"c","key":"k","observed_at":0,"extra":1})"),
              StartsWith("unknown field `extra`"));
}

}  // namespace
}  // namespace velk::ai
