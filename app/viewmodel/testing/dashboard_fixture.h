/*
 * Gives tests a base class whose make() composes a model over fakes held as members, and small
 * builders for the values they feed in. A test sets the members first, calls make(), then drives
 * the model through the fakes and `main_` and reads the announced changes from `changes_`.
 */
#pragma once

// The dashboard state made as the application makes it, over fakes answering on the test's own
// pump, with a count of the changes it announced; shared by the dashboard state's tests.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "app/model/localization.h"
#include "app/viewmodel/dashboard_composition.h"
#include "app/viewmodel/dashboard_view_model.h"
#include "app/viewmodel/testing/fakes.h"
#include "platform/exec/manual_executor.h"

namespace velk::app::viewmodel::testing {

inline BlockedProgram blocked(std::string path) {
  BlockedProgram program;
  program.executablePath = std::move(path);
  return program;
}

inline NetworkFlow flowTo(std::string address, int64_t port) {
  NetworkFlow flow;
  flow.application.name = "curl";
  flow.destination.ipAddress = std::move(address);
  flow.destination.port = port;
  return flow;
}

inline ClientError coreError(std::string code) {
  return VelkCoreClientError::operation(CoreFailure{std::move(code), "detail"});
}

class DashboardViewModelTest : public ::testing::Test {
 protected:
  // Set before each test, so that compared texts do not depend on a language an earlier test left
  // behind.
  void SetUp() override { setCurrentLanguage(UILanguage::kEnglish); }

  std::shared_ptr<DashboardViewModel> make(bool withCore = true,
                                           std::optional<std::string> initError = {}) {
    DashboardViewModel::Dependencies deps;
    deps.main = &main_;
    deps.defaults = &settings_.settings();
    deps.provider = provider_;
    if (withCore) deps.core = core_;
    deps.coreInitializationError = std::move(initError);
    deps.inventory = inventory_;
    // Reads the member at each call, so a test can change `installed_` after make().
    deps.installedInApplications = [this] { return installed_; };
    // Read once here, so a test that wants its own executor must set it before make().
    deps.summaryWork = summaryWork_;
    auto model = viewmodel::composeDashboard(std::move(deps));
    // Attached after composition, so changes made while composing are not counted. It captures the
    // fixture, which must outlive calls to the observer.
    model->setObserver([this](DashboardProperty property) { ++changes_[property]; });
    return model;
  }

  int totalChanges() const {
    int total = 0;
    for (const auto& [property, count] : changes_) total += count;
    return total;
  }

  // Must stay declared before `main_`, which is built from it; destruction runs in reverse, so the
  // clock goes after the executor.
  platform::FakeClock clock_;
  platform::ManualExecutor main_{clock_};
  TempSettings settings_;
  std::shared_ptr<FakeCore> core_ = std::make_shared<FakeCore>();
  std::shared_ptr<FakeProvider> provider_ = std::make_shared<FakeProvider>();
  std::shared_ptr<FakeInventory> inventory_ = std::make_shared<FakeInventory>();
  bool installed_ = false;
  platform::Executor* summaryWork_ = nullptr;
  std::map<DashboardProperty, int> changes_;
};

}  // namespace velk::app::viewmodel::testing
