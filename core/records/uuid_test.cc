#include "core/records/uuid.h"

#include <gtest/gtest.h>

namespace velk::records {
namespace {

constexpr char kInvalidCharacter[] =
    "invalid character: expected an optional prefix of `urn:uuid:` followed by [0-9a-fA-F-], "
    "found ";

TEST(UuidFaultTest, NamesTheFault) {
  const struct {
    std::string input;
    std::string expected;
  } cases[] = {
      {"", "invalid length: expected length 32 for simple format, found 0"},
      {"67e5504410b1426f9247bb680e5fe0c",
       "invalid length: expected length 32 for simple format, found 31"},
      {"67e5504410b1426f9247bb680e5fe0c8a",
       "invalid length: expected length 32 for simple format, found 33"},
      {"67e55044-10b1-426f-9247-bb680e5fe0cz", std::string(kInvalidCharacter) + "`z` at 36"},
      {"g7e55044-10b1-426f-9247-bb680e5fe0c8", std::string(kInvalidCharacter) + "`g` at 1"},
      {"{67e55044-10b1-426f-9247-bb680e5fe0cz}", std::string(kInvalidCharacter) + "`z` at 37"},
      {"urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0cz",
       std::string(kInvalidCharacter) + "`z` at 45"},
      {"67e55044-10b1-426f-9247-bb680e5fe0c\xc3\xa9",
       std::string(kInvalidCharacter) + "`\xc3\xa9` at 36"},
      {"67e55044-10b1-426f-9247bb680e5fe0c8", "invalid group count: expected 5, found 4"},
      {"67e55044-10b1-426f-9247-bb68-0e5fe0c8", "invalid group count: expected 5, found 6"},
      {"{67e5504410b1426f9247bb680e5fe0c8}", "invalid group count: expected 5, found 1"},
      {"67e5504-10b1-426f-9247-bb680e5fe0c8",
       "invalid group length in group 0: expected 8, found 7"},
      {"67e55044-10b1-426f0-9247-bb680e5fe0c8",
       "invalid group length in group 2: expected 4, found 5"},
      {"67e55044-10b1-426f-9247-bb680e5fe0c8a",
       "invalid group length in group 4: expected 12, found 13"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_FALSE(parse_uuid(c.input).has_value());
    EXPECT_EQ(uuid_parse_fault(c.input), c.expected);
  }
}

}  // namespace
}  // namespace velk::records
