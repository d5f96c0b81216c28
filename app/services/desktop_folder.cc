/*
 * Tries the desktop portal over D-Bus and then the xdg-open program, stopping at the first that
 * reports success. The portal is given the file and works out the folder itself, while xdg-open is
 * given the parent folder. Both ways travel as functions in a struct, so a caller can substitute
 * its own.
 */
#include "app/services/desktop_folder.h"

#include <fcntl.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QVariantMap>

#include "app/model/localization.h"

namespace velk::app::services {
namespace {

// Limits how long the blocking portal call can hold up the calling thread; running out counts as a
// refusal.
constexpr int kPortalTimeoutMs = 5000;

bool openThroughPortal(const std::filesystem::path& file) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return false;
  // The portal takes the file as an open descriptor, not as a path it would have to trust.
  const int fd = ::open(file.c_str(), O_PATH | O_CLOEXEC);
  if (fd < 0) return false;
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.portal.Desktop"),
      QStringLiteral("/org/freedesktop/portal/desktop"),
      QStringLiteral("org.freedesktop.portal.OpenURI"), QStringLiteral("OpenDirectory"));
  call << QString() << QVariant::fromValue(QDBusUnixFileDescriptor(fd)) << QVariantMap();
  ::close(fd);  // the message holds its own duplicate
  const QDBusMessage reply = bus.call(call, QDBus::Block, kPortalTimeoutMs);
  // Errors and timeouts arrive as an error message, which sends the caller on to xdg-open.
  return reply.type() == QDBusMessage::ReplyMessage;
}

bool openThroughXdgOpen(const std::filesystem::path& folder) {
  const QString program = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
  if (program.isEmpty()) return false;
  // True means only that the process started; its exit status isn't seen.
  return QProcess::startDetached(program, {QString::fromStdString(folder.string())});
}

}  // namespace

DesktopFolderWays systemDesktopFolderWays() { return {openThroughPortal, openThroughXdgOpen}; }

std::optional<std::string> showContainingFolder(const std::filesystem::path& file,
                                                const DesktopFolderWays& ways) {
  // An empty function counts as a way that isn't available.
  if (ways.portal && ways.portal(file)) return std::nullopt;
  const std::filesystem::path folder = file.parent_path();
  if (ways.xdgOpen && ways.xdgOpen(folder)) return std::nullopt;
  return localizedFormat("无法打开文件管理器：没有桌面门户，也没有 xdg-open。Velk 位于 %@。",
                         {folder.string()});
}

}  // namespace velk::app::services
