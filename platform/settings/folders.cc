/*
 * Works out per-user folders from environment variables, falling back from the XDG variables to
 * the home folder and from HOME to the password database. These lookups only build paths; creating
 * a folder is a separate step for the caller.
 */
#include "platform/settings/folders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace velk::platform {
namespace fs = std::filesystem;

namespace {

std::optional<fs::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  if (!value || value[0] != '/') return std::nullopt;  // the XDG rules ignore relative values
  return fs::path(value);
}

}  // namespace

std::optional<fs::path> home_folder() {
  if (auto home = absolute_env("HOME")) return home;
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* result = nullptr;
  // getpwuid_r also returns 0 when the user has no entry, leaving result null. pw_dir points into
  // buffer, so the path is copied out before returning.
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result &&
      result->pw_dir && result->pw_dir[0] == '/') {
    return fs::path(result->pw_dir);
  }
  return std::nullopt;
}

std::optional<fs::path> config_home() {
  if (auto dir = absolute_env("XDG_CONFIG_HOME")) return dir;
  if (auto home = home_folder()) return *home / ".config";
  return std::nullopt;
}

std::optional<fs::path> data_home() {
  if (auto dir = absolute_env("XDG_DATA_HOME")) return dir;
  if (auto home = home_folder()) return *home / ".local" / "share";
  return std::nullopt;
}

std::optional<fs::path> application_data_folder() {
  if (auto data = data_home()) return *data / "velk";
  return std::nullopt;
}

std::optional<fs::path> settings_file(std::string_view program) {
  // The name must stay a single path component, so that "../x" cannot lead outside the velk
  // folder.
  if (program.empty() || program.find('/') != std::string_view::npos || program == "." ||
      program == "..") {
    return std::nullopt;
  }
  if (auto config = config_home()) return *config / "velk" / (std::string(program) + ".json");
  return std::nullopt;
}

fs::path service_state_folder(std::string_view service) {
  return fs::path("/var/lib/velk") / std::string(service);
}

bool create_private_folder(const fs::path& folder) {
  std::error_code ec;
  if (fs::is_directory(folder, ec)) return true;
  // Parents come first, since mkdir makes one level. The recursion ends at an existing folder, at
  // the root (its own parent) or at an empty parent.
  if (folder.has_parent_path() && folder.parent_path() != folder &&
      !create_private_folder(folder.parent_path())) {
    return false;
  }
  if (::mkdir(folder.c_str(), 0700) == 0) return true;
  // Another process may have made the folder since the first check, which counts as success; a
  // plain file of that name does not.
  return errno == EEXIST && fs::is_directory(folder, ec);
}

}  // namespace velk::platform
