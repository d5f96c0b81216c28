#pragma once

// Desktop notifications through the freedesktop notification service on the session bus.
// There is no permission prompt on the desktop: notifications count as authorised while the
// service answers and as denied when there is none.

#include <QDBusConnection>
#include <QObject>
#include <unordered_map>

#include "app/services/finding_alert_center.h"

namespace velk::app::services {

class FreedesktopNotificationCenter final : public QObject, public NotificationCenter {
  Q_OBJECT
 public:
  explicit FreedesktopNotificationCenter(QDBusConnection bus = QDBusConnection::sessionBus(),
                                         QObject* parent = nullptr);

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
  QDBusConnection bus_;
  std::function<void(const std::string&)> open_handler_;
  // Request identifier → the server's id, so a renewed alert replaces the one shown.
  std::unordered_map<std::string, uint> server_ids_;
  // The server's id → the finding a click opens.
  std::unordered_map<uint, std::string> findings_;
};

}  // namespace velk::app::services
