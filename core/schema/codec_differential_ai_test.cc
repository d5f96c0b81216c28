// The AI exchange messages through the core's codec and libprotobuf.

#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "core/schema/codec_differential.h"
#include "velk/v1/ai.pb.h"

namespace velk::wire::differential {
namespace {

namespace pb = ::velk::v1;

using Ai =
    std::tuple<Pair<AiConfiguration, pb::AiConfiguration>, Pair<AiConcern, pb::AiConcern>,
               Pair<AiAssessment, pb::AiAssessment>, Pair<AiAuditRecord, pb::AiAuditRecord>,
               Pair<AiStatus, pb::AiStatus>, Pair<AiPreparedRequest, pb::AiPreparedRequest>,
               Pair<AiRemoteOperation, pb::AiRemoteOperation>, Pair<AiReply, pb::AiReply>,
               Pair<AiPrepareRequest, pb::AiPrepareRequest>,
               Pair<AiIngestResponse, pb::AiIngestResponse>, Pair<AiFeedback, pb::AiFeedback>,
               Pair<AiRemoteResponse, pb::AiRemoteResponse>,
               Pair<AiRemoteFailure, pb::AiRemoteFailure>, Pair<AiCommand, pb::AiCommand>>;

TEST(CodecTables, AiRecordsCoverTheirSchemaMessagesExactly) { expect_tables_cover_schema<Ai>(); }

// One builder serves all fourteen pairs in list order, 14 * 40 = 560 messages, so inserting a pair
// may change what later ones receive.
TEST(CodecDifferential, RandomAiMessagesAgreeWithLibprotobuf) {
  expect_random_messages_agree<Ai>(0x5eed0006);
}

// Random filling alone does not promise that each command case turns up; here every case is built
// in each of the forty rounds.
TEST(CodecDifferential, AiCommandsWithEveryCase) {
  oracle::RandomMessageBuilder builder(0x5eed0003);
  const auto* command = pb::AiCommand::descriptor()->FindOneofByName("command");
  for (int round = 0; round < 40; ++round) {
    for (int c = 0; c < command->field_count(); ++c) {
      pb::AiCommand message;
      builder.fill_case(&message, command, c);
      // Names the case in a failure message, since the loop index alone would say little.
      SCOPED_TRACE(command->field(c)->name());
      check_against_oracle<AiCommand>(message);
      // A fatal assertion in the helper returns only from the helper, so the loop has to check for
      // failure itself.
      if (HasFailure()) return;
    }
  }
}

}  // namespace
}  // namespace velk::wire::differential
