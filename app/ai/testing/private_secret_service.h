#pragma once

// A private D-Bus session for one test program, with or without gnome-keyring serving the
// Secret Service on it, in a fresh home of its own. The process's session bus is that bus
// from Start() on; nothing of the user's own desktop session is touched.

#include <gtest/gtest.h>
#include <sys/types.h>

#include <filesystem>
#include <optional>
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
  // Locks the default collection over D-Bus, as a screen lock or the user does. Returns what
  // went wrong, or nothing.
  static std::string lockDefaultCollection();

  const std::filesystem::path& home() const { return home_; }

  // Which kind of bus this process was pointed at first (with or without gnome-keyring), if
  // any: the process keeps that session bus.
  static std::optional<bool>& processBusKind() {
    static std::optional<bool> kind;
    return kind;
  }

 private:
  std::filesystem::path home_;
  pid_t bus_ = -1;
  pid_t keyring_ = -1;
  GDBusConnection* bus_connection_ = nullptr;
};

// A test suite on a private session bus of its own, served by gnome-keyring when
// `kWithKeyring`, else by nothing. A test is skipped only where the programs are not installed.
// The process's session bus is fixed once it is first used, so under CTest (one process per
// case) each suite gets its own; run by hand, only the first kind of suite in the process runs.
template <bool kWithKeyring>
class PrivateSecretServiceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!PrivateSecretService::available(kWithKeyring, &missing_)) return;
    if (startedKind() && *startedKind() != kWithKeyring) return;
    startedKind() = kWithKeyring;
    startError_ = service_.start(kWithKeyring);
  }
  static void TearDownTestSuite() { service_.stop(); }
  void SetUp() override {
    if (!missing_.empty()) GTEST_SKIP() << missing_ << " is not installed";
    if (*startedKind() != kWithKeyring) {
      GTEST_SKIP() << "this process's session bus is already another suite's; CTest runs each "
                      "case in a process of its own";
    }
    ASSERT_EQ(startError_, "");
  }

  static inline PrivateSecretService service_;
  static inline std::string missing_;
  static inline std::string startError_;

 private:
  // One for the whole process, whichever kind of suite started it.
  static std::optional<bool>& startedKind() { return PrivateSecretService::processBusKind(); }
};

}  // namespace velk::app::ai::testing
