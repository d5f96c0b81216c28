#pragma once

// Desktop notifications through the freedesktop notification service on the session bus.
// There is no permission prompt on the desktop: notifications count as authorised while the
// service answers and as denied when there is none.

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <functional>
#include <unordered_map>

#include "app/services/finding_alert_center.h"

namespace velk::app::services {

class FreedesktopNotificationCenter final : public QObject, public NotificationCenter {
  Q_OBJECT
 public:
  // A notification service that does not answer within this time counts as not answering.
  static constexpr int kCallTimeoutMs = 5000;

  // `callTimeoutMs`: how long a call may wait for its answer (tests pass a short one).
  explicit FreedesktopNotificationCenter(QDBusConnection bus = QDBusConnection::sessionBus(),
                                         QObject* parent = nullptr,
                                         int callTimeoutMs = kCallTimeoutMs);

  void requestAuthorization(Done done) override;
  void authorization(std::function<void(NotificationAuthorization)> done) override;
  void add(const NotificationRequest& request, Done done) override;
  void setOpenHandler(std::function<void(const std::string&)> handler) override;

  // The server's identifiers of the notifications still shown are remembered up to this many.
  static constexpr size_t kRememberedNotifications = 4096;

 private slots:
  void onActionInvoked(uint id, const QString& action);
  void onNotificationClosed(uint id, uint reason);

 private:
  // Sends `call` and gives its answer, or the error that stands for none, to `done` exactly
  // once: also when the bus is not connected (Qt then finishes no call at all) and when no
  // answer comes within the call's time.
  void call(const QDBusMessage& call, std::function<void(const QDBusMessage& reply)> done);

  QDBusConnection bus_;
  int call_timeout_ms_;
  std::function<void(const std::string&)> open_handler_;
  // Request identifier → the server's id, so a renewed alert replaces the one shown.
  std::unordered_map<std::string, uint> server_ids_;
  // The server's id → the finding a click opens.
  std::unordered_map<uint, std::string> findings_;
};

}  // namespace velk::app::services
