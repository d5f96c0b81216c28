#include "app/services/freedesktop_notification_center.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

namespace velk::app::services {
namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
// A notification service that does not answer within this time counts as absent.
constexpr int kCallTimeoutMs = 5000;

PlatformError errorOf(const QDBusError& error) {
  return PlatformError{error.name().toStdString(), static_cast<int64_t>(error.type()),
                       error.message().toStdString()};
}

// Bodies may be shown as markup; finding texts come from outside and are shown as text.
QString escaped(const std::string& text) { return QString::fromStdString(text).toHtmlEscaped(); }

}  // namespace

FreedesktopNotificationCenter::FreedesktopNotificationCenter(QDBusConnection bus, QObject* parent)
    : QObject(parent), bus_(std::move(bus)) {
  bus_.connect(kService, kPath, kInterface, "ActionInvoked", this,
               SLOT(onActionInvoked(uint, QString)));
  bus_.connect(kService, kPath, kInterface, "NotificationClosed", this,
               SLOT(onNotificationClosed(uint, uint)));
}

void FreedesktopNotificationCenter::requestAuthorization(Done done) {
  // Nothing to ask on the desktop; answered from the event loop like every other call.
  QMetaObject::invokeMethod(
      this, [done = std::move(done)] { done(std::nullopt); }, Qt::QueuedConnection);
}

void FreedesktopNotificationCenter::authorization(
    std::function<void(NotificationAuthorization)> done) {
  QDBusMessage call =
      QDBusMessage::createMethodCall(kService, kPath, kInterface, "GetServerInformation");
  auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call, kCallTimeoutMs), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this,
          [done = std::move(done)](QDBusPendingCallWatcher* w) {
            w->deleteLater();
            const bool answered = !w->isError();
            done(NotificationAuthorization{answered, answered});
          });
}

void FreedesktopNotificationCenter::add(const NotificationRequest& request, Done done) {
  QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, "Notify");
  auto known = server_ids_.find(request.identifier);
  const uint replaces = known == server_ids_.end() ? 0u : known->second;
  QString body = escaped(request.body);
  if (!request.subtitle.empty()) body = escaped(request.subtitle) + "\n" + body;
  QStringList actions;
  if (request.findingID) actions << "default" << QString::fromStdString(request.title);
  QVariantMap hints;
  hints["desktop-entry"] = "velk";
  hints["x-velk-thread"] = QString::fromStdString(request.threadIdentifier);
  if (request.sound) {
    hints["sound-name"] = "message-new-instant";
  } else {
    hints["suppress-sound"] = true;
  }
  call << QString("Velk") << replaces << QString("velk") << QString::fromStdString(request.title)
       << body << actions << hints << int(-1);
  auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call, kCallTimeoutMs), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this,
          [this, request, done = std::move(done)](QDBusPendingCallWatcher* w) {
            w->deleteLater();
            QDBusPendingReply<uint> reply = *w;
            if (reply.isError()) return done(errorOf(reply.error()));
            // Bounded: emptied whole when full, as the other caches are.
            if (server_ids_.size() >= kRememberedNotifications) server_ids_.clear();
            if (findings_.size() >= kRememberedNotifications) findings_.clear();
            const uint id = reply.value();
            server_ids_[request.identifier] = id;
            if (request.findingID) {
              findings_[id] = *request.findingID;
            } else {
              findings_.erase(id);
            }
            done(std::nullopt);
          });
}

void FreedesktopNotificationCenter::setOpenHandler(
    std::function<void(const std::string&)> handler) {
  open_handler_ = std::move(handler);
}

void FreedesktopNotificationCenter::onActionInvoked(uint id, const QString& action) {
  if (action != "default") return;
  auto it = findings_.find(id);
  if (it == findings_.end() || !open_handler_) return;
  const std::string finding = it->second;
  open_handler_(finding);
}

void FreedesktopNotificationCenter::onNotificationClosed(uint id, uint) {
  findings_.erase(id);
  for (auto it = server_ids_.begin(); it != server_ids_.end(); ++it) {
    if (it->second == id) {
      server_ids_.erase(it);
      break;
    }
  }
}

}  // namespace velk::app::services
