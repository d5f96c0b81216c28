#pragma once

// The desktop's notification service (org.freedesktop.Notifications), faked for tests that
// register it on a private session bus: it records every notification it is handed and lets
// the test send the signal of a click.

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <vector>

namespace velk::app::services::testing {

class FakeNotifications : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
 public:
  struct Posted {
    QString summary, body;
    uint replaces;
    QStringList actions;
    QVariantMap hints;
    uint id;
  };
  std::vector<Posted> posted;

 public slots:
  uint Notify(const QString&, uint replaces, const QString&, const QString& summary,
              const QString& body, const QStringList& actions, const QVariantMap& hints, int) {
    const uint id = replaces != 0 ? replaces : ++next_;
    posted.push_back({summary, body, replaces, actions, hints, id});
    return id;
  }
  QStringList GetCapabilities() { return {"body", "actions"}; }
  QString GetServerInformation(QString& vendor, QString& version, QString& protocolVersion) {
    vendor = "velk-test";
    version = "1";
    protocolVersion = "1.2";
    return "fake";
  }

 signals:
  void ActionInvoked(uint id, const QString& action);

 private:
  uint next_ = 0;
};

}  // namespace velk::app::services::testing
