/*
 * Turns an error code into the full error a caller sees, adding the shared domain and a fixed
 * English sentence for the code.
 */
#include "platform/ipc/error.h"

namespace velk::platform::ipc {
namespace {

std::string error_description(int64_t code) {
  switch (code) {
    case kErrorInterrupted:
      return "The connection was interrupted.";
    case kErrorInvalid:
      return "The connection is invalid.";
    case kErrorReplyInvalid:
      return "The reply did not have the declared type.";
    case kErrorNoSuchMethod:
      return "The method is not part of the interface.";
    case kErrorMessageTooLarge:
      return "The message is too large.";
    case kErrorQueueFull:
      return "Too many messages are waiting to be sent.";
    case kErrorNoReply:
      return "The peer did not reply.";
    // A peer may send a code outside this list: 4100, for instance, becomes "The connection
    // failed.", and make_error still keeps 4100 as its code.
    default:
      return "The connection failed.";
  }
}

}  // namespace

Error make_error(int64_t code) {
  return Error{std::string(kErrorDomain), code, error_description(code)};
}

}  // namespace velk::platform::ipc
