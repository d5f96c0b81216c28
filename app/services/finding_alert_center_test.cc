/*
 * Checks how findings become alerts, first against an in-process center that answers at once, then
 * against real D-Bus calls on a private bus. The usual path is a snapshot into
 * newOrEscalatedFindings, its result into postAlerts, and from there through a NotificationCenter
 * to a service object the test controls. The D-Bus tests run service and caller in one process on
 * separate connections, so nothing arrives unless the test pumps the event loop. The alert center
 * remembers the last snapshot, which makes the order of calls within a test matter.
 */
#include "app/services/finding_alert_center.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QProcess>
#include <QVariantMap>
#include <filesystem>

#include "app/model/test_language.h"
#include "app/services/freedesktop_notification_center.h"
#include "app/services/testing/fake_notifications.h"
#include "platform/log/capturing_log_sink.h"

namespace velk::app::services {
namespace {

// Each text derives from the id, so a test can tell which finding a notification came from. The
// angle brackets in the summary are there to show whether the body gets escaped on its way to the
// service.
SecurityFinding finding(const std::string& id, RiskLevel level) {
  SecurityFinding f;
  f.id = id;
  f.severity = level;
  f.title = "Title " + id;
  f.summary = "Summary <" + id + ">";
  f.ruleID = "rule." + id;
  f.application.name = "Program";
  return f;
}

// Keeps the order of the findings, so comparing the result also checks the order in which they are
// reported.
std::vector<std::string> ids(const std::vector<SecurityFinding>& findings) {
  std::vector<std::string> out;
  for (const auto& f : findings) out.push_back(f.id);
  return out;
}

// A notification service that answers at once, for the decisions of the alert center.
class ImmediateCenter final : public NotificationCenter {
 public:
  void requestAuthorization(Done done) override {
    // Counted before the answer, so a refused request counts as well.
    ++permission_requests;
    done(permission_error);
  }
  // Answers inside the call, as the other methods do, so tests using this class can check results
  // on the next line without an event loop.
  void authorization(std::function<void(NotificationAuthorization)> done) override { done(state); }
  void add(const NotificationRequest& request, Done done) override {
    added.push_back(request);
    done(std::nullopt);
  }
  void setOpenHandler(std::function<void(const std::string&)> h) override { open = std::move(h); }

  int permission_requests = 0;
  std::optional<PlatformError> permission_error;
  NotificationAuthorization state{true, true};
  std::vector<NotificationRequest> added;
  std::function<void(const std::string&)> open;
};

// Gives each test an empty settings file and captures the log. The process id in the file name
// keeps test processes running side by side from sharing one file.
class AlertCenterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = std::filesystem::temp_directory_path() /
            ("velk-alerts-" + std::to_string(::getpid()) + ".ini");
    // A file left by an earlier process with the same id would otherwise supply stored settings.
    std::filesystem::remove(file_);
    settings_ = std::make_unique<platform::Settings>(file_);
    platform::set_log_sink(log_);
  }
  void TearDown() override {
    platform::set_log_sink(nullptr);
    std::filesystem::remove(file_);
  }
  std::filesystem::path file_;
  std::unique_ptr<platform::Settings> settings_;
  std::shared_ptr<platform::CapturingLogSink> log_ = std::make_shared<platform::CapturingLogSink>();
};

