/*
 * Compares each snapshot's findings with the previous ones and posts the chosen ones through an
 * asynchronous notification service. Posting goes through three steps: ask for permission once per
 * object, read the current authorization, then add the notifications one after another. The test
 * alert takes the same steps and shares the flag that records the asking. Callbacks given to the
 * service are wrapped by guarded(), so an answer that comes after this object is destroyed does
 * nothing.
 */
#include "app/services/finding_alert_center.h"

#include <algorithm>

#include "app/model/localization.h"

namespace velk::app::services {
namespace {

// The name is the source text that localize() looks up, not what the user sees.
struct LevelText {
  const char* marker;
  const char* name;
};

// There is no default case, so a compiler can warn when a new level lacks a text. The last return
// covers values outside the enumeration.
LevelText levelText(RiskLevel level) {
  switch (level) {
    case RiskLevel::kLow:
      return {"\U0001F535", "低"};
    case RiskLevel::kMedium:
      return {"\U0001F7E0", "中"};
    case RiskLevel::kHigh:
      return {"\U0001F534", "高"};
    case RiskLevel::kCritical:
      return {"\U0001F7E3", "严重"};
  }
  return {"", ""};
}

// Runs `work` with the center when it still exists.
template <class F>
auto guarded(const std::shared_ptr<FindingAlertCenter*>& self, F work) {
  // The weak pointer fails to lock once the center's members are gone, and the null check covers
  // the time after its destructor has begun. The lock holds only the shared pointer cell, not the
  // center itself.
  return [weak = std::weak_ptr<FindingAlertCenter*>(self), work](auto&&... args) {
    auto alive = weak.lock();
    if (alive && *alive) work(**alive, std::forward<decltype(args)>(args)...);
  };
}

}  // namespace

FindingAlertCenter::FindingAlertCenter(NotificationCenter& center, platform::Settings& settings)
    : center_(center), settings_(settings), self_(std::make_shared<FindingAlertCenter*>(this)) {
  center_.setOpenHandler(guarded(self_, [](FindingAlertCenter& c, const std::string& id) {
    // onOpen is read at the moment of the click, so it can be assigned after construction.
    if (c.onOpen) c.onOpen(id);
  }));
}

FindingAlertCenter::~FindingAlertCenter() {
  *self_ = nullptr;
  // Uses the service, which is why it has to outlive this object.
  center_.setOpenHandler({});
}

std::vector<SecurityFinding> FindingAlertCenter::newOrEscalatedFindings(
    const std::vector<SecurityFinding>& findings) {
  std::vector<SecurityFinding> out;
  // Empty until the first call, which therefore reports nothing. Later, if "a" was medium and the
  // next snapshot has "a" high and "b" low, both are returned; repeating that snapshot returns
  // none.
  if (known_) {
    for (const SecurityFinding& f : findings) {
      auto it = known_->find(f.id);
      if (known_->empty() || it == known_->end() || f.severity > it->second) out.push_back(f);
    }
  }
  std::unordered_map<std::string, RiskLevel> next;
  for (const SecurityFinding& f : findings) {
    auto [it, inserted] = next.try_emplace(f.id, f.severity);
    // When an id occurs twice in a snapshot the higher severity is remembered, whatever the order,
    // so the lower one can't make the next snapshot look like a rise.
    if (!inserted) it->second = std::max(it->second, f.severity);
  }
  // Replaces the whole map: a finding that disappeared counts as new if it returns, and one whose
  // severity fell is reported when it rises again.
  known_ = std::move(next);
  return out;
}

RiskLevel FindingAlertCenter::minimumLevel() const {
  // Read from the settings at each call, so a changed level applies to the next alerts without a
  // restart.
  return alertMinimumLevelFromStoredSetting(
      settings_.text(std::string(kAlertMinimumLevelDefaultsKey)));
}

NotificationRequest FindingAlertCenter::notificationRequest(const SecurityFinding& finding) {
  const LevelText level = levelText(finding.severity);
  NotificationRequest r;
  r.identifier = finding.id;
  r.title =
      localizedFormat("%@ %@风险：%@", {level.marker, localize(level.name), findingTitle(finding)});
  r.subtitle = findingSubject(finding).value_or(findingApplicationName(finding));
  r.body = findingSummary(finding);
  r.threadIdentifier = finding.ruleID;
  r.findingID = finding.id;
  r.sound = finding.severity >= RiskLevel::kHigh;
  return r;
}

void FindingAlertCenter::postAlerts(const std::vector<SecurityFinding>& findings) {
  // Shared because the list has to outlive this call while the service's answers are awaited.
  auto requests = std::make_shared<std::vector<NotificationRequest>>();
  for (const SecurityFinding& f : findings) {
    if (f.severity >= minimumLevel()) requests->push_back(notificationRequest(f));
  }
  if (requests->empty()) return;
  // The flag is set before the answer arrives, so a second call in the meantime doesn't ask again.
  // The old value is kept to tell whether this call is the one to ask.
  const bool asked_before = authorization_requested_;
  authorization_requested_ = true;
  // Captures a plain this, which holds because it runs either directly below or inside a guarded
  // callback.
  auto after_permission = [this, requests] {
    refreshAuthorization(guarded(
        self_, [requests](FindingAlertCenter& c, const NotificationAuthorization& authorization) {
          if (authorization.deliverable) {
            c.addInOrder(requests, 0);
          } else {
            // The same cause the settings screen names, in the log's words.
            const int64_t count = static_cast<int64_t>(requests->size());
            c.logger_.error(
                count == 1 ? "Notifications are not shown (%{public}s); %ld alert shown in the app "
                             "only"
                           : "Notifications are not shown (%{public}s); %ld alerts shown in the "
                             "app only",
                notificationCauseForLog(authorization.cause, authorization.detail), count);
          }
        }));
  };
  if (asked_before) {
    after_permission();
    return;
  }
  center_.requestAuthorization(
      guarded(self_, [after_permission](FindingAlertCenter& c, std::optional<PlatformError> e) {
        if (e) {
          c.logger_.error("Notification authorization failed: %{public}s#%{public}ld %{private}s",
                          e->domain, e->code, e->description);
        }
        // A failed request is only logged here. The authorization read next decides whether
        // anything is posted.
        after_permission();
      }));
}

// Hands over one request at a time and continues from its completion, which keeps the findings'
// order. With three requests the indexes run 0, 1, 2, and 3 ends the chain. A failed one is logged
// and the rest still follow.
void FindingAlertCenter::addInOrder(std::shared_ptr<std::vector<NotificationRequest>> requests,
                                    size_t next) {
  if (next >= requests->size()) return;
  center_.add(
      (*requests)[next],
      guarded(self_, [requests, next](FindingAlertCenter& c, std::optional<PlatformError> e) {
        if (e) {
          c.logger_.error("Failed to post a notification: %{public}s#%{public}ld %{private}s",
                          e->domain, e->code, e->description);
        }
        c.addInOrder(requests, next + 1);
      }));
}

void FindingAlertCenter::refreshAuthorization(
    std::function<void(const NotificationAuthorization&)> done) {
  center_.authorization(
      guarded(self_, [done](FindingAlertCenter& c, NotificationAuthorization authorization) {
        // Compares the cause alone, so a changed detail isn't logged again. The remembered cause
        // starts as answered, so a service that works from the start logs nothing.
        if (authorization.cause != c.logged_cause_) {
          c.logged_cause_ = authorization.cause;
          if (authorization.cause == NotificationCause::answered) {
            c.logger_.notice("The desktop's notification service answers; notifications are shown");
          } else {
            c.logger_.error("Desktop notifications are not shown: %{public}s",
                            notificationCauseForLog(authorization.cause, authorization.detail));
          }
        }
        if (c.onAuthorizationChange) c.onAuthorizationChange(authorization);
        if (done) done(authorization);
      }));
}

// `done` must be callable, as it is invoked without a check. It isn't called if this object is
// destroyed before the answer.
void FindingAlertCenter::sendTestAlert(std::function<void(const TestAlertOutcome&)> done) {
  auto post = [this, done] {
    refreshAuthorization(guarded(
        self_, [done](FindingAlertCenter& c, const NotificationAuthorization& authorization) {
          // Not shown: the test says the same cause as the status line and the log.
          if (!authorization.deliverable) {
            return done(TestAlertOutcome{false, authorization.cause, authorization.detail});
          }
          NotificationRequest r;
          r.identifier = kTestNotificationIdentifier;
          r.threadIdentifier = kTestNotificationIdentifier;
          r.title = localize("Velk 测试提醒");
          r.body = localize("这是一条测试提醒，用于检查系统通知和图标，不代表发现风险。");
          r.sound = true;
          c.center_.add(
              r, guarded(c.self_, [done](FindingAlertCenter& c2, std::optional<PlatformError> e) {
                // Success is reported only after the service took the notification, not when
                // permission was found.
                if (!e) return done(TestAlertOutcome{true, NotificationCause::answered, {}});
                c2.logger_.error(
                    "Failed to post a test notification: %{public}s#%{public}ld "
                    "%{private}s",
                    e->domain, e->code, e->description);
                const NotificationCause cause = notificationCauseOfError(e->domain);
                done(TestAlertOutcome{false, cause,
                                      notificationErrorDetail(cause, e->domain, e->description)});
              }));
        }));
  };
  // An earlier request by postAlerts counts too, even if it failed or is still waiting for its
  // answer.
  if (authorization_requested_) return post();
  authorization_requested_ = true;
  center_.requestAuthorization(guarded(self_, [post, done](FindingAlertCenter& c,
                                                           std::optional<PlatformError> e) {
    if (!e) return post();
    c.logger_.error("Test notification authorization failed: %{public}s#%{public}ld %{private}s",
                    e->domain, e->code, e->description);
    // A failed request ends the test, whatever the state then says.
    c.refreshAuthorization([done, e](const NotificationAuthorization& authorization) {
      done(TestAlertOutcome{
          false, authorization.deliverable ? NotificationCause::failed : authorization.cause,
          authorization.deliverable ? e->domain : authorization.detail});
    });
  }));
}

}  // namespace velk::app::services
