#pragma once

// The errors a connection reports to a caller: one domain, a code, and a description a person
// can read. The codes are part of what both ends of a connection agree on: an error reply
// carries the code alone, and the receiving side turns it back into this form.

#include <cstdint>
#include <string>
#include <string_view>

namespace velk::platform::ipc {

inline constexpr std::string_view kErrorDomain = "org.velk.ipc";
enum ErrorCode : int64_t {
  kErrorInterrupted = 4097,      // the peer went away before answering
  kErrorInvalid = 4099,          // the connection is invalid, or could not be established
  kErrorReplyInvalid = 4101,     // the answer did not have the declared type
  kErrorNoSuchMethod = 4102,     // the method is not part of the interface on one side
  kErrorMessageTooLarge = 4103,  // the argument or reply exceeds the frame limit
  kErrorQueueFull = 4104,        // too much is already waiting to be written
  kErrorNoReply = 4105,          // the serving side dropped the reply block without answering
};

struct Error {
  std::string domain;
  int64_t code = 0;
  std::string description;
};

// The error for `code` in our domain; an unknown code (a peer's) gets a generic description.
Error make_error(int64_t code);

}  // namespace velk::platform::ipc
