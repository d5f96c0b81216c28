#pragma once

// A settings host for the settings screen's tests: the published values are a public field the
// test sets, the stored settings a file of its own, and every operation is recorded. A test
// notification waits until the test answers it.

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/screens/settings/settings_host.h"
#include "platform/settings/settings.h"

namespace velk::app::screens::testing {

class FakeSettingsHost final : public SettingsHost {
 public:
  FakeSettingsHost()
      : folder_(std::filesystem::temp_directory_path() /
                ("velk-settings-" + std::to_string(::getpid()) + "-" + std::to_string(next()++))),
        defaults_(folder_ / "velk.json") {}
  ~FakeSettingsHost() override {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  FakeSettingsHost(const FakeSettingsHost&) = delete;
  FakeSettingsHost& operator=(const FakeSettingsHost&) = delete;

  SettingsState settingsState() const override { return state; }
  platform::Settings& defaults() override { return defaults_; }
  void setStorageLimit(int64_t megabytes) override { limitCalls.push_back(megabytes); }
  void clearLocalData() override { ++clears; }
  void setLocationAutoUpdate(bool on) override { autoUpdateCalls.push_back(on); }
  void checkForLocationDatabaseUpdate() override { ++checks; }
  void sendTestAlert(std::function<void(const services::TestAlertOutcome&)> done) override {
    pendingTests.push_back(std::move(done));
  }

  // Answers the oldest waiting test notification: posted, or not with `cause`.
  void answerTest(bool posted,
                  services::NotificationCause cause = services::NotificationCause::noAnswer,
                  std::string detail = {}) {
    auto done = std::move(pendingTests.front());
    pendingTests.erase(pendingTests.begin());
    done(services::TestAlertOutcome{posted, posted ? services::NotificationCause::answered : cause,
                                    std::move(detail)});
  }

  SettingsState state;
  std::vector<int64_t> limitCalls;
  int clears = 0;
  std::vector<bool> autoUpdateCalls;
  int checks = 0;
  std::vector<std::function<void(const services::TestAlertOutcome&)>> pendingTests;

 private:
  static int& next() {
    static int value = 0;
    return value;
  }
  std::filesystem::path folder_;
  platform::Settings defaults_;
};

}  // namespace velk::app::screens::testing
