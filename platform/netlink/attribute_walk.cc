/*
 * Steps through packed netlink records by the length each one carries, handing payloads to a
 * callback as views into the caller's bytes. Each length is checked against the remaining bytes
 * before a payload is cut out or the cursor moves. A bad length ends the attribute walk silently,
 * while the message walk reports it to its caller.
 */
#include "platform/netlink/attribute_walk.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>

#include <cstring>

namespace velk::platform::netlink {
namespace {

template <class T>
T load(const uint8_t* at) {
  T value;
  std::memcpy(&value, at, sizeof(T));
  return value;
}

}  // namespace

void for_each_attribute(
    std::span<const uint8_t> area,
    const std::function<void(uint16_t type, std::span<const uint8_t> payload)>& visit) {
  while (area.size() >= sizeof(rtattr)) {
    const auto attr = load<rtattr>(area.data());
    // A length below the header would wrap the payload size computed next, and a zero length would
    // never advance.
    if (attr.rta_len < sizeof(rtattr) || attr.rta_len > area.size()) return;
    visit(attr.rta_type, area.subspan(sizeof(rtattr), attr.rta_len - sizeof(rtattr)));
    const size_t step = align4(attr.rta_len);
    // A last attribute of 7 bytes in a 7-byte area gives a step of 8, which subspan must not be
    // given.
    if (step >= area.size()) return;
    area = area.subspan(step);
  }
}

std::optional<uint64_t> load_u64(std::span<const uint8_t> payload, size_t offset) {
  // Subtracting after the first test avoids offset + 8, which would wrap for SIZE_MAX.
  if (offset > payload.size() || payload.size() - offset < sizeof(uint64_t)) return std::nullopt;
  return load<uint64_t>(payload.data() + offset);
}

MessageWalk for_each_message(
    std::span<const uint8_t> datagram,
    const std::function<bool(uint16_t type, std::span<const uint8_t> body)>& visit) {
  while (!datagram.empty()) {
    if (datagram.size() < sizeof(nlmsghdr)) return MessageWalk::kMalformed;
    const auto header = load<nlmsghdr>(datagram.data());
    if (header.nlmsg_len < sizeof(nlmsghdr) || header.nlmsg_len > datagram.size()) {
      return MessageWalk::kMalformed;
    }
    if (!visit(header.nlmsg_type,
               datagram.subspan(sizeof(nlmsghdr), header.nlmsg_len - sizeof(nlmsghdr)))) {
      return MessageWalk::kStopped;
    }
    // The last message of a datagram may end without its padding.
    const size_t step = align4(header.nlmsg_len);
    if (step >= datagram.size()) break;
    datagram = datagram.subspan(step);
  }
  return MessageWalk::kEnd;
}

}  // namespace velk::platform::netlink