// Each snapshot is compared with the one just before it, not with all that was ever seen. The
// first one only sets the baseline, so five findings at mixed levels report nothing, and adding f
// as the sixth reports f alone.
TEST_F(AlertCenterTest, NewAndEscalatedFindings) {
  ImmediateCenter center;
  FindingAlertCenter alerts(center, *settings_);
  using R = RiskLevel;
  std::vector<SecurityFinding> five = {finding("a", R::kLow), finding("b", R::kMedium),
                                       finding("c", R::kHigh), finding("d", R::kHigh),
                                       finding("e", R::kCritical)};
  EXPECT_TRUE(alerts.newOrEscalatedFindings(five).empty()) << "the first snapshot is silent";
  EXPECT_TRUE(alerts.newOrEscalatedFindings(five).empty());
  auto six = five;
  six.push_back(finding("f", R::kHigh));
  EXPECT_EQ(ids(alerts.newOrEscalatedFindings(six)), std::vector<std::string>{"f"});

  // The rows run in order on the same alert center, so each one's expected result depends on the
  // row above it; inserting or moving a row changes what the next should report. The empty row is
  // a baseline too: x and y after it are reported, unlike findings in the very first snapshot. In
  // the last two rows x is kept as high, so medium counts as a fall; had the first entry, low,
  // been kept, medium would have been reported as a rise.
  struct Step {
    std::vector<SecurityFinding> snapshot;
    std::vector<std::string> alerted;
  } steps[] = {
      {{finding("m", R::kMedium)}, {"m"}},  // after six findings, m is new
      {{finding("m", R::kHigh)}, {"m"}},    // risen
      {{finding("m", R::kMedium)}, {}},     // fallen
      {{finding("m", R::kHigh)}, {"m"}},    // risen again against the lower level
      {{}, {}},
      {{finding("x", R::kLow), finding("y", R::kLow)}, {"x", "y"}},  // after an empty snapshot
      // A repeated id keeps its highest severity.
      {{finding("x", R::kLow), finding("x", R::kHigh)}, {"x"}},
      {{finding("x", R::kMedium)}, {}},
  };
  for (const auto& step : steps) {
    EXPECT_EQ(ids(alerts.newOrEscalatedFindings(step.snapshot)), step.alerted);
  }
}

// The stored level is a lower bound that includes itself: "low" lets low through and "high" lets
// high through, while "critical" holds high back. The unknown word "urgent" acts as a bound at
// medium, since medium is posted and low is not.
TEST_F(AlertCenterTest, MinimumLevelDecidesWhatIsPosted) {
  struct Case {
    std::optional<std::string> stored;
    RiskLevel finding;
    bool posted;
  } cases[] = {{std::nullopt, RiskLevel::kHigh, true}, {std::nullopt, RiskLevel::kLow, false},
               {"low", RiskLevel::kLow, true},         {"critical", RiskLevel::kHigh, false},
               {"urgent", RiskLevel::kMedium, true},   {"urgent", RiskLevel::kLow, false},
               {"high", RiskLevel::kHigh, true}};
  for (const auto& c : cases) {
    if (c.stored) {
      settings_->set(std::string(kAlertMinimumLevelDefaultsKey), *c.stored);
    } else {
      // The settings object is shared by all rows, so an unset case must clear whatever an earlier
      // row stored.
      settings_->remove(std::string(kAlertMinimumLevelDefaultsKey));
    }
    ImmediateCenter center;
    FindingAlertCenter alerts(center, *settings_);
    // Handed over directly, without newOrEscalatedFindings, so the silent first snapshot plays no
    // part in the result.
    alerts.postAlerts({finding("f", c.finding)});
    EXPECT_EQ(center.added.size(), c.posted ? 1u : 0u) << c.stored.value_or("unset");
    // Permission is asked for only once something is going to be posted; a finding below the level
    // causes no request.
    EXPECT_EQ(center.permission_requests, c.posted ? 1 : 0);
  }
}

