// The application's own window in a session without a D-Bus session bus (as a user reached
// through sudo, with no runtime folder of its own, has it): the notification line settles at
// once and says there is no session bus, the test notification names the same cause, and the
// AI settings' key field says that no key can be stored and requests go without one.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QQuickItem>
#include <filesystem>
#include <string>

#include "app/client/testing/fake_core.h"
#include "app/screens/testing/quick_items.h"
#include "app/shell/testing/settings_window_fixture.h"
#include "app/ui/qml_harness.h"
#include "velk/v1/ai.pb.h"

namespace velk::app::screens {
namespace {

namespace fs = std::filesystem;
namespace harness = ui::testing;
using testing::findVisible;
using testing::press;
using testing::turnUntil;

// This process's session has no bus: no address, a runtime folder with no bus in it, and no
// display a bus could be started for. Set before anything reaches for the session bus.
class NoSessionBus : public ::testing::Environment {
 public:
  void SetUp() override {
    char pattern[] = "/tmp/velk-no-bus-runtime-XXXXXX";
    runtime_ = ::mkdtemp(pattern) ? fs::path(pattern) : fs::path();
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    if (!runtime_.empty()) setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
    harness::ensureGuiApplication();
  }
  void TearDown() override {
    std::error_code ignored;
    if (!runtime_.empty()) fs::remove_all(runtime_, ignored);
  }

 private:
  fs::path runtime_;
};

[[maybe_unused]] ::testing::Environment* const kNoBus =
    ::testing::AddGlobalTestEnvironment(new NoSessionBus);

constexpr char kEndpoint[] = "http://127.0.0.1:11434/v1/chat/completions";

// The core's AI status: AI on, the user's own service on loopback.
std::string aiStatusReply() {
  velk::v1::AiReply reply;
  velk::v1::AiConfiguration* configuration = reply.mutable_status()->mutable_configuration();
  configuration->set_enabled(true);
  configuration->set_provider(velk::v1::AI_PROVIDER_BYOS);
  configuration->set_endpoint(kEndpoint);
  configuration->set_model_id("qwen3:14b");
  configuration->set_daily_case_limit(20);
  return reply.SerializeAsString();
}

class NoBusWindowTest : public shell::testing::SettingsWindowFixture {
 protected:
  void SetUp() override {
    SettingsWindowFixture::SetUp();
    fake_.onCall = [](const app::testing::FakeCore::Call& call) {
      app::testing::FakeCore::Reply reply;
      if (call.function == "ai0") reply.output = aiStatusReply();
      return reply;
    };
  }
};

TEST_F(NoBusWindowTest, EveryStateSettlesAndSaysThereIsNoSessionBus) {
  harness::WarningCatcher warnings;
  ASSERT_NO_FATAL_FAILURE(startOnSettings());
  QQuickItem* card = findVisible(settingsScreen(), QStringLiteral("alertsSection"));
  ASSERT_NE(card, nullptr);
  QQuickItem* status = findVisible(card, QStringLiteral("notificationStatus"));
  ASSERT_NE(status, nullptr);
  const QString noBus =
      QString::fromUtf8("这个会话没有 D-Bus 会话总线，无法连接桌面通知服务，只能在窗口内提醒。");
  EXPECT_TRUE(turnUntil([&] { return status->property("text").toString() == noBus; }))
      << status->property("text").toString().toStdString();

  press(findVisible(card, QStringLiteral("testNotificationButton")));
  QQuickItem* result = nullptr;
  ASSERT_TRUE(turnUntil([&] {
    result = findVisible(card, QStringLiteral("testResult"));
    return result && !result->property("text").toString().isEmpty();
  }));
  EXPECT_EQ(result->property("text").toString().toStdString(),
            "未能发送测试提醒：这个会话没有 D-Bus 会话总线，无法连接桌面通知服务。");

  // The AI section, once the core's status is in: the key field says what leaving it blank
  // does here.
  QQuickItem* keyField = nullptr;
  ASSERT_TRUE(turnUntil([&] {
    keyField = findVisible(windowRoot(), QStringLiteral("keyField"));
    return keyField != nullptr;
  }));
  EXPECT_TRUE(turnUntil([&] {
    return keyField->property("placeholder").toString() ==
           QString::fromUtf8("没有 D-Bus 会话总线，无法存储 Key；请求不带 Key 发送");
  })) << keyField->property("placeholder").toString().toStdString();
  EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join('\n').toStdString();
}

}  // namespace
}  // namespace velk::app::screens
