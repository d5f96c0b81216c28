#pragma once

// Turns new or escalated findings into desktop notifications. After every snapshot the
// dashboard asks which findings are new or rose in severity since the previous one; of those,
// the ones at or above the user's minimum alert level are posted. The first snapshot only
// fills what is known, so a launch never floods the desktop with old findings.
//
// Everything runs on the main thread; the notification service answers there too.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/client/core_error.h"
#include "app/model/findings.h"
#include "app/services/alert_banner.h"
#include "platform/log/logger.h"
#include "platform/settings/settings.h"

namespace velk::app::services {

// One notification as the desktop shows it.
struct NotificationRequest {
  std::string identifier;
  std::string title;
  std::string subtitle;
  std::string body;
  std::string threadIdentifier;
  // The finding a click opens; none for the test notification.
  std::optional<std::string> findingID;
  bool sound = false;
  friend bool operator==(const NotificationRequest&, const NotificationRequest&) = default;
};

// The desktop's notification service, asynchronous; every completion runs on the main thread,
// exactly once.
class NotificationCenter {
 public:
  using Done = std::function<void(std::optional<PlatformError>)>;
  virtual ~NotificationCenter() = default;
  virtual void requestAuthorization(Done done) = 0;
  virtual void authorization(std::function<void(NotificationAuthorization)> done) = 0;
  virtual void add(const NotificationRequest& request, Done done) = 0;
  // Called with the request's finding when the user opens a notification.
  virtual void setOpenHandler(std::function<void(const std::string& finding_id)> handler) = 0;
};

inline constexpr const char* kTestNotificationIdentifier = "velk.notification.test";

class FindingAlertCenter {
 public:
  // The center and the settings must outlive this object.
  FindingAlertCenter(NotificationCenter& center, platform::Settings& settings);
  ~FindingAlertCenter();
  FindingAlertCenter(const FindingAlertCenter&) = delete;
  FindingAlertCenter& operator=(const FindingAlertCenter&) = delete;

  std::function<void(const std::string&)> onOpen;
  std::function<void(NotificationAuthorization)> onAuthorizationChange;

  // The findings of the snapshot just applied that are new or escalated, in their order.
  std::vector<SecurityFinding> newOrEscalatedFindings(const std::vector<SecurityFinding>& findings);
  void postAlerts(const std::vector<SecurityFinding>& findings);
  RiskLevel minimumLevel() const;
  // Reports the state to onAuthorizationChange, then to `done`. A cause that keeps
  // notifications from showing is logged when it first appears, not at every check.
  void refreshAuthorization(std::function<void(const NotificationAuthorization&)> done = {});
  // Posts the test notification; `done` learns whether it was posted, and if not, why.
  void sendTestAlert(std::function<void(const TestAlertOutcome&)> done);
  static NotificationRequest notificationRequest(const SecurityFinding& finding);

  bool authorizationRequested() const { return authorization_requested_; }

 private:
  struct Alive;
  void addInOrder(std::shared_ptr<std::vector<NotificationRequest>> requests, size_t next);

  NotificationCenter& center_;
  platform::Settings& settings_;
  platform::Logger logger_{"org.velk", "Alerts"};
  std::optional<std::unordered_map<std::string, RiskLevel>> known_;
  bool authorization_requested_ = false;
  // The cause last logged, so a lasting state is logged once.
  NotificationCause logged_cause_ = NotificationCause::answered;
  std::shared_ptr<FindingAlertCenter*> self_;
};

}  // namespace velk::app::services
