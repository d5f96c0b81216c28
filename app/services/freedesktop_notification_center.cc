#include "app/services/freedesktop_notification_center.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QTimer>
#include <QVariantMap>
#include <memory>

namespace velk::app::services {
namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
// Beyond the bus's own time-out, the time after which an unanswered call is settled here.
constexpr int kSettleMarginMs = 1000;

// D-Bus errors are told apart by name, so the numeric code is 0.
PlatformError errorOf(const QDBusMessage& reply) {
  return PlatformError{reply.errorName().toStdString(), 0, reply.errorMessage().toStdString()};
}

// Bodies may be shown as markup; finding texts come from outside and are shown as text.
QString escaped(const std::string& text) { return QString::fromStdString(text).toHtmlEscaped(); }

}  // namespace

// Clicks and closings arrive as signals, subscribed to here before anything can be posted. The
// slots are looked up by these strings at run time, so their signatures must stay in step.
FreedesktopNotificationCenter::FreedesktopNotificationCenter(QDBusConnection bus, QObject* parent,
                                                             int callTimeoutMs)
    : QObject(parent), bus_(std::move(bus)), call_timeout_ms_(callTimeoutMs) {
  bus_.connect(kService, kPath, kInterface, "ActionInvoked", this,
               SLOT(onActionInvoked(uint, QString)));
  bus_.connect(kService, kPath, kInterface, "NotificationClosed", this,
               SLOT(onNotificationClosed(uint, uint)));
}

// This object is the context of the queued call, so the answer is dropped if the center is
// destroyed first.
void FreedesktopNotificationCenter::requestAuthorization(Done done) {
  // Nothing to ask on the desktop; answered from the event loop like every other call.
  QMetaObject::invokeMethod(
      this, [done = std::move(done)] { done(std::nullopt); }, Qt::QueuedConnection);
}

void FreedesktopNotificationCenter::call(const QDBusMessage& message,
                                         std::function<void(const QDBusMessage&)> done) {
  // Shared because settle is copied into both the watcher and the timer. With a 5000 ms time-out
  // the timer still fires at 6000 ms after a normal answer, finds the flag set and does nothing.
  auto settled = std::make_shared<bool>(false);
  auto settle = [settled, done = std::move(done)](const QDBusMessage& reply) {
    if (*settled) return;
    *settled = true;
    done(reply);
  };
  if (!bus_.isConnected()) {
    // Qt hands out a call that never finishes on a bus that is not there: answered here, from
    // the event loop like every other answer.
    const QString why =
        bus_.lastError().isValid() ? bus_.lastError().message() : QStringLiteral("not connected");
    QDBusMessage reply =
        message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.Disconnected"), why);
    QMetaObject::invokeMethod(
        this, [settle, reply] { settle(reply); }, Qt::QueuedConnection);
    return;
  }
  auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(message, call_timeout_ms_), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [settle](QDBusPendingCallWatcher* w) {
    // Deleted later because this runs inside the watcher's own signal and its reply is still to be
    // read.
    w->deleteLater();
    settle(w->reply());
  });
  // Should the bus never finish the call, it still ends, as not answered.
  QTimer::singleShot(call_timeout_ms_ + kSettleMarginMs, this, [settle, message] {
    settle(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.NoReply"),
                                    QStringLiteral("no answer in time")));
  });
}

void FreedesktopNotificationCenter::authorization(
    std::function<void(NotificationAuthorization)> done) {
  call(QDBusMessage::createMethodCall(kService, kPath, kInterface, "GetServerInformation"),
       [done = std::move(done)](const QDBusMessage& reply) {
         // The server's details are not read: any reply other than an error counts as a working
         // service.
         if (reply.type() != QDBusMessage::ErrorMessage) {
           return done(NotificationAuthorization{true, true, NotificationCause::answered, {}});
         }
         const std::string name = reply.errorName().toStdString();
         const NotificationCause cause = notificationCauseOfError(name);
         done(NotificationAuthorization{
             false, false, cause,
             notificationErrorDetail(cause, name, reply.errorMessage().toStdString())});
       });
}

void FreedesktopNotificationCenter::add(const NotificationRequest& request, Done done) {
  QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, "Notify");
  auto known = server_ids_.find(request.identifier);
  // Zero asks the server for a new notification, a known id for replacing that one.
  const uint replaces = known == server_ids_.end() ? 0u : known->second;
  QString body = escaped(request.body);
  if (!request.subtitle.empty()) body = escaped(request.subtitle) + "\n" + body;
  QStringList actions;
  // Actions are pairs of key and label, and onActionInvoked responds to this key alone.
  if (request.findingID) actions << "default" << QString::fromStdString(request.title);
  QVariantMap hints;
  hints["desktop-entry"] = "velk";
  hints["x-velk-thread"] = QString::fromStdString(request.threadIdentifier);
  if (request.sound) {
    hints["sound-name"] = "message-new-instant";
  } else {
    hints["suppress-sound"] = true;
  }
  // Order and types make up Notify's signature: the replaced id must stay unsigned and the last
  // argument a signed int, where -1 leaves the expiry to the server.
  call << QString("Velk") << replaces << QString("velk") << QString::fromStdString(request.title)
       << body << actions << hints << int(-1);
  this->call(call, [this, request, done = std::move(done)](const QDBusMessage& answer) {
    if (answer.type() == QDBusMessage::ErrorMessage) return done(errorOf(answer));
    const QList<QVariant> arguments = answer.arguments();
    if (arguments.size() != 1 || !arguments[0].canConvert<uint>()) {
      return done(PlatformError{"org.freedesktop.DBus.Error.InvalidSignature", 0,
                                "Notify answered without a notification id"});
    }
    // Bounded: emptied whole when full, as the other caches are.
    if (server_ids_.size() >= kRememberedNotifications) server_ids_.clear();
    if (findings_.size() >= kRememberedNotifications) findings_.clear();
    const uint id = arguments[0].toUInt();
    server_ids_[request.identifier] = id;
    if (request.findingID) {
      findings_[id] = *request.findingID;
    } else {
      // A replaced notification can keep its id, which might still lead to an earlier finding.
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
  // Ids that were forgotten, or that never belonged to a finding, have no entry and open nothing.
  if (it == findings_.end() || !open_handler_) return;
  // Copied because the handler may run code that erases this entry, such as a close signal handled
  // meanwhile.
  const std::string finding = it->second;
  open_handler_(finding);
}

void FreedesktopNotificationCenter::onNotificationClosed(uint id, uint) {
  findings_.erase(id);
  // The map is keyed by identifier, so the server's id has to be searched for. Once it is gone,
  // the next alert with that identifier is posted as new.
  for (auto it = server_ids_.begin(); it != server_ids_.end(); ++it) {
    if (it->second == id) {
      server_ids_.erase(it);
      break;
    }
  }
}

}  // namespace velk::app::services