// The subtitle is the application's name until the finding has a subject, which then takes its
// place. High risk asks for a sound and low risk does not. The thread identifier is the rule's id,
// while the finding's id serves both as the request's identifier and as what a click opens.
TEST_F(AlertCenterTest, RequestTexts) {
  ScopedLanguage english(UILanguage::kEnglish);
  auto f = finding("id-1", RiskLevel::kHigh);
  auto r = FindingAlertCenter::notificationRequest(f);
  EXPECT_EQ(r.title, "\U0001F534 High risk: Title id-1");
  EXPECT_EQ(r.subtitle, "Program");
  EXPECT_EQ(r.identifier, "id-1");
  EXPECT_EQ(r.findingID, "id-1");
  EXPECT_EQ(r.threadIdentifier, "rule.id-1");
  EXPECT_TRUE(r.sound);
  f.subject = "host.example";
  f.severity = RiskLevel::kLow;
  r = FindingAlertCenter::notificationRequest(f);
  EXPECT_EQ(r.subtitle, "host.example");
  EXPECT_FALSE(r.sound);
  // Takes over from the English scope above for the rest of the test, so the same finding yields a
  // Chinese label while its own title stays as it was.
  ScopedLanguage chinese(UILanguage::kSimplifiedChinese);
  f.severity = RiskLevel::kCritical;
  EXPECT_EQ(FindingAlertCenter::notificationRequest(f).title, "\U0001F7E3 严重风险：Title id-1");
}

// The failed request made by the test notification uses up the one request: the alert posted
// afterwards asks no second time, yet is still handed to the center. The single added entry is
// therefore that alert, as the test notification ended before posting.
TEST_F(AlertCenterTest, PermissionIsAskedOnceAndFailuresAreLogged) {
  ImmediateCenter center;
  center.permission_error = PlatformError{"dom", 3, "no"};
  FindingAlertCenter alerts(center, *settings_);
  // Starts as true so that the check below also fails if the callback never runs.
  bool result = true;
  alerts.sendTestAlert([&](const TestAlertOutcome& outcome) { result = outcome.posted; });
  EXPECT_FALSE(result) << "a failed request ends the test";
  alerts.postAlerts({finding("f", RiskLevel::kHigh)});
  EXPECT_EQ(center.permission_requests, 1);
  EXPECT_EQ(center.added.size(), 1u);
  auto records = log_->records();
  ASSERT_FALSE(records.empty());
  // The format is compared before its arguments are filled in, which also pins down which of them
  // are marked public and which private.
  EXPECT_EQ(records[0].format,
            "Test notification authorization failed: %{public}s#%{public}ld %{private}s");
  EXPECT_EQ(records[0].category, "Alerts");
}

using testing::FakeNotifications;

// Starts a dbus-daemon for each test, so the desktop's real notification service is neither needed
// nor disturbed. Only client_ is connected at the start; a test that wants a service calls
// startService() or registers its own object.
class DesktopNotificationsTest : public AlertCenterTest {
 protected:
  static void SetUpTestSuite() {
    // Qt allows one application object per process and keeps references to argc and argv, hence
    // the statics, which outlive this function.
    if (!QCoreApplication::instance()) {
      static int argc = 1;
      static char name[] = "velk-alerts-test";
      static char* argv[] = {name, nullptr};
      new QCoreApplication(argc, argv);
    }
  }

  void SetUp() override {
    AlertCenterTest::SetUp();
    // The daemon stays in the foreground so that QProcess can end it, and prints its address on
    // standard output, where the first line read below picks it up.
    daemon_.start("dbus-daemon", {"--session", "--nofork", "--nopidfile", "--print-address=1"});
    // Skipping here leaves out the test body, but TearDown still runs and so must cope with a
    // daemon that never started and connections that were never made.
    if (!daemon_.waitForStarted(5000)) GTEST_SKIP() << "dbus-daemon is not installed";
    ASSERT_TRUE(daemon_.waitForReadyRead(10000));
    address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
    // Qt keeps connections by name for the whole process, so the counter gives each test its own,
    // such as "velk-test-1-client" and then "velk-test-2-client".
    name_ = QString("velk-test-%1").arg(++counter_);
    client_ = std::make_unique<QDBusConnection>(
        QDBusConnection::connectToBus(address_, name_ + "-client"));
    ASSERT_TRUE(client_->isConnected());
  }

