#pragma once

// One run of the application's own window in a folder of its own, over a fake core behind the
// client's C functions, with Chinese stored as the language beforehand: what the window tests
// of the settings share, whatever session bus their process has.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QQuickItem>
#include <QQuickWindow>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "app/client/testing/fake_core.h"
#include "app/model/localization.h"
#include "app/screens/settings/settings_presenter.h"
#include "app/screens/testing/quick_items.h"
#include "app/shell/velk_app.h"
#include "app/viewmodel/dashboard_values.h"
#include "app/viewmodel/dashboard_view_model.h"
#include "platform/settings/settings.h"

namespace velk::app::shell::testing {

class SettingsWindowFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    screens::SettingsPresenter::setPreferredLanguagesForTesting(
        [] { return std::vector<std::string>{"zh-Hans"}; });
    char pattern[] = "/tmp/velk-settings-window-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    home_ = pattern;
    platform::Settings settings(home_ / "settings.json");
    // No download of the location databases from a test.
    settings.set(viewmodel::kLocationAutoUpdateKey, false);
    settings.set(std::string(kAppLanguageDefaultsKey), std::string("zh-Hans"));
  }
  void TearDown() override {
    app_.reset();
    screens::SettingsPresenter::setPreferredLanguagesForTesting({});
    std::error_code ignored;
    std::filesystem::remove_all(home_, ignored);
  }

  // Starts the application and shows the settings once the dashboard is there.
  void startOnSettings() {
    VelkApp::Options options;
    options.settingsFile = home_ / "settings.json";
    options.coreFunctions = &fake_.functions();
    options.dataHome = [home = home_] { return std::optional<std::filesystem::path>(home); };
    app_ = std::make_unique<VelkApp>(options);
    ASSERT_TRUE(app_->start());
    ASSERT_TRUE(screens::testing::turnUntil([&] {
      return app_->dashboard() != nullptr &&
             app_->window()->findChild<QObject*>(QStringLiteral("dashboard")) != nullptr;
    }));
    ASSERT_TRUE(openSettings());
  }
  bool openSettings() {
    if (!app_->dashboard()) return false;
    app_->dashboard()->setSelectedSection(ui::DashboardSection::kSettings);
    return screens::testing::turnUntil([&] { return settingsScreen() != nullptr; });
  }
  QQuickItem* windowRoot() const {
    auto* window = qobject_cast<QQuickWindow*>(app_->window());
    return window ? window->contentItem() : nullptr;
  }
  QQuickItem* settingsScreen() const {
    return screens::testing::findVisible(windowRoot(), QStringLiteral("settingsScreen"));
  }

  std::filesystem::path home_;
  app::testing::FakeCore fake_;
  std::unique_ptr<VelkApp> app_;
};

}  // namespace velk::app::shell::testing
