#include "app/shell/velk_app.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QQuickWindow>
#include <filesystem>
#include <thread>

#include "app/client/testing/fake_core.h"
#include "app/ui/qml_harness.h"
#include "app/viewmodel/dashboard_values.h"
#include "app/viewmodel/dashboard_view_model.h"
#include "platform/settings/settings.h"

namespace velk::app::shell {
namespace {

namespace fs = std::filesystem;

fs::path makeTempFolder() {
  std::string pattern = (fs::temp_directory_path() / "velk-shell-XXXXXX").string();
  const char* made = ::mkdtemp(pattern.data());
  return made != nullptr ? fs::path(made) : fs::path();
}

// Turns the event loop until `done` holds; the deadline only turns a hang into a failure.
template <class Condition>
bool pumpUntil(Condition done) {
  QDeadlineTimer deadline(20'000);
  while (!done() && !deadline.hasExpired()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  }
  return done();
}

// Opening the store reads everything kept from earlier runs and may take long: the window is
// shown before it, the opening runs on the core client's worker and not on the window's
// thread, and the window is filled with the dashboard once the answer is back, also when the
// core refused to open.
TEST(VelkAppTest, ShowsTheWindowAtOnceAndFillsItOnceTheStoreIsOpenedOffTheMainThread) {
  struct Case {
    const char* name;
    bool refused;
  };
  ui::testing::ensureGuiApplication();
  for (const Case& c : {Case{"opens", false}, Case{"refused", true}}) {
    SCOPED_TRACE(c.name);
    const fs::path home = makeTempFolder();
    ASSERT_FALSE(home.empty());
    {
      // No download of the location databases from a test.
      platform::Settings settings(home / "settings.json");
      settings.set(viewmodel::kLocationAutoUpdateKey, false);
    }
    testing::FakeCore fake;
    fake.createFails = c.refused;
    fake.createError = "store.unsupported_version: schema 9 is newer";
    {
      VelkApp::Options options;
      options.settingsFile = home / "settings.json";
      options.coreFunctions = &fake.functions();
      options.dataHome = [home] { return std::optional<fs::path>(home); };
      VelkApp app(options);
      ASSERT_TRUE(app.start());

      auto* window = qobject_cast<QQuickWindow*>(app.window());
      ASSERT_NE(window, nullptr);
      EXPECT_TRUE(window->isVisible());
      // The answer comes through the event loop, which has not turned yet: nothing to show.
      EXPECT_EQ(app.dashboard(), nullptr);
      EXPECT_EQ(window->findChild<QObject*>(QStringLiteral("dashboard")), nullptr);

      ASSERT_TRUE(pumpUntil([&] {
        return app.dashboard() != nullptr &&
               window->findChild<QObject*>(QStringLiteral("dashboard")) != nullptr;
      }));
      const std::vector<std::thread::id> threads = fake.createdOnThreads();
      ASSERT_EQ(threads.size(), 1u);
      EXPECT_NE(threads.front(), std::this_thread::get_id());
      EXPECT_EQ(app.dashboard()->hasCore(), !c.refused);
      EXPECT_EQ(app.dashboard()->coreInitializationError().has_value(), c.refused);
      // The AI sections of the screens reach the AI coordinator through the frame.
      EXPECT_NE(window->findChild<QObject*>(QStringLiteral("dashboard"))
                    ->property("aiController")
                    .value<QObject*>(),
                nullptr);
      if (!c.refused) {
        // The window's start-up task asks the opened core for the first snapshot.
        EXPECT_TRUE(pumpUntil([&] { return fake.count("snapshot") >= 1; }));
      }
    }
    std::error_code ec;
    fs::remove_all(home, ec);
  }
}

}  // namespace
}  // namespace velk::app::shell