  void startService() {
    service_ = std::make_unique<QDBusConnection>(
        QDBusConnection::connectToBus(address_, name_ + "-service"));
    // The object is registered before the service name, so that whoever sees the name can already
    // reach the object. Its signals are exported too, or the clicks emitted by the tests would
    // never leave this process's object.
    ASSERT_TRUE(service_->registerObject(
        "/org/freedesktop/Notifications", &fake_,
        QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals));
    ASSERT_TRUE(service_->registerService("org.freedesktop.Notifications"));
  }

  void TearDown() override {
    // The handles and named connections go before the daemon is killed, so that no connection is
    // left open to a bus that has gone.
    client_.reset();
    service_.reset();
    QDBusConnection::disconnectFromBus(name_ + "-client");
    QDBusConnection::disconnectFromBus(name_ + "-service");
    if (daemon_.state() != QProcess::NotRunning) {
      daemon_.kill();
      daemon_.waitForFinished(5000);
    }
    AlertCenterTest::TearDown();
  }

  // Runs the event loop until `done` holds or five seconds pass.
  template <class F>
  bool pumpUntil(F done) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 5000) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    // Asked once more, so a condition that came true during the last round of events still counts.
    return done();
  }
  // Used ahead of checks that something did not happen: it gives an unwanted message time to
  // arrive, where pumpUntil would have nothing to wait for.
  void pumpFor(int ms) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }

  static inline int counter_ = 0;
  QProcess daemon_;
  QString address_, name_;
  std::unique_ptr<QDBusConnection> client_, service_;
  FakeNotifications fake_;
};

// Runs the whole way over the bus: snapshots lead to Notify calls received by fake_, and signals
// emitted by fake_ come back as opened findings. One snapshot is changed step by step, and the
// indexes into fake_.posted follow that order: 0 is c, 1 is b, and 2 is c again.
TEST_F(DesktopNotificationsTest, PostsOnlyNewOrRisenFindingsAndOpensThem) {
  ScopedLanguage english(UILanguage::kEnglish);
  startService();
  FreedesktopNotificationCenter center(*client_);
  FindingAlertCenter alerts(center, *settings_);
  std::vector<NotificationAuthorization> reported;
  std::vector<std::string> opened;
  alerts.onAuthorizationChange = [&](NotificationAuthorization a) { reported.push_back(a); };
  alerts.onOpen = [&](const std::string& id) { opened.push_back(id); };
  auto raise = [&](const std::vector<SecurityFinding>& snapshot) {
    alerts.postAlerts(alerts.newOrEscalatedFindings(snapshot));
  };

  std::vector<SecurityFinding> snapshot = {finding("a", RiskLevel::kHigh),
                                           finding("b", RiskLevel::kMedium)};
  raise(snapshot);
  // The first call sets the baseline and the second changes nothing, so even the high finding a
  // must stay unposted.
  raise(snapshot);
  pumpFor(100);
  EXPECT_TRUE(fake_.posted.empty());

  snapshot.push_back(finding("c", RiskLevel::kHigh));
  raise(snapshot);
  ASSERT_TRUE(pumpUntil([&] { return fake_.posted.size() == 1; }));
  EXPECT_EQ(fake_.posted[0].summary, "\U0001F534 High risk: Title c");
  // The subtitle becomes the body's first line, and the brackets of "<c>" arrive escaped, so a
  // server that reads markup still shows them as text.
  EXPECT_EQ(fake_.posted[0].body, "Program\nSummary &lt;c&gt;");
  EXPECT_EQ(fake_.posted[0].hints.value("sound-name").toString(), "message-new-instant");
  // Zero, because no earlier notification is known under this identifier.
  EXPECT_EQ(fake_.posted[0].replaces, 0u);
  ASSERT_FALSE(reported.empty());
  EXPECT_EQ(reported.back(), (NotificationAuthorization{true, true}));

  raise(snapshot);                          // the same findings again: nothing
  snapshot[1].severity = RiskLevel::kHigh;  // b rises
  raise(snapshot);
  ASSERT_TRUE(pumpUntil([&] { return fake_.posted.size() == 2; }));
  // Reaching two posts does not rule out a third on its way, so the loop runs on before the count
  // is checked again.
  pumpFor(50);
  ASSERT_EQ(fake_.posted.size(), 2u);
  EXPECT_EQ(fake_.posted[1].summary, "\U0001F534 High risk: Title b");

  snapshot[2].severity = RiskLevel::kMedium;  // c falls, then rises: notified again in place
  raise(snapshot);
  snapshot[2].severity = RiskLevel::kCritical;
  raise(snapshot);
  ASSERT_TRUE(pumpUntil([&] { return fake_.posted.size() == 3; }));
  // The center remembered the id the server gave c the first time and passes it back, as both
  // requests carry the same identifier.
  EXPECT_EQ(fake_.posted[2].replaces, fake_.posted[0].id);

  // A click opens the finding; a click on the test notification opens nothing.
  emit fake_.ActionInvoked(fake_.posted[1].id, "default");
  // The click travels from the service over the bus to onActionInvoked, so it has to be waited
  // for. Post 1 was b, hence the expected id.
  ASSERT_TRUE(pumpUntil([&] { return !opened.empty(); }));
  EXPECT_EQ(opened, std::vector<std::string>{"b"});
  std::optional<bool> test_posted;
  alerts.sendTestAlert([&](const TestAlertOutcome& outcome) { test_posted = outcome.posted; });
  ASSERT_TRUE(pumpUntil([&] { return test_posted.has_value(); }));
  EXPECT_TRUE(*test_posted);
  EXPECT_EQ(fake_.posted.back().summary, "Velk test notification");
  emit fake_.ActionInvoked(fake_.posted.back().id, "default");
  pumpFor(100);
  // Still one, the click on b from before: waiting first makes sure a wrongly opened finding would
  // have been seen.
  EXPECT_EQ(opened.size(), 1u);
}

