#pragma once

// The bounded walks over netlink bytes that every reader of a kernel reply shares: the
// messages of one datagram, and the attributes (rtattr) after a message's fixed part. Both
// stay inside the bytes they are given, whatever the lengths in them say.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

namespace velk::platform::netlink {

inline constexpr size_t align4(size_t n) { return (n + 3) & ~size_t{3}; }

// Calls `visit(type, payload)` for each attribute of `area` in order. The walk stops at the
// first attribute whose length is shorter than its own header or reaches past `area`, and
// ignores a tail too short for a header: what the kernel sent before it is still used.
void for_each_attribute(
    std::span<const uint8_t> area,
    const std::function<void(uint16_t type, std::span<const uint8_t> payload)>& visit);

// The 64-bit value at `offset` of `payload`, when the payload reaches that far (older
// kernels send shorter structures).
std::optional<uint64_t> load_u64(std::span<const uint8_t> payload, size_t offset);

enum class MessageWalk {
  kEnd,        // every message of the datagram was visited
  kStopped,    // the visitor asked to stop
  kMalformed,  // a header was cut short, or its length was below the header or past the end
};

// Calls `visit(type, body)` for each netlink message of `datagram`, in order, until it returns
// false. Nothing of a malformed message reaches the visitor.
MessageWalk for_each_message(
    std::span<const uint8_t> datagram,
    const std::function<bool(uint16_t type, std::span<const uint8_t> body)>& visit);

}  // namespace velk::platform::netlink
