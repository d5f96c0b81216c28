/*
 * Keeps the filter preferences in a JSON file and converts between the two forms. Loading reads a
 * bounded number of bytes and hands them to the decoder; saving encodes first, fills a temporary
 * file beside the target and renames it into place. Both call their completion once, on the
 * caller's thread, before returning, and report failures as errors in the filter domain.
 */
#include "app/collection/filter_preferences.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>

#include "platform/settings/folders.h"

namespace velk::app::collection {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

PlatformError filter_error(int64_t code, std::string description) {
  return PlatformError{kFilterErrorDomain, code, std::move(description)};
}

// Sorts an errno: no access, not permitted and read-only file system mean permission denied;
// others, such as a full disk (ENOSPC), are internal errors.
PlatformError write_error(int err) {
  const int64_t code = (err == EACCES || err == EPERM || err == EROFS)
                           ? kFilterConfigurationPermissionDenied
                           : kFilterConfigurationInternalError;
  return filter_error(code, std::strerror(err));
}

}  // namespace

std::string encode_filter_preferences(const FilterPreferences& preferences) {
  json doc = json::object();
  doc["enabled"] = preferences.enabled;
  doc["localizedDescription"] = preferences.localizedDescription;
  // The key is left out when there is no configuration, so decoding gives back an unset optional
  // and not one filled with defaults.
  if (preferences.providerConfiguration) {
    const FilterProviderConfiguration& c = *preferences.providerConfiguration;
    doc["providerConfiguration"] = {
        {"filterSockets", c.filterSockets},
        {"filterPackets", c.filterPackets},
        {"filterDataProviderBundleIdentifier", c.filterDataProviderBundleIdentifier}};
  }
  // The strings have to be valid UTF-8, since dump throws on other bytes.
  return doc.dump(2) + "\n";
}

// Absent keys keep their defaults and unknown keys are ignored, but one known key of the wrong
// type rejects the whole document. `{}` thus decodes to the empty preferences, while `{"enabled":
// "yes"}` gives nothing.
std::optional<FilterPreferences> decode_filter_preferences(std::string_view bytes) {
  json doc = json::parse(bytes, nullptr, /*allow_exceptions=*/false);
  // With exceptions off, a parse failure yields a discarded value, which is not an object either,
  // so this one check covers broken text as well as arrays and bare numbers.
  if (!doc.is_object()) return std::nullopt;
  FilterPreferences out;
  // False means a wrong type; an absent key counts as success and leaves the target alone.
  auto boolean = [](const json& object, const char* key, bool& target) {
    auto it = object.find(key);
    if (it == object.end()) return true;
    if (!it->is_boolean()) return false;
    target = it->get<bool>();
    return true;
  };
  auto text = [](const json& object, const char* key, std::string& target) {
    auto it = object.find(key);
    if (it == object.end()) return true;
    if (!it->is_string()) return false;
    target = it->get<std::string>();
    return true;
  };
  if (!boolean(doc, "enabled", out.enabled)) return std::nullopt;
  if (!text(doc, "localizedDescription", out.localizedDescription)) return std::nullopt;
  // null is treated like an absent key and leaves the configuration unset, whereas an empty object
  // sets one with default fields.
  if (auto it = doc.find("providerConfiguration"); it != doc.end() && !it->is_null()) {
    if (!it->is_object()) return std::nullopt;
    FilterProviderConfiguration c;
    if (!boolean(*it, "filterSockets", c.filterSockets) ||
        !boolean(*it, "filterPackets", c.filterPackets) ||
        !text(*it, "filterDataProviderBundleIdentifier", c.filterDataProviderBundleIdentifier)) {
      return std::nullopt;
    }
    out.providerConfiguration = std::move(c);
  }
  return out;
}

FileFilterPreferencesStore::FileFilterPreferencesStore(fs::path file) : file_(std::move(file)) {}

std::optional<fs::path> FileFilterPreferencesStore::default_path() {
  std::optional<fs::path> config = platform::config_home();
  if (!config) return std::nullopt;
  return *config / "velk" / "filter-preferences.json";
}

void FileFilterPreferencesStore::load(LoadCompletion completion) {
  // O_NOFOLLOW makes the open fail when the file itself is a symbolic link, which is then reported
  // as an invalid configuration.
  const int fd = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    const int err = errno;
    // ENOENT also covers a missing folder, so a first run loads as empty preferences.
    if (err == ENOENT) {
      completion(FilterPreferences{}, std::nullopt);
    } else {
      completion(std::nullopt, filter_error(kFilterConfigurationInvalid, std::strerror(err)));
    }
    return;
  }
  std::string bytes;
  char buffer[4096];
  bool too_large = false;
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Kept before close, which may overwrite errno.
      const int err = errno;
      ::close(fd);
      completion(std::nullopt, filter_error(kFilterConfigurationInvalid, std::strerror(err)));
      return;
    }
    if (n == 0) break;
    // Tested before appending, so the buffer never exceeds the limit: exactly 65,536 bytes pass,
    // one more stops the reading.
    if (bytes.size() + static_cast<size_t>(n) > kMaxFileBytes) {
      too_large = true;
      break;
    }
    bytes.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  std::optional<FilterPreferences> preferences =
      too_large ? std::nullopt : decode_filter_preferences(bytes);
  if (!preferences) {
    completion(std::nullopt, filter_error(kFilterConfigurationInvalid,
                                          "The filter preferences file is not valid."));
    return;
  }
  completion(std::move(preferences), std::nullopt);
}

void FileFilterPreferencesStore::save(const FilterPreferences& preferences,
                                      SaveCompletion completion) {
  std::error_code ec;
  // A folder that already exists is no error here.
  fs::create_directories(file_.parent_path(), ec);
  if (ec) {
    completion(write_error(ec.value()));
    return;
  }
  const std::string bytes = encode_filter_preferences(preferences);
  fs::path temporary = file_;
  // Appends to the full name, giving for example filter-preferences.json.tmp. Staying in the same
  // folder keeps the rename within one file system, where it replaces the old file in one step.
  temporary += ".tmp";
  // Truncation clears what an interrupted save may have left. A newly created file is readable and
  // writable by the owner alone, and the rename carries that mode over.
  const int fd =
      ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    completion(write_error(errno));
    return;
  }
  size_t written = 0;
  // write may take fewer bytes than asked, so the loop goes on from where it stopped.
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      ::unlink(temporary.c_str());
      completion(write_error(err));
      return;
    }
    written += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    const int err = errno;
    ::unlink(temporary.c_str());
    completion(write_error(err));
    return;
  }
  // Comes last, so until this point a failure leaves the previous preferences untouched and
  // readers never find a half-written file.
  if (::rename(temporary.c_str(), file_.c_str()) != 0) {
    const int err = errno;
    ::unlink(temporary.c_str());
    completion(write_error(err));
    return;
  }
  completion(std::nullopt);
}

}  // namespace velk::app::collection
