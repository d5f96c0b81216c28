#pragma once

// A private D-Bus session for one test program, with or without gnome-keyring serving the
// Secret Service on it, in a fresh home of its own. The process's session bus is that bus
// from Start() on; nothing of the user's own desktop session is touched.

#include <sys/types.h>

#include <filesystem>
#include <string>

typedef struct _GDBusConnection GDBusConnection;

namespace velk::app::ai::testing {

class PrivateSecretService {
 public:
  // Whether the programs needed are installed (dbus-daemon, and gnome-keyring-daemon when
  // `withKeyring`).
  static bool available(bool withKeyring, std::string* missing);

  // Starts the bus, and gnome-keyring on it with an unlocked default collection when
  // `withKeyring`. Points this process's session bus, HOME and XDG folders at the private
  // ones. Empty on success, else what failed.
  std::string start(bool withKeyring);
  // Ends the programs it started and removes the home.
  void stop();

  const std::filesystem::path& home() const { return home_; }

 private:
  std::filesystem::path home_;
  pid_t bus_ = -1;
  pid_t keyring_ = -1;
  GDBusConnection* bus_connection_ = nullptr;
};

}  // namespace velk::app::ai::testing
