// The core's AI messages as the views' values and back: every field the views show or hand
// back survives the way there and back, an absent configuration or finding reads as its
// default, numbers the application does not know read as unspecified, and the send history
// is exported in the core's own JSON form.

#include "app/ai/ai_view_values.h"

#include <gtest/gtest.h>

#include "app/ai/ai_history_export.h"

namespace velk::app::ai {
namespace {

// Each message is turned into a value and back, then compared as serialized bytes, so a field that
// either direction forgets to copy fails the test without an expectation of its own. A new field
// is covered only once it is set here.
TEST(AiViewValues, AConfigurationAndAPreparedRequestGoThereAndBackWhole) {
  velk::v1::AiConfiguration configuration;
  configuration.set_enabled(true);
  configuration.set_provider(velk::v1::AI_PROVIDER_BYOS);
  configuration.set_endpoint("http://127.0.0.1:11434/v1/chat/completions");
  configuration.set_model_id("qwen3:14b");
  configuration.set_daily_case_limit(20);
  configuration.add_always_mask("acme");
  configuration.add_always_mask("");
  configuration.set_daily_leads_enabled(true);
  const AiConfiguration value = aiConfigurationFromMessage(configuration);
  EXPECT_EQ(value.provider, AiProvider::ownService);
  EXPECT_EQ(value.alwaysMask, (std::vector<std::string>{"acme", ""}));
  EXPECT_EQ(aiConfigurationMessage(value).SerializeAsString(), configuration.SerializeAsString());

  velk::v1::AiPreparedRequest request;
  request.set_request_id("22222222-2222-4222-8222-222222222222");
  // The length is given because the body holds a zero byte: seven bytes come before it and two
  // after, ten in all. Built from the literal alone, the string would stop at the zero and keep
  // only seven.
  request.set_body(std::string("{\"a\":\"\xff\x00\"}", 10));
  request.set_endpoint("https://ai.example.test/v1/jobs");
  request.set_provider(velk::v1::AI_PROVIDER_VELK);
  request.set_model_id("m");
  request.set_prompt_version("p3");
  request.set_catalog_version("c7");
  request.set_case_count(4);
  // A negative time checks that the expiry stays signed in both directions.
  request.set_expires_at_unix_ms(-5);
  const AiPreparedRequest prepared = aiPreparedRequestFromMessage(request);
  EXPECT_EQ(prepared.body.size(), 10u) << "the bytes are kept as they are, a zero byte too";
  EXPECT_EQ(prepared.provider, AiProvider::maker);
  EXPECT_EQ(aiPreparedRequestMessage(prepared).SerializeAsString(), request.SerializeAsString());
}

TEST(AiViewValues, AStatusReadsItsAssessmentsRecordsAndDefaults) {
  velk::v1::AiStatus message;
  // The first pass reads a message with nothing set, before the fields below are filled in, to pin
  // down the defaults.
  AiStatus status = aiStatusFromMessage(message);
  EXPECT_EQ(status.configuration, AiConfiguration()) << "no configuration is every default";
  EXPECT_TRUE(status.assessments.empty());
  EXPECT_FALSE(status.defaultServiceReady);

  velk::v1::AiAssessment* full = message.add_assessments();
  full->set_id("a1");
  full->set_finding_id("f-1");
  full->set_purpose(velk::v1::AI_PURPOSE_EXPLANATION);
  full->add_benign_explanations("updates itself");
  velk::v1::AiConcern* concern = full->add_concerns();
  concern->set_text("a new host");
  concern->add_evidence_refs("E1");
  concern->add_evidence_refs("E2");
  full->add_verification_steps("check the signer");
  full->set_requested_model("asked");
  // Presence decides here, not the text: the value must arrive as a set optional, unlike the
  // second assessment, which never sets the field.
  full->set_actual_model("");
  full->set_feedback("useful");
  velk::v1::AiAssessment* bare = message.add_assessments();
  bare->set_id("a2");
  // No case in aiPurposeFromMessage matches 9, so it falls to the default label.
  bare->set_purpose(static_cast<velk::v1::AiPurpose>(9));
  velk::v1::AiAuditRecord* record = message.add_audit_records();
  record->set_request_id("r1");
  record->set_body(std::string("\xff", 1));
  record->set_recipient("http://127.0.0.1:9/v1/chat/completions");
  record->set_sent_at_unix_ms(1797364608000);
  record->set_status("failed");
  record->set_error_code("ai.budget_exhausted");
  // Only the id is set, so this record shows that an unset error code stays nullopt next to one
  // that has a code.
  message.add_audit_records()->set_request_id("r2");
  message.mutable_configuration()->set_provider(static_cast<velk::v1::AiProvider>(7));
  message.set_default_service_ready(true);

  // The result replaces the earlier status as a whole, so nothing from the first pass can carry
  // over into the checks below.
  status = aiStatusFromMessage(message);
  EXPECT_EQ(status.configuration.provider, AiProvider::unspecified) << "an unknown number";
  EXPECT_TRUE(status.defaultServiceReady);
  // ASSERT ends the test on a wrong count, since indexing the vector below would otherwise read
  // past its end.
  ASSERT_EQ(status.assessments.size(), 2u);
  const AiAssessment& a = status.assessments[0];
  EXPECT_EQ(a.findingID, "f-1");
  EXPECT_EQ(a.purpose, AiPurpose::explanation);
  EXPECT_EQ(a.benignExplanations, (std::vector<std::string>{"updates itself"}));
  ASSERT_EQ(a.concerns.size(), 1u);
  EXPECT_EQ(a.concerns[0], (AiConcern{"a new host", {"E1", "E2"}}));
  EXPECT_EQ(a.verificationSteps, (std::vector<std::string>{"check the signer"}));
  EXPECT_EQ(a.requestedModel, "asked");
  EXPECT_EQ(a.actualModel, std::optional<std::string>("")) << "set, though empty";
  EXPECT_EQ(a.feedback, std::optional<std::string>("useful"));
  const AiAssessment& b = status.assessments[1];
  EXPECT_EQ(b.findingID, "") << "no finding reads as none";
  EXPECT_EQ(b.purpose, AiPurpose::unspecified) << "an unknown number";
  EXPECT_EQ(b.actualModel, std::nullopt);
  EXPECT_EQ(b.feedback, std::nullopt);
  ASSERT_EQ(status.auditRecords.size(), 2u);
  // Compares the record as a whole, with the values in the order AiAuditRecord declares its
  // fields.
  EXPECT_EQ(status.auditRecords[0],
            (AiAuditRecord{"r1", std::string("\xff", 1), "http://127.0.0.1:9/v1/chat/completions",
                           1797364608000, "failed", "ai.budget_exhausted"}));
  EXPECT_EQ(status.auditRecords[1].errorCode, std::nullopt);
}

// Pins the exact text of the export, so a change in key names, key order or the handling of unset
// fields shows up here.
TEST(AiHistoryExport, HoldsOnlyTheRecordsInTheJsonMapping) {
  EXPECT_EQ(aiHistoryExport({}), "{}");
  // The first record fills every field, its error code included. The second names only its id and
  // leaves the rest at their defaults, which the export must omit.
  const std::vector<AiAuditRecord> records = {
      {"r1", std::string("\xff\x00", 2), "http://127.0.0.1:9/v1/chat/completions", 1797364608000,
       "sent", ""},
      {.requestID = "r2"},
  };
  // The two body bytes ff 00 become /wA= in base64, and the 64-bit time is printed as a quoted
  // string, as protobuf's JSON mapping requires. The second record shrinks to its id alone.
  EXPECT_EQ(aiHistoryExport(records),
            R"({"auditRecords":[{"requestId":"r1","body":"/wA=",)"
            R"("recipient":"http://127.0.0.1:9/v1/chat/completions",)"
            R"("sentAtUnixMs":"1797364608000","status":"sent","errorCode":""},)"
            R"({"requestId":"r2"}]})");
}

}  // namespace
}  // namespace velk::app::ai
