#pragma once

// The in-application banner for the newest alert and the finding a notification asks to
// open. The banner goes away 10 seconds after it appears, but only while system notifications
// are deliverable: otherwise it stays until the user closes it, since it is the only sign of
// the alert.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/model/findings.h"
#include "platform/exec/executor.h"

namespace velk::app::services {

// Why the desktop does or does not show notifications, as far as its notification service
// (or the lack of one) tells.
enum class NotificationCause {
  answered,      // the notification service answered
  noSessionBus,  // this session has no D-Bus session bus to reach a notification service on
  noService,     // nothing serves org.freedesktop.Notifications on the session bus
  noAnswer,      // the service did not answer in time
  failed,        // the bus or the service reported another error (its name in `detail`)
};

// The cause a D-Bus error name stands for; every name that is none of the bus's "no such
// service", "no reply" and "no bus" errors is `failed`.
NotificationCause notificationCauseOfError(std::string_view dbusErrorName);
// What an error of `cause` is said with: for `failed` the error's name, which says what went
// wrong; for the others the bus's own message.
std::string notificationErrorDetail(NotificationCause cause, const std::string& dbusErrorName,
                                    const std::string& message);
// The cause in a few words for the log, with `detail` where it has one.
std::string notificationCauseForLog(NotificationCause cause, const std::string& detail);

// Whether the user allows notifications and whether they are shown, and why.
struct NotificationAuthorization {
  bool allowed = false;
  bool deliverable = false;
  NotificationCause cause = NotificationCause::answered;
  std::string detail;
  friend bool operator==(const NotificationAuthorization&,
                         const NotificationAuthorization&) = default;
};

// What became of a test notification: posted, or why not.
struct TestAlertOutcome {
  bool posted = false;
  NotificationCause cause = NotificationCause::answered;
  std::string detail;
  friend bool operator==(const TestAlertOutcome&, const TestAlertOutcome&) = default;
};

// The published state the banner writes.
class AlertBannerHost {
 public:
  virtual ~AlertBannerHost() = default;
  virtual void setAlertBanner(std::optional<SecurityFinding> finding) = 0;
  virtual void setNotificationAuthorization(const NotificationAuthorization& authorization) = 0;
  // Selects the findings section and presents the finding.
  virtual void presentFinding(const std::string& finding_id) = 0;
};

inline constexpr std::chrono::seconds kBannerDisplayTime{10};

// The finding a banner shows for these alerts: of those at or above the minimum level, the
// first of the highest severity; none when none is left.
std::optional<SecurityFinding> bannerFinding(const std::vector<SecurityFinding>& alerts,
                                             RiskLevel minimum_level);

class AlertBanner {
 public:
  // `main` runs the timer; host and executor must outlive this object.
  AlertBanner(AlertBannerHost& host, platform::Executor& main);
  ~AlertBanner();

  // The alerts of one snapshot (already handed to the alert center).
  void raise(const std::vector<SecurityFinding>& alerts, RiskLevel minimum_level);
  void dismiss();
  // A notification was clicked.
  void openAlertedFinding(const std::string& finding_id);
  void notificationAuthorizationChanged(const NotificationAuthorization& authorization);

  const std::optional<SecurityFinding>& shown() const { return shown_; }
  bool timerRunning() const { return timer_.has_value(); }

 private:
  void scheduleDismissal();
  void cancelTimer();

  AlertBannerHost& host_;
  platform::Executor& main_;
  std::optional<SecurityFinding> shown_;
  std::optional<platform::DelayedItem> timer_;
  bool deliverable_ = false;
  std::shared_ptr<AlertBanner*> self_ = std::make_shared<AlertBanner*>(this);
};

}  // namespace velk::app::services
