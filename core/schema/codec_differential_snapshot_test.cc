// Findings, flows and file records, the updates and the location answer through the core's codec
// and libprotobuf; and the named entry points of the codec.

#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "core/schema/codec_differential.h"
#include "velk/v1/ai.pb.h"
#include "velk/v1/finding.pb.h"
#include "velk/v1/local_api.pb.h"
#include "velk/v1/observation.pb.h"

namespace velk::wire::differential {
namespace {

namespace pb = ::velk::v1;

// The status parts of the snapshot and the response itself are in
// codec_differential_status_test.cc, so neither file holds up the build.
using Snapshot =
    std::tuple<Pair<TrustSubject, pb::TrustSubject>, Pair<FindingEvidence, pb::FindingEvidence>,
               Pair<SecurityFinding, pb::SecurityFinding>,
               Pair<DestinationContext, pb::DestinationContext>, Pair<NetworkFlow, pb::NetworkFlow>,
               Pair<FileActivityRecord, pb::FileActivityRecord>,
               Pair<FileFlowCorrelation, pb::FileFlowCorrelation>,
               Pair<BlockUpdate, pb::BlockUpdate>, Pair<TrustUpdate, pb::TrustUpdate>,
               Pair<RuleSettingUpdate, pb::RuleSettingUpdate>, Pair<IpLocation, pb::IpLocation>>;

TEST(CodecTables, SnapshotAndUpdateRecordsCoverTheirSchemaMessagesExactly) {
  expect_tables_cover_schema<Snapshot>();
}

TEST(CodecDifferential, RandomSnapshotAndUpdateMessagesAgreeWithLibprotobuf) {
  expect_random_messages_agree<Snapshot>(0x5eed0005);
}

// The named entry points are the generic codec for their messages.
TEST(CodecEntryPoints, DecodeAndEncodeTheirOwnMessages) {
  pb::TrustUpdate trust;
  trust.set_rule_id("NET-001");
  trust.mutable_subject()->set_signer("team");
  trust.set_trusted(true);
  auto decoded = api_merge_trust_update(as_view(trust.SerializeAsString()));
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(decoded->rule_id, "NET-001");
  ASSERT_TRUE(decoded->subject.has_value());
  EXPECT_EQ(decoded->subject->signer, "team");
  EXPECT_TRUE(decoded->trusted);

  pb::RuleSettingUpdate rule;
  rule.set_severity_override(static_cast<pb::Severity>(0));
  auto rule_decoded = api_merge_rule_setting_update(as_view(rule.SerializeAsString()));
  ASSERT_TRUE(rule_decoded.ok());
  EXPECT_EQ(rule_decoded->severity_override, 0);

  pb::AiPrepareRequest prepare;
  prepare.set_purpose(static_cast<pb::AiPurpose>(7));
  prepare.set_finding_id("");
  auto prepare_decoded = api_decode_ai_prepare_request(as_view(prepare.SerializeAsString()));
  ASSERT_TRUE(prepare_decoded.ok());
  EXPECT_EQ(prepare_decoded->purpose, 7);
  EXPECT_EQ(prepare_decoded->finding_id, std::optional<std::string>(""));

  IpLocation location;
  location.latitude = 0.0;
  pb::IpLocation parsed;
  ASSERT_TRUE(parsed.ParseFromString(as_string(encode_ip_location(location))));
  EXPECT_TRUE(parsed.has_latitude());
  EXPECT_FALSE(parsed.has_longitude());
  EXPECT_TRUE(encode_ip_location(IpLocation{}).empty());
}

}  // namespace
}  // namespace velk::wire::differential
