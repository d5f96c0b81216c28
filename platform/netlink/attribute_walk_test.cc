// The bounded walks on crafted bytes: every length the kernel could get wrong, and the ones a
// hostile or damaged datagram could carry.

#include "platform/netlink/attribute_walk.h"

#include <gtest/gtest.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace velk::platform::netlink {
namespace {

using Bytes = std::vector<uint8_t>;

// An attribute whose header says `length` (by default its true length), with `payload`
// and the padding to the next four-byte boundary.
Bytes attribute(uint16_t type, const std::string& payload, int length = -1) {
  rtattr header{};
  header.rta_type = type;
  header.rta_len =
      static_cast<unsigned short>(length >= 0 ? length : sizeof(rtattr) + payload.size());
  // Sized once and filled in place: growing a four-byte vector by insert trips GCC 12's
  // array-bounds check on its own memcpy.
  Bytes out(sizeof(header) + payload.size());
  std::memcpy(out.data(), &header, sizeof(header));
  std::copy(payload.begin(), payload.end(), out.begin() + sizeof(header));
  while (out.size() % 4 != 0) out.push_back(0);
  return out;
}

// A netlink message whose header says `length` (by default its true length).
Bytes message(uint16_t type, const Bytes& body, int64_t length = -1) {
  nlmsghdr header{};
  header.nlmsg_type = type;
  header.nlmsg_len =
      static_cast<uint32_t>(length >= 0 ? length : int64_t(sizeof(header) + body.size()));
  // Sized once and filled in place: growing a four-byte vector by insert trips GCC 12's
  // array-bounds check on its own memcpy.
  Bytes out(sizeof(header) + body.size());
  std::memcpy(out.data(), &header, sizeof(header));
  std::copy(body.begin(), body.end(), out.begin() + sizeof(header));
  while (out.size() % 4 != 0) out.push_back(0);
  return out;
}

Bytes join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

using Seen = std::vector<std::pair<uint16_t, std::string>>;

Seen attributes_of(const Bytes& area) {
  Seen seen;
  for_each_attribute(area, [&seen](uint16_t type, std::span<const uint8_t> payload) {
    seen.emplace_back(type, std::string(payload.begin(), payload.end()));
  });
  return seen;
}

TEST(AttributeWalk, VisitsWhatFitsAndStopsAtTheFirstBadLength) {
  const Bytes unpadded_last = [] {
    Bytes b = join({attribute(1, "ab"), attribute(2, "xyz")});
    b.pop_back();  // the last attribute's padding is optional
    return b;
  }();
  const Bytes cut_payload = [] {
    Bytes b = join({attribute(1, "ab"), attribute(2, "abcdefgh")});
    b.resize(b.size() - 4);  // the second one's length now reaches past the area
    return b;
  }();
  struct Case {
    const char* name;
    Bytes area;
    Seen seen;
  };
  const Case cases[] = {
      {"empty area", {}, {}},
      {"one attribute", attribute(7, "hello"), {{7, "hello"}}},
      {"padding between attributes",
       join({attribute(1, "a"), attribute(2, "bcdef")}),
       {{1, "a"}, {2, "bcdef"}}},
      {"empty payload", join({attribute(3, ""), attribute(4, "z")}), {{3, ""}, {4, "z"}}},
      {"last one without its padding", unpadded_last, {{1, "ab"}, {2, "xyz"}}},
      {"truncated: length past the area", cut_payload, {{1, "ab"}}},
      {"overlong: length far past the area",
       join({attribute(1, "ab"), attribute(2, "c", 0xfff0)}),
       {{1, "ab"}}},
      {"zero length never loops", join({attribute(1, "ab"), attribute(2, "cd", 0)}), {{1, "ab"}}},
      {"length below the header", attribute(5, "abcd", 3), {}},
      {"tail shorter than a header", join({attribute(1, "ab"), Bytes{9, 9}}), {{1, "ab"}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(attributes_of(c.area), c.seen) << c.name;
  }
}

TEST(AttributeWalk, PayloadNeverReachesPastItsAttribute) {
  // A payload handed to the visitor is exactly what its length says, not the rest of the area.
  const Bytes area = join({attribute(1, "abc"), attribute(2, "defgh")});
  std::vector<size_t> sizes;
  for_each_attribute(area, [&](uint16_t, std::span<const uint8_t> payload) {
    sizes.push_back(payload.size());
    EXPECT_LE(payload.data() + payload.size(), area.data() + area.size());
  });
  EXPECT_EQ(sizes, (std::vector<size_t>{3, 5}));
}

TEST(AttributeWalk, LoadU64OnlyWithinThePayload) {
  Bytes payload(16, 0);
  const uint64_t value = 0x1122334455667788ULL;
  std::memcpy(payload.data() + 8, &value, sizeof(value));
  struct Case {
    size_t size;
    size_t offset;
    std::optional<uint64_t> expected;
  };
  const Case cases[] = {
      {16, 8, value},
      {15, 8, std::nullopt},
      {16, 9, std::nullopt},
      {16, 16, std::nullopt},
      {0, 0, std::nullopt},
      {16, SIZE_MAX, std::nullopt},
      {8, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(load_u64(std::span<const uint8_t>(payload.data(), c.size), c.offset), c.expected)
        << c.size << " " << c.offset;
  }
}

TEST(MessageWalk, EveryMessageOrTheFirstFault) {
  const Bytes one = message(20, Bytes{1, 2, 3, 4});
  const Bytes two = message(21, Bytes{5, 6});
  Bytes unpadded = join({one, two});
  unpadded.resize(unpadded.size() - 2);
  struct Case {
    const char* name;
    Bytes datagram;
    MessageWalk end;
    std::vector<uint16_t> types;
  };
  const Case cases[] = {
      {"empty datagram", {}, MessageWalk::kEnd, {}},
      {"two messages", join({one, two}), MessageWalk::kEnd, {20, 21}},
      {"last without its padding", unpadded, MessageWalk::kEnd, {20, 21}},
      {"header only", message(22, {}), MessageWalk::kEnd, {22}},
      {"partial header after a message", join({one, Bytes(10, 0)}), MessageWalk::kMalformed, {20}},
      {"length past the datagram",
       join({one, message(23, Bytes{1}, 4096)}),
       MessageWalk::kMalformed,
       {20}},
      {"zero length", message(24, Bytes{1, 2, 3, 4}, 0), MessageWalk::kMalformed, {}},
      {"length below the header", message(24, Bytes{1, 2, 3, 4}, 15), MessageWalk::kMalformed, {}},
      {"largest length", message(24, Bytes{1, 2, 3, 4}, UINT32_MAX), MessageWalk::kMalformed, {}},
  };
  for (const Case& c : cases) {
    std::vector<uint16_t> types;
    const MessageWalk end =
        for_each_message(c.datagram, [&types](uint16_t type, std::span<const uint8_t>) {
          types.push_back(type);
          return true;
        });
    EXPECT_EQ(end, c.end) << c.name;
    EXPECT_EQ(types, c.types) << c.name;
  }
}

TEST(MessageWalk, BodiesAndStopping) {
  const Bytes datagram =
      join({message(1, Bytes{9, 8, 7}), message(2, Bytes{6}), message(3, Bytes{5, 4})});
  std::vector<Bytes> bodies;
  const MessageWalk end =
      for_each_message(datagram, [&bodies](uint16_t type, std::span<const uint8_t> body) {
        bodies.emplace_back(body.begin(), body.end());
        return type != 2;
      });
  EXPECT_EQ(end, MessageWalk::kStopped);
  EXPECT_EQ(bodies, (std::vector<Bytes>{{9, 8, 7}, {6}}));
}

}  // namespace
}  // namespace velk::platform::netlink
