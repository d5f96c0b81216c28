#include "platform/identity/window_environment.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

namespace velk::platform::identity {
namespace {

// What the window keeps of its environment, and why each is needed:
//   the display and the session: DISPLAY, WAYLAND_DISPLAY, XAUTHORITY, XDG_RUNTIME_DIR,
//     DBUS_SESSION_BUS_ADDRESS (the Secret Service, notifications, the desktop portal),
//     XDG_SESSION_* (Qt picks Wayland or X11 by the session's type);
//   the user's folders: HOME, USER, LOGNAME, XDG_{CONFIG,DATA,CACHE,STATE}_HOME, XDG_*_DIRS;
//   the language and time: LANG, LANGUAGE, LC_* (names only, no path), TZ;
//   input methods: QT_IM_MODULE (a plugin name, looked up in Qt's own folder only), XMODIFIERS;
//   scaling on high-density screens: QT_SCALE_FACTOR, QT_SCREEN_SCALE_FACTORS,
//     QT_ENABLE_HIGHDPI_SCALING, QT_SCALE_FACTOR_ROUNDING_POLICY, QT_FONT_DPI (numbers);
//   the proxy the AI client's libcurl honours: http_proxy, https_proxy, HTTPS_PROXY,
//     all_proxy, ALL_PROXY, no_proxy, NO_PROXY (libcurl reads no HTTP_PROXY, by design);
//   QT_QPA_PLATFORM, restricted to the allowed platforms below.
// Everything else goes, among it every Qt, QML, Qt Quick, Mesa, Vulkan, GLib, GTK and loader
// variable, and the desktop's name (XDG_CURRENT_DESKTOP, DESKTOP_SESSION): Qt picks its GTK
// platform theme by it where one is installed, and GTK loads the modules its settings file
// names, by path. PATH becomes the system's folders.
//
// Files of the user's the window's libraries still read, and why each is data, not code:
//   Qt: ~/.config/QtProject/qtlogging.ini (which log categories are on), the compose table
//     (~/.XCompose), the X authority file, icon themes under the data folders (images decoded
//     by Qt's own image plugins); the window's own settings and database.
//   fontconfig: ~/.config/fontconfig/fonts.conf and conf.d, ~/.fonts.conf, its cache under
//     ~/.cache/fontconfig, fonts under ~/.local/share/fonts and ~/.fonts. Its configuration
//     names font folders, other configuration files and matching rules; fontconfig loads no
//     module of any kind. Fonts are parsed by FreeType: a font is data to a parser.
//   Mesa: ~/.drirc, the drivers' options (numbers, flags, extension lists). One option of the
//     loader's, dri_driver, names the driver to load for a GPU's render node, and Mesa joins
//     that name to its own driver folder as it stands; a file of the user's it led to is no
//     root-owned file, and the root programs refuse a window that maps one. Under Xvfb and
//     on any machine without a GPU driver the file is read for the software driver's options
//     alone: the loader looks at its option only for a render node.
//     The shader cache (~/.cache/mesa_shader_cache), which holds machine code, is off.
//   GLib and GIO (libsecret, the desktop portal): GIO loads modules from the system's folder
//     alone once GIO_MODULE_DIR and GIO_EXTRA_MODULES are gone; GSettings reads values from
//     ~/.config/dconf/user and schemas under the data folders, data both.
//   libcurl: nothing of the user's (no ~/.curlrc, which is the curl program's; .netrc off).
//   OpenSSL: the system's configuration alone (OPENSSL_CONF is gone).
// Qt's shader program cache (~/.cache/velk/qtshadercache-*, program binaries a driver would
// take as its own) and the QML disk cache (~/.cache/velk/qmlcache, compiled QML the engine
// would run) are off; Qt Quick's pipeline cache is read only from a file its variables name,
// and those are gone.
constexpr std::string_view kKept[] = {
    "DISPLAY",
    "WAYLAND_DISPLAY",
    "XAUTHORITY",
    "XDG_RUNTIME_DIR",
    "DBUS_SESSION_BUS_ADDRESS",
    "HOME",
    "USER",
    "LOGNAME",
    "XDG_CONFIG_HOME",
    "XDG_DATA_HOME",
    "XDG_CACHE_HOME",
    "XDG_STATE_HOME",
    "XDG_CONFIG_DIRS",
    "XDG_DATA_DIRS",
    "TZ",
    "QT_IM_MODULE",
    "XMODIFIERS",
    "QT_SCALE_FACTOR",
    "QT_SCREEN_SCALE_FACTORS",
    "QT_ENABLE_HIGHDPI_SCALING",
    "QT_SCALE_FACTOR_ROUNDING_POLICY",
    "QT_FONT_DPI",
    "http_proxy",
    "https_proxy",
    "HTTPS_PROXY",
    "all_proxy",
    "ALL_PROXY",
    "no_proxy",
    "NO_PROXY",
    "QT_QPA_PLATFORM",
};
constexpr std::string_view kKeptPrefixes[] = {"XDG_SESSION_", "LC_"};
// Values that are names, never paths: a locale, a language list, an input method plugin.
constexpr std::string_view kNamesOnly[] = {"LANG", "LANGUAGE", "QT_IM_MODULE"};

constexpr char kSystemPath[] = "/usr/bin:/bin";

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool names_only(std::string_view name) {
  return name.starts_with("LC_") ||
         std::find(std::begin(kNamesOnly), std::end(kNamesOnly), name) != std::end(kNamesOnly);
}

}  // namespace

const std::vector<std::string_view>& allowed_window_platforms() {
  static const std::vector<std::string_view> kPlatforms = {"xcb", "wayland", "wayland-egl",
                                                           "offscreen"};
  return kPlatforms;
}

bool window_keeps_variable(std::string_view name, std::string_view value,
                           const std::vector<std::string_view>& extra) {
  if (std::find(extra.begin(), extra.end(), name) != extra.end()) return true;
  const bool listed =
      name == "LANG" || name == "LANGUAGE" ||
      std::find(std::begin(kKept), std::end(kKept), name) != std::end(kKept) ||
      std::any_of(std::begin(kKeptPrefixes), std::end(kKeptPrefixes),
                  [&](std::string_view prefix) { return name.starts_with(prefix); });
  if (!listed) return false;
  return !names_only(name) || value.find('/') == std::string_view::npos;
}

PlatformChoice choose_window_platform(std::string_view value) {
  PlatformChoice choice;
  std::string kept;
  while (!value.empty()) {
    const size_t end = value.find(';');
    const std::string_view entry = value.substr(0, end);
    value = end == std::string_view::npos ? std::string_view() : value.substr(end + 1);
    if (entry.empty()) continue;
    const std::string name = lower(entry.substr(0, entry.find(':')));
    const auto& allowed = allowed_window_platforms();
    if (std::find(allowed.begin(), allowed.end(), name) == allowed.end()) {
      choice.refused.emplace_back(entry);
      continue;
    }
    if (!kept.empty()) kept += ';';
    kept += name;
  }
  if (!kept.empty()) choice.kept = std::move(kept);
  return choice;
}

WindowEnvironmentOutcome confine_window_environment(const std::vector<std::string_view>& extra) {
  WindowEnvironmentOutcome outcome;
  std::vector<std::string> names;
  bool malformed = false;  // an entry without a name or without '=', which unsetenv cannot name
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const size_t equals = text.find('=');
    if (equals == std::string_view::npos || equals == 0) {
      malformed = true;
      outcome.dropped.emplace_back(text.substr(0, equals));
      continue;
    }
    const std::string_view name = text.substr(0, equals);
    if (!window_keeps_variable(name, text.substr(equals + 1), extra)) names.emplace_back(name);
  }
  for (const std::string& name : names) {
    ::unsetenv(name.c_str());
    outcome.dropped.push_back(name);
  }
  if (malformed && environ != nullptr) {
    char** out = environ;
    for (char** in = environ; *in != nullptr; ++in) {
      const char* equals = std::strchr(*in, '=');
      if (equals != nullptr && equals != *in) *out++ = *in;
    }
    *out = nullptr;
  }

