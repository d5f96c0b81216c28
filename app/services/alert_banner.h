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
#include <vector>

#include "app/model/findings.h"
#include "platform/exec/executor.h"

namespace velk::app::services {

// Whether the user allows notifications and whether they are shown.
struct NotificationAuthorization {
  bool allowed = false;
  bool deliverable = false;
  friend bool operator==(const NotificationAuthorization&,
                         const NotificationAuthorization&) = default;
};

// The published state the banner writes.
class AlertBannerHost {
 public:
  virtual ~AlertBannerHost() = default;
  virtual void setAlertBanner(std::optional<SecurityFinding> finding) = 0;
  virtual void setNotificationsAllowed(bool allowed) = 0;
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
