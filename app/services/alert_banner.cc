/*
 * Picks the alert the in-application banner shows, controls when it disappears, and sorts D-Bus
 * errors into causes. raise() publishes a finding through the host and restarts the timer;
 * dismiss() and the timer's callback both clear it again. The timer can be asked for from two
 * sides, a new alert or notifications becoming deliverable, and scheduleDismissal() starts it only
 * when its conditions hold. The members have no lock, so calls must not run at the same time as
 * the main executor's callbacks.
 */
#include "app/services/alert_banner.h"

namespace velk::app::services {

NotificationCause notificationCauseOfError(std::string_view name) {
  constexpr std::string_view prefix = "org.freedesktop.DBus.Error.";
  // substr() stops at the end of the name, so a name shorter than the prefix simply compares
  // unequal.
  if (name.substr(0, prefix.size()) != prefix) return NotificationCause::failed;
  name.remove_prefix(prefix.size());
  if (name == "ServiceUnknown" || name == "NameHasNoOwner" || name == "UnknownObject" ||
      name == "UnknownInterface" || name == "UnknownMethod") {
    return NotificationCause::noService;
  }
  if (name == "NoReply" || name == "Timeout" || name == "TimedOut") {
    return NotificationCause::noAnswer;
  }
  if (name == "Disconnected" || name == "NoServer") return NotificationCause::noSessionBus;
  return NotificationCause::failed;
}

std::string notificationErrorDetail(NotificationCause cause, const std::string& dbusErrorName,
                                    const std::string& message) {
  return cause == NotificationCause::failed ? dbusErrorName : message;
}

std::string notificationCauseForLog(NotificationCause cause, const std::string& detail) {
  switch (cause) {
    case NotificationCause::answered:
      return "the desktop's notification service answered";
    case NotificationCause::noSessionBus:
      return detail.empty() ? "this session has no D-Bus session bus"
                            : "this session has no D-Bus session bus: " + detail;
    case NotificationCause::noService:
      return "no notification service runs on the session bus";
    case NotificationCause::noAnswer:
      return "the desktop's notification service didn't answer";
    case NotificationCause::failed:
      return "the desktop's notification service reported " + detail;
  }
  // Only a value outside the enumerators gets here.
  return {};
}

std::optional<SecurityFinding> bannerFinding(const std::vector<SecurityFinding>& alerts,
                                             RiskLevel minimum_level) {
  const SecurityFinding* chosen = nullptr;
  for (const SecurityFinding& finding : alerts) {
    if (finding.severity < minimum_level) continue;
    // The strict comparison keeps the first of equals: with a minimum of high, the list low, high,
    // critical, critical gives the first critical.
    if (!chosen || finding.severity > chosen->severity) chosen = &finding;
  }
  if (!chosen) return std::nullopt;
  return *chosen;
}

AlertBanner::AlertBanner(AlertBannerHost& host, platform::Executor& main)
    : host_(host), main_(main) {}

AlertBanner::~AlertBanner() {
  // The timer finds the banner gone through the weak handle; teardown cancels nothing.
  *self_ = nullptr;
}

void AlertBanner::raise(const std::vector<SecurityFinding>& alerts, RiskLevel minimum_level) {
  auto finding = bannerFinding(alerts, minimum_level);
  // When no alert reaches the minimum level, a banner already shown and its timer are left alone.
  if (!finding) return;
  shown_ = finding;
  host_.setAlertBanner(shown_);
  // The old timer has to go first: scheduleDismissal() does nothing while one is set, and the new
  // finding would get only the rest of the old one's time.
  cancelTimer();
  scheduleDismissal();
}

void AlertBanner::scheduleDismissal() {
  if (!deliverable_ || !shown_ || timer_) return;
  // The callback holds a weak handle and not `this`, since it may run after the banner is
  // destroyed.
  std::weak_ptr<AlertBanner*> weak = self_;
  timer_ = main_.post_after(
      std::chrono::duration_cast<platform::Nanos>(kBannerDisplayTime),
      [weak] {
        auto self = weak.lock();
        if (!self || !*self) return;
        AlertBanner& banner = **self;
        // The members are cleared before the host is called, so a host that reads the banner from
        // that call sees no timer and no finding.
        banner.timer_.reset();
        banner.shown_.reset();
        banner.host_.setAlertBanner(std::nullopt);
      },
      platform::TimeBase::kContinuous);
}

void AlertBanner::cancelTimer() {
  if (timer_) timer_->cancel();
  timer_.reset();
}

void AlertBanner::dismiss() {
  cancelTimer();
  shown_.reset();
  host_.setAlertBanner(std::nullopt);
}

void AlertBanner::openAlertedFinding(const std::string& finding_id) {
  host_.presentFinding(finding_id);
  // Clears whatever banner is shown, even one for another finding than the one opened.
  dismiss();
}

void AlertBanner::notificationAuthorizationChanged(const NotificationAuthorization& authorization) {
  host_.setNotificationAuthorization(authorization);
  if (authorization.deliverable) {
    // Only the change to deliverable starts a timer, so a banner that has been waiting gets its
    // full 10 seconds from now. Repeated reports of the same state don't extend it.
    if (!deliverable_) {
      deliverable_ = true;
      scheduleDismissal();
    }
  } else {
    // A timer already running keeps running.
    deliverable_ = false;
  }
}

}  // namespace velk::app::services
