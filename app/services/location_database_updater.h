#pragma once

// Keeps the offline location databases (a city and an ASN database, one edition of each per
// month) current: says which pair the application should open (the newest installed pair, or
// the copies shipped with the application when those are at least as new), downloads and
// installs the editions of this month or, while that is not yet published, of the previous
// one, and removes files no longer needed. Checking, reading build times and unpacking are the
// core's; opening the chosen pair is the dashboard's.
//
// Operations never overlap (one lock); the dashboard runs them off the main thread.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/client/location_database_kind.h"
#include "app/client/result.h"

namespace velk::app {
struct CoreFunctions;
}

namespace velk::app::services {

struct LocationDatabaseFiles {
  std::filesystem::path city;
  std::filesystem::path asn;
  std::string month;
  bool bundled = false;
  friend bool operator==(const LocationDatabaseFiles&, const LocationDatabaseFiles&) = default;
};

// "dbip-city-lite" and "dbip-asn-lite".
std::string_view fileStem(LocationDatabaseKind kind);

// The core's two file functions; the defaults call the core client's.
struct LocationDatabaseFileOperations {
  std::function<Result<uint64_t>(const std::filesystem::path&, LocationDatabaseKind)> buildEpoch;
  std::function<Result<uint64_t>(const std::filesystem::path& download,
                                 const std::filesystem::path& destination, LocationDatabaseKind)>
      install;
  // Null functions: those of the core library beside the program.
  static LocationDatabaseFileOperations core(const CoreFunctions* functions = nullptr);
};

// One download into a file: the HTTP status, or the transfer's error.
struct DownloadOutcome {
  // 0 when the answer was not an HTTP response.
  long status = 0;
};
class LocationDownloader {
 public:
  virtual ~LocationDownloader() = default;
  // Writes the body to `destination` (created); the error is the transfer's.
  virtual Result<DownloadOutcome> download(const std::string& url,
                                           const std::filesystem::path& destination) = 0;
  // Ends the transfer under way, if any, within about a second, and makes every later one
  // fail at once: the program is quitting and must not wait for a slow download. Callable
  // from any thread.
  virtual void stop() {}
};

// Over libcurl: the User-Agent below, 60 s without data fails a request, 1,800 s for a whole
// edition, no cookies, redirects followed to HTTPS only, certificate checks always on, and at
// most `max_bytes` written. After stop() a transfer ends with CURLE_ABORTED_BY_CALLBACK.
inline constexpr const char* kLocationUserAgent = "Velk/1.0 IP-Location-Update";
std::unique_ptr<LocationDownloader> makeCurlLocationDownloader(uint64_t max_bytes = uint64_t{2}
                                                                                    << 30);

// The error domain of the update's own failures; codes below.
inline constexpr std::string_view kLocationUpdateErrorDomain = "velk.location-update";
enum class LocationUpdateErrorCode : int64_t {
  kHttpStatus = 1,
  kNotPublished = 2,
  kInvalidResponse = 3
};

// The build's base address of the download area (scheme and host, no trailing slash).
std::string defaultLocationDownloadBase();

class LocationDatabaseUpdater {
 public:
  struct Outcome {
    // The installed pair; none when up to date.
    std::optional<LocationDatabaseFiles> installed;
  };

  LocationDatabaseUpdater(std::filesystem::path directory,
                          std::optional<std::filesystem::path> bundled_directory,
                          LocationDatabaseFileOperations files,
                          std::shared_ptr<LocationDownloader> downloader,
                          std::string download_base = defaultLocationDownloadBase());

  // "velk/GeoIP" in the data folder; the folder is made by the first installation only.
  static std::unique_ptr<LocationDatabaseUpdater> make(
      const std::filesystem::path& data_directory,
      std::optional<std::filesystem::path> bundled_directory);

  std::optional<LocationDatabaseFiles> currentFiles();
  Result<Outcome> update(const std::optional<std::string>& current_month,
                         std::chrono::system_clock::time_point now);
  void removeStaleFiles(const std::optional<LocationDatabaseFiles>& keeping);
  // Stops the downloader (see LocationDownloader::stop); callable from any thread.
  void stop() { downloader_->stop(); }

  Result<LocationDatabaseFiles> install(const std::string& month);
  Result<std::filesystem::path> download(const std::string& url);
  std::optional<LocationDatabaseFiles> bundledFiles();
  std::optional<LocationDatabaseFiles> newestInstalledFiles();

  std::string downloadURL(LocationDatabaseKind kind, const std::string& month) const;
  static std::optional<std::string> installedMonth(const std::string& file_name,
                                                   LocationDatabaseKind kind);
  // This month and the one before, in UTC.
  static std::vector<std::string> candidateMonths(std::chrono::system_clock::time_point now);
  static std::string monthText(std::chrono::system_clock::time_point moment);

  const std::filesystem::path& directory() const { return directory_; }

 private:
  std::optional<LocationDatabaseFiles> bundledFilesLocked();
  std::optional<LocationDatabaseFiles> newestInstalledFilesLocked();
  Result<LocationDatabaseFiles> installLocked(const std::string& month);
  Result<std::filesystem::path> downloadLocked(const std::string& url);

  std::recursive_mutex mutex_;
  std::filesystem::path directory_;
  std::optional<std::filesystem::path> bundled_directory_;
  LocationDatabaseFileOperations files_;
  std::shared_ptr<LocationDownloader> downloader_;
  std::string download_base_;
};

}  // namespace velk::app::services