// startService() is not called, so the bus itself answers the calls with an error.
TEST_F(DesktopNotificationsTest, NothingPostedWithoutAService) {
  // The journal names the cause the settings screen shows (nothing serves notifications on
  // the bus), once when it is found and with each batch it keeps back, counting one alert or
  // several as English reads them.
  const struct {
    // One finding and two findings select different format strings, not just a different number,
    // so both the raw format and the finished message are compared.
    std::vector<SecurityFinding> findings;
    const char* format;
    const char* message;
  } cases[] = {
      {{finding("a", RiskLevel::kHigh)},
       "Notifications are not shown (%{public}s); %ld alert shown in the app only",
       "Notifications are not shown (no notification service runs on the session bus); 1 alert "
       "shown in the app only"},
      {{finding("a", RiskLevel::kHigh), finding("b", RiskLevel::kCritical)},
       "Notifications are not shown (%{public}s); %ld alerts shown in the app only",
       "Notifications are not shown (no notification service runs on the session bus); 2 alerts "
       "shown in the app only"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    // The captured log is shared by the cases, and the counts below expect only this case's
    // records. The new center and alert center likewise make the cause count as newly found again.
    log_->clear();
    FreedesktopNotificationCenter center(*client_);
    FindingAlertCenter alerts(center, *settings_);
    std::vector<NotificationAuthorization> reported;
    alerts.onAuthorizationChange = [&](NotificationAuthorization a) { reported.push_back(a); };
    // Uses up the silent first snapshot, so that all findings of the case then count as new.
    alerts.newOrEscalatedFindings({});
    alerts.postAlerts(alerts.newOrEscalatedFindings(c.findings));
    ASSERT_TRUE(pumpUntil([&] { return !reported.empty(); }));
    EXPECT_FALSE(reported.back().allowed);
    EXPECT_FALSE(reported.back().deliverable);
    EXPECT_EQ(reported.back().cause, NotificationCause::noService);
    pumpFor(50);
    auto records = log_->records();
    // The first record is the state being found, the second the batch that was kept back. The
    // short wait before it would let a surplus record show up.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].message.full,
              "Desktop notifications are not shown: no notification service runs on the session "
              "bus");
    EXPECT_EQ(records[1].format, c.format);
    EXPECT_EQ(records[1].message.full, c.message);
    EXPECT_EQ(records[1].level, platform::LogLevel::kError);
    // The test says the same cause, and the lasting state is not logged again.
    std::optional<TestAlertOutcome> test;
    alerts.sendTestAlert([&](const TestAlertOutcome& outcome) { test = outcome; });
    ASSERT_TRUE(pumpUntil([&] { return test.has_value(); }));
    EXPECT_FALSE(test->posted);
    EXPECT_EQ(test->cause, NotificationCause::noService);
    EXPECT_EQ(log_->records().size(), 2u);
  }
}

