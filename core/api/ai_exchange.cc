// The AI exchanges behind the boundary: decode the message, run the engine operation,
// encode its reply.

#include "core/api/ai_exchange.h"

#include "core/api/ai_commands.h"
#include "core/api/ai_prepare.h"
#include "core/schema/codec.h"

namespace velk::api {

// Dispatches on the exchange kind: the bytes are decoded into that kind's message, the message is
// moved into the matching engine operation, and the operation's AiReply is encoded for the caller.
// A decode failure returns invalid_protobuf before the engine is called, so the state is not
// touched, while an error from the operation itself is passed on unchanged.
Result<Bytes> ai_exchange_protobuf(CoreState& state, AiExchange exchange, ByteView input,
                                   int64_t now) {
  switch (exchange) {
    case AiExchange::kCommand: {
      auto command = wire::api_decode_ai_command(input);
      if (!command.ok()) return errors::ai::invalid_protobuf();
      Result<wire::AiReply> reply = engine_ai_command(state, std::move(command).value(), now);
      if (!reply.ok()) return std::move(reply).error();
      return wire::encode_ai_reply(*reply);
    }
    case AiExchange::kPrepareRequest: {
      auto request = wire::api_decode_ai_prepare_request(input);
      if (!request.ok()) return errors::ai::invalid_protobuf();
      Result<wire::AiReply> reply =
          engine_ai_prepare_request(state, std::move(request).value(), now);
      if (!reply.ok()) return std::move(reply).error();
      return wire::encode_ai_reply(*reply);
    }
    case AiExchange::kIngestResponse: {
      auto response = wire::api_decode_ai_ingest_response(input);
      if (!response.ok()) return errors::ai::invalid_protobuf();
      Result<wire::AiReply> reply =
          engine_ai_ingest_response(state, std::move(response).value(), now);
      if (!reply.ok()) return std::move(reply).error();
      return wire::encode_ai_reply(*reply);
    }
  }
  // With no default label in the switch, this is reached only by a value outside the three
  // enumerators, such as one cast from an unknown integer.
  return errors::core::not_available("AI analysis");
}

}  // namespace velk::api
