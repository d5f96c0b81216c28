#include "app/model/uuid.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

namespace velk::app {
namespace {

TEST(Uuid, ParsesOnlyTheHyphenatedForm) {
  struct Case {
    const char* text;
    bool valid;
  };
  const Case cases[] = {
      {"123e4567-e89b-12d3-a456-426614174000", true},
      {"123E4567-E89B-12D3-A456-426614174000", true},
      {"123e4567e89b12d3a456426614174000", false},  // no hyphens
      {"{123e4567-e89b-12d3-a456-426614174000}", false},
      {"123e4567-e89b-12d3-a456-42661417400", false},
      {"123e4567-e89b-12d3-a456-4266141740000", false},
      {"123e4567-e89b-12d3-a456_426614174000", false},
      {"123e4567-e89b-12d3-a456-42661417400g", false},
      {"not-a-uuid", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parseUuid(c.text).has_value(), c.valid);
  }
}

TEST(Uuid, CanonicalTextIsUpperCase) {
  const auto uuid = parseUuid("123e4567-e89b-12d3-a456-426614174000");
  ASSERT_TRUE(uuid);
  EXPECT_EQ(uuidString(*uuid), "123E4567-E89B-12D3-A456-426614174000");
  EXPECT_EQ(parseUuid(uuidString(*uuid)), uuid);
}

// The form every random id must have: version 4, the RFC 4122 variant (bits 10xx), and the
// canonical upper-case text that reads back to the same bytes.
void expectVersion4(const Uuid& uuid) {
  EXPECT_EQ(uuid.bytes[6] >> 4, 4);
  EXPECT_EQ(uuid.bytes[8] >> 6, 2);
  const std::string text = uuidString(uuid);
  ASSERT_EQ(text.size(), 36u);
  for (size_t i = 0; i < text.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      EXPECT_EQ(text[i], '-') << text;
    } else {
      EXPECT_TRUE((text[i] >= '0' && text[i] <= '9') || (text[i] >= 'A' && text[i] <= 'F')) << text;
    }
  }
  EXPECT_EQ(parseUuid(text), uuid);
}

TEST(Uuid, RandomOnesAreVersion4AndDistinct) {
  // Many more than one fill of the generator's buffer, so ids across refills are compared too.
  constexpr int kCount = 20'000;
  std::unordered_set<Uuid> seen;
  std::array<int, 16> highNibbles{};  // of the first byte: random bits must reach every value
  for (int i = 0; i < kCount; ++i) {
    const Uuid uuid = randomUuid();
    if (i < 200) expectVersion4(uuid);
    EXPECT_EQ(uuid.bytes[6] >> 4, 4);
    EXPECT_EQ(uuid.bytes[8] >> 6, 2);
    ++highNibbles[uuid.bytes[0] >> 4];
    EXPECT_TRUE(seen.insert(uuid).second) << uuidString(uuid);
  }
  for (const int n : highNibbles) EXPECT_GT(n, kCount / 16 / 2);
}

TEST(Uuid, ThreadsMakeDistinctIds) {
  constexpr int kThreads = 8;
  constexpr int kEach = 3'000;
  std::vector<std::vector<Uuid>> made(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&made, t] {
      for (int i = 0; i < kEach; ++i) made[t].push_back(randomUuid());
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::unordered_set<Uuid> seen;
  for (const auto& ids : made) {
    for (const Uuid& uuid : ids) {
      EXPECT_EQ(uuid.bytes[6] >> 4, 4);
      EXPECT_EQ(uuid.bytes[8] >> 6, 2);
      EXPECT_TRUE(seen.insert(uuid).second) << uuidString(uuid);
    }
  }
}

TEST(Uuid, ForkedChildDoesNotRepeatTheParentsIds) {
  // The parent has bytes for further ids waiting when it forks; a child handing out the same
  // bytes would give its ids to the parent's next observations too.
  (void)randomUuid();
  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  constexpr int kIds = 8;
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(pipeEnds[0]);
    for (int i = 0; i < kIds; ++i) {
      const Uuid uuid = randomUuid();
      if (write(pipeEnds[1], uuid.bytes.data(), uuid.bytes.size()) != 16) _exit(1);
    }
    _exit(0);
  }
  close(pipeEnds[1]);
  std::vector<Uuid> childIds;
  Uuid uuid;
  while (read(pipeEnds[0], uuid.bytes.data(), uuid.bytes.size()) == 16) childIds.push_back(uuid);
  close(pipeEnds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_EQ(childIds.size(), static_cast<size_t>(kIds));

  std::unordered_set<Uuid> parentIds;
  for (int i = 0; i < kIds; ++i) parentIds.insert(randomUuid());
  for (const Uuid& id : childIds) {
    expectVersion4(id);
    EXPECT_FALSE(parentIds.contains(id)) << uuidString(id);
  }
}

}  // namespace
}  // namespace velk::app