// A notification service that takes the call and never answers it.
class SilentNotifications : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
 public slots:
  QString GetServerInformation(QString&, QString&, QString&) {
    // A delayed reply tells Qt not to send the returned value, and as none is sent later the
    // caller is left waiting.
    setDelayedReply(true);
    return {};
  }
  // The parameters have to match the arguments FreedesktopNotificationCenter::add sends. With
  // other types Qt would find no slot and answer with an error, which is not silence.
  uint Notify(const QString&, uint, const QString&, const QString&, const QString&,
              const QStringList&, const QVariantMap&, int) {
    setDelayedReply(true);
    return 0;
  }
};

// Without a session bus (Qt then finishes no call at all), and with a service that never
// answers, the state still settles, at once or after the call's time, with its cause; the
// test notification says that cause; the lasting state is logged once.
TEST_F(DesktopNotificationsTest, EveryStateSettlesWithItsCause) {
  SilentNotifications silent;
  // Here client_ plays the service, so the calls come from a further connection and really cross
  // the bus.
  ASSERT_TRUE(client_->registerObject("/org/freedesktop/Notifications", &silent,
                                      QDBusConnection::ExportAllSlots));
  ASSERT_TRUE(client_->registerService("org.freedesktop.Notifications"));
  std::unique_ptr<QDBusConnection> silentClient =
      std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address_, name_ + "-silent"));
  // Connecting to a socket that does not exist yields a connection object that reports itself as
  // not connected, which stands for a session without a bus.
  QDBusConnection noBus = QDBusConnection::connectToBus(
      QStringLiteral("unix:path=/nonexistent/velk-bus"), name_ + "-nobus");
  ASSERT_FALSE(noBus.isConnected());
  const struct {
    const char* name;
    QDBusConnection bus;
    NotificationCause cause;
    const char* logged;
  } cases[] = {
      {"no session bus", noBus, NotificationCause::noSessionBus,
       "Desktop notifications are not shown: this session has no D-Bus session bus"},
      {"a service that never answers", *silentClient, NotificationCause::noAnswer,
       "Desktop notifications are not shown: the desktop's notification service didn't answer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log_->clear();
    // The short time-out keeps the wait within pumpUntil's five seconds: the call ends after about
    // 200 ms, or at the latest by the center's own timer at 200 + 1000 = 1200 ms. The default of
    // 5000 ms would outlast the wait.
    FreedesktopNotificationCenter center(c.bus, nullptr, 200);
    FindingAlertCenter alerts(center, *settings_);
    std::vector<NotificationAuthorization> reported;
    alerts.onAuthorizationChange = [&](NotificationAuthorization a) { reported.push_back(a); };
    alerts.refreshAuthorization();
    ASSERT_TRUE(pumpUntil([&] { return !reported.empty(); })) << "the state never settled";
    EXPECT_FALSE(reported.back().deliverable);
    EXPECT_EQ(reported.back().cause, c.cause);
    std::optional<TestAlertOutcome> test;
    alerts.sendTestAlert([&](const TestAlertOutcome& outcome) { test = outcome; });
    ASSERT_TRUE(pumpUntil([&] { return test.has_value(); }));
    EXPECT_FALSE(test->posted);
    EXPECT_EQ(test->cause, c.cause);
    const auto records = log_->records();
    ASSERT_GE(records.size(), 1u);
    // Finding the text at position 0 makes this a comparison of the beginning only, so further
    // detail may follow it.
    EXPECT_EQ(records[0].message.full.rfind(c.logged, 0), 0u) << records[0].message.full;
    size_t stateLines = 0;
    // Counted by format, as the list may hold other records besides the state. The test
    // notification must not add a second such line.
    for (const auto& record : records) {
      if (record.format == "Desktop notifications are not shown: %{public}s") ++stateLines;
    }
    EXPECT_EQ(stateLines, 1u) << "a lasting state logged at each check";
  }
  // TearDown closes only the client and service connections, so the extra ones are closed here.
  QDBusConnection::disconnectFromBus(name_ + "-silent");
  QDBusConnection::disconnectFromBus(name_ + "-nobus");
}

