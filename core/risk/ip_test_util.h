#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

#include "core/base/ip_address.h"

namespace velk::risk::testing {

// An address the test writes as text; a text that does not parse fails the test.
inline IpAddress ip(std::string_view text) {
  std::optional<IpAddress> address = parse_ip_literal(text);
  EXPECT_TRUE(address.has_value()) << text;
  return address.value_or(IpAddress{});
}

}  // namespace velk::risk::testing
