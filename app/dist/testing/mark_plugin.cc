// A plugin of the tests' own. Loading it is enough to run code: it appends a line to the file
// named by VELK_TEST_MARK, or to velk-test-mark in the home folder when the variable is gone
// (velk keeps none of a test's variables), which a test reads to see whether a program loaded
// it. Qt finds it
// by its metadata (the interface below and the key "velkmark") and loads it before it learns
// that the object inside is not the plugin it wanted, as a user's plugin would be loaded.

#include <fcntl.h>
#include <unistd.h>

#include <QObject>
#include <QtPlugin>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

__attribute__((constructor)) void leaveMark() {
  char fallback[4096];
  const char* path = std::getenv("VELK_TEST_MARK");
  const char* home = std::getenv("HOME");
  if (path == nullptr && home != nullptr &&
      std::snprintf(fallback, sizeof fallback, "%s/velk-test-mark", home) <
          static_cast<int>(sizeof fallback)) {
    path = fallback;
  }
  if (path == nullptr) return;
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  char line[64];
  const int length = std::snprintf(line, sizeof line, "loaded in %d\n", static_cast<int>(getpid()));
  if (length > 0) (void)!::write(fd, line, static_cast<size_t>(length));
  ::close(fd);
}

}  // namespace

class VelkMarkPlugin : public QObject {
  Q_OBJECT
#if defined(VELK_MARK_PLATFORM)
  Q_PLUGIN_METADATA(IID "org.qt-project.Qt.QPA.QPlatformIntegrationFactoryInterface.5.3" FILE
                        "mark_plugin.json")
#elif defined(VELK_MARK_THEME)
  Q_PLUGIN_METADATA(IID "org.qt-project.Qt.QPA.QPlatformThemeFactoryInterface.5.1" FILE
                        "mark_plugin.json")
#else
  Q_PLUGIN_METADATA(IID "org.qt-project.Qt.QGenericPluginFactoryInterface" FILE "mark_plugin.json")
#endif
};

#include "mark_plugin.moc"
