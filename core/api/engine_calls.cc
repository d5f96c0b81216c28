// The boundary calls whose engine side is not built yet. Each refuses plainly, after the
// boundary has already checked its arguments, and is replaced here by the real operation as
// it lands.

#include "core/api/engine_calls.h"

namespace velk::api {

Result<Bytes> ai_exchange_protobuf(CoreState& state, AiExchange exchange, ByteView input, int64_t now) {
  return errors::core::not_available("AI analysis");
}

}  // namespace velk::api