// A notification service that refuses: the state check while `refuseState`, every post.
class RefusingNotifications : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
 public:
  bool refuseState = true;
 public slots:
  QString GetServerInformation(QString& vendor, QString& version, QString& protocolVersion) {
    // Sends the error at once and marks the reply as delayed, so the values set below are then
    // dropped; they reach the caller only when the state check is allowed.
    if (refuseState) sendErrorReply(QDBusError::AccessDenied, "not for you");
    vendor = "velk-test";
    version = "1";
    protocolVersion = "1.2";
    return "refusing";
  }
  uint Notify(const QString&, uint, const QString&, const QString&, const QString&,
              const QStringList&, const QVariantMap&, int) {
    sendErrorReply(QDBusError::AccessDenied, "not for you");
    return 0;
  }
};

// Any other error the service answers with is said by its name, the same in the lasting state
// and in the test notification's outcome, whether the state check or the post was refused.
TEST_F(DesktopNotificationsTest, AnotherErrorIsSaidByItsName) {
  RefusingNotifications refusing;
  ASSERT_TRUE(client_->registerObject("/org/freedesktop/Notifications", &refusing,
                                      QDBusConnection::ExportAllSlots));
  ASSERT_TRUE(client_->registerService("org.freedesktop.Notifications"));
  QDBusConnection caller = QDBusConnection::connectToBus(address_, name_ + "-refused");
  ASSERT_TRUE(caller.isConnected());
  const std::string name = "org.freedesktop.DBus.Error.AccessDenied";
  // The first pass refuses the state check; the second lets it succeed, so the error can only come
  // from the post. Each pass has a new center, so no state carries over.
  for (const bool refuseState : {true, false}) {
    SCOPED_TRACE(refuseState ? "the state check refused" : "the post refused");
    refusing.refuseState = refuseState;
    FreedesktopNotificationCenter center(caller);
    FindingAlertCenter alerts(center, *settings_);
    std::vector<NotificationAuthorization> reported;
    alerts.onAuthorizationChange = [&](NotificationAuthorization a) { reported.push_back(a); };
    alerts.refreshAuthorization();
    ASSERT_TRUE(pumpUntil([&] { return !reported.empty(); }));
    // Only the state check decides this: in the second pass the service counts as able to deliver,
    // although every post will be refused.
    EXPECT_EQ(reported.back().deliverable, !refuseState);
    if (refuseState) {
      EXPECT_EQ(reported.back().cause, NotificationCause::failed);
      EXPECT_EQ(reported.back().detail, name);
    }
    std::optional<TestAlertOutcome> test;
    alerts.sendTestAlert([&](const TestAlertOutcome& outcome) { test = outcome; });
    ASSERT_TRUE(pumpUntil([&] { return test.has_value(); }));
    // The whole outcome is compared and is the same in both passes, so cause and error name must
    // come through either way.
    EXPECT_EQ(*test, (TestAlertOutcome{false, NotificationCause::failed, name}));
  }
  QDBusConnection::disconnectFromBus(name_ + "-refused");
}

}  // namespace
}  // namespace velk::app::services

#include "finding_alert_center_test.moc"