  if (const char* platform = std::getenv("QT_QPA_PLATFORM")) {
    const std::string given = platform;
    PlatformChoice choice = choose_window_platform(given);
    if (choice.kept) {
      ::setenv("QT_QPA_PLATFORM", choice.kept->c_str(), 1);
      outcome.refused_platforms = std::move(choice.refused);
    } else if (!choice.refused.empty()) {
      ::unsetenv("QT_QPA_PLATFORM");
      std::string taken;
      for (std::string_view name : allowed_window_platforms()) {
        if (!taken.empty()) taken += ", ";
        taken += name;
      }
      outcome.refusal = "velk: the platform QT_QPA_PLATFORM names ('" + given +
                        "') is not one velk runs on; it runs on " + taken +
                        " (a platform that serves the window to other machines or draws "
                        "outside the desktop is refused)\n";
    } else {
      ::unsetenv("QT_QPA_PLATFORM");
    }
  }

  ::setenv("PATH", kSystemPath, 1);
  // Mesa keeps the machine code it compiles for shaders under ~/.cache/mesa_shader_cache and
  // loads it on the next start into anonymous executable memory. 22.3 reads both names (the
  // older one only without the newer, and says it is deprecated then).
  ::setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
  ::setenv("MESA_GLSL_CACHE_DISABLE", "true", 1);
  // Qt's cache of linked shader programs (driver binaries), beside the attribute set before
  // the application object exists (app/shell/command_line.cc).
  ::setenv("QT_DISABLE_SHADER_DISK_CACHE", "1", 1);
  // Compiled QML from the cache folder would be code from a file the user writes; the
  // variable that forces the cache on over this one is gone above.
  ::setenv("QML_DISABLE_DISK_CACHE", "1", 1);
  return outcome;
}

}  // namespace velk::platform::identity
