#pragma once

// The environment the window runs with. The root programs serve the window alone, so what the
// user's session hands it must not choose code for it: a denylist of variables that name code
// misses the switches that change where code comes from without naming a path (a forced QML
// disk cache, a pipeline cache to load, a graphics backend, a platform that serves the window
// to the network). The window keeps the few variables it needs, drops every other one, and
// then turns off the caches of compiled code its libraries keep under the user's home.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velk::platform::identity {

// The platforms the window may run on: a desktop's (X11, Wayland), and Qt's offscreen one,
// which draws into memory and takes no input from anywhere (the tests run the window on it).
const std::vector<std::string_view>& allowed_window_platforms();

// Whether the window keeps `name` (with `value`) from its environment; `extra` names the
// variables a test build reads beside the window's own.
bool window_keeps_variable(std::string_view name, std::string_view value,
                           const std::vector<std::string_view>& extra = {});

// QT_QPA_PLATFORM's value reduced to the allowed platforms, in its order, options after a
// platform's name dropped, each name in lower case; nothing when none of it is allowed. An
// empty or unset value stays unset (Qt picks the session's platform itself).
struct PlatformChoice {
  std::optional<std::string> kept;   // the value to set; none: unset it
  std::vector<std::string> refused;  // the names that were not allowed, as given
};
PlatformChoice choose_window_platform(std::string_view value);

struct WindowEnvironmentOutcome {
  std::vector<std::string> dropped;  // names of the variables that were removed
  // Set when QT_QPA_PLATFORM named no allowed platform: the window must not start. The
  // message to show, naming the platforms given and the ones taken.
  std::optional<std::string> refusal;
  // Names of refused platforms when an allowed one remained (said on standard error).
  std::vector<std::string> refused_platforms;
};

// Call first thing in main, after harden_this_process and before any library reads the
// environment or starts a thread (Qt, Mesa, GLib, the core library): keeps only the allowed
// variables, restricts the platform, sets PATH to the system's folders, and turns off the
// compiled-code caches (Mesa's shader cache, Qt's shader program cache, the QML disk cache).
WindowEnvironmentOutcome confine_window_environment(
    const std::vector<std::string_view>& extra = {});

}  // namespace velk::platform::identity
