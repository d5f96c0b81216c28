/*
 * Checks that saving and loading an API key both report a failure when the session bus has no
 * Secret Service, and that the key does not end up in a file. The suite starts one private bus,
 * shared through static members, and SetUp skips or fails each test according to how that start
 * went.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "app/ai/ai_api_key_store.h"
#include "app/ai/testing/private_secret_service.h"

namespace velk::app::ai {
namespace {
namespace fs = std::filesystem;

constexpr char kEndpoint[] = "https://api.example.com/v1/chat/completions";

// A session bus on which nothing serves the Secret Service.
class AiApiKeyStoreWithoutServiceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // An early return leaves startError_ empty, so SetUp has to look at missing_ first to skip
    // instead of running without a bus.
    if (!testing::PrivateSecretService::available(false, &missing_)) return;
    startError_ = service_.start(false);
  }
  static void TearDownTestSuite() { service_.stop(); }
  void SetUp() override {
    if (!missing_.empty()) GTEST_SKIP() << missing_ << " is not installed";
    ASSERT_EQ(startError_, "");
  }

  static inline testing::PrivateSecretService service_;
  static inline std::string missing_;
  static inline std::string startError_;
};

TEST_F(AiApiKeyStoreWithoutServiceTest, SavingAndReadingFailWithTheReasonAndNoFileIsWritten) {
  const std::string key = "sk-velk-nowhere-7e21c0d4";
  const auto saved = storeAPIKey(key, kEndpoint);
  ASSERT_TRUE(saved.has_value()) << "a key was saved with no secret store";
  EXPECT_EQ(saved->error, AiTransportError::keychain);
  EXPECT_NE(saved->reason.find("secret store"), std::string::npos) << saved->reason;
  EXPECT_EQ(saved->reason.find(key), std::string::npos);

  // A missing item would come back as an empty optional, so holding the failure alternative is
  // what tells an absent store from an absent key.
  const AiKeyLoadResult read = loadAPIKey(kEndpoint);
  ASSERT_TRUE(std::holds_alternative<AiKeyStoreFailure>(read))
      << "no secret store must not read as no key";
  EXPECT_EQ(std::get<AiKeyStoreFailure>(read).error, AiTransportError::keychain);

  // Nothing fell back to a file: no byte of the key anywhere under the home.
  for (const auto& entry : fs::recursive_directory_iterator(service_.home())) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    // The whole file is read as raw bytes, so the key is found at any offset, in binary files too.
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes.find(key), std::string::npos) << entry.path();
  }
}

}  // namespace
}  // namespace velk::app::ai
