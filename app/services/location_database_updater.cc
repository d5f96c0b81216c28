/*
 * Finds, downloads, installs and clears away monthly pairs of city and ASN databases. update tries
 * the candidate months from newest to oldest; for each, both files are downloaded under temporary
 * names and handed to the injected file operations for installing. A pair counts as usable only
 * when the build epoch of both its files can be read. The public file operations take mutex_, and
 * the helpers ending in Locked expect their caller to hold it. Months are compared as text, which
 * works because they are zero-padded.
 */
#include "app/services/location_database_updater.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <set>

#include "app/client/velk_core_client.h"
#include "app/http/http_client.h"
#include "app/model/localization.h"
#include "app/model/uuid.h"

#ifndef VELK_LOCATION_DOWNLOAD_BASE
// A build can define its own base. downloadURL adds a path that starts with a slash, so the base
// is written without one at its end.
#define VELK_LOCATION_DOWNLOAD_BASE "https://download.db-ip.com"
#endif

namespace velk::app::services {
namespace fs = std::filesystem;
namespace {

constexpr LocationDatabaseKind kKinds[] = {LocationDatabaseKind::kCity, LocationDatabaseKind::kAsn};

PlatformError updateError(LocationUpdateErrorCode code, std::string description) {
  return PlatformError{std::string(kLocationUpdateErrorDomain), static_cast<int64_t>(code),
                       std::move(description)};
}

// Domain and code are both compared, since the same number can mean something else in another
// domain.
bool isNotPublished(const ClientError& error) {
  const auto* platform = std::get_if<PlatformError>(&error);
  return platform && platform->domain == kLocationUpdateErrorDomain &&
         platform->code == static_cast<int64_t>(LocationUpdateErrorCode::kNotPublished);
}

PlatformError fileError(const std::error_code& ec) {
  return PlatformError{"velk.file", ec.value(), ec.message()};
}

// A directory that cannot be opened, such as one not created yet, gives nullopt instead of an
// exception.
std::optional<std::vector<std::string>> listNames(const fs::path& directory) {
  std::error_code ec;
  fs::directory_iterator it(directory, ec);
  if (ec) return std::nullopt;
  std::vector<std::string> names;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::nullopt;
    names.push_back(it->path().filename().string());
  }
  return names;
}

// Errors are dropped because this is used for cleanup, where the caller already has a more
// important result to return. A missing file is no error here.
void removeQuietly(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}
bool endsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// The padding makes text order equal calendar order for four-digit years: "2024-09" sorts before
// "2024-10", where "2024-9" would not.
std::string formatMonth(int64_t year, int64_t month) {
  char text[32];
  std::snprintf(text, sizeof text, "%04lld-%02lld", static_cast<long long>(year),
                static_cast<long long>(month));
  return text;
}

// Streams one URL at a time into a new file. stop may come from another thread during a transfer,
// hence the atomic flag. The flag is never reset, so a stopped downloader also refuses later
// downloads.
class CurlDownloader final : public LocationDownloader {
 public:
  explicit CurlDownloader(uint64_t max_bytes) : max_bytes_(max_bytes) { http::curlGlobalInit(); }

  void stop() override { stopped_.store(true); }

  Result<DownloadOutcome> download(const std::string& url, const fs::path& destination) override {
    if (stopped_.load()) return aborted();
    // The x mode makes fopen fail if the file exists, so a download cannot overwrite another file.
    // After a failed transfer the partial file stays on disk, and the caller removes it.
    std::FILE* out = std::fopen(destination.c_str(), "wbx");
    if (!out) return PlatformError{"velk.file", errno, "cannot create " + destination.string()};
    // Stays at or below max_bytes_, so the subtraction in the body callback cannot wrap. With a
    // limit of 100 and 90 written, a piece of 10 passes and one of 11 ends the transfer.
    uint64_t written = 0;
    bool failed = false;
    long status = 0;
    CURLcode code = CURLE_FAILED_INIT;
    bool cancelled = false;
    {
      // Lives in an inner scope so that it is gone before the file is closed, and its callback
      // cannot write to a closed stream.
      http::HttpTransfer transfer;
      if (!transfer) {
        std::fclose(out);
        return PlatformError{"curl", CURLE_FAILED_INIT, "curl_easy_init failed"};
      }
      transfer.onBody([&](std::string_view bytes) {
        // Bounded: an answer larger than any edition is cut off and fails.
        if (bytes.size() > max_bytes_ - written) return false;
        if (std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size()) {
          failed = true;
          return false;
        }
        written += bytes.size();
        return true;
      });
      // Lets a stop end the transfer even while no body data arrives.
      transfer.stopWhen([this] { return stopped_.load(); });
      CURL* curl = transfer.handle();
      curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
      curl_easy_setopt(curl, CURLOPT_USERAGENT, kLocationUserAgent);
      // Keeps libcurl from using signals for its timeouts, which matters in a program with several
      // threads.
      curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
      curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
      curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
      // The first URL may use either scheme, but a redirect is followed only to https.
      curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
      curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
      curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 60L);
      // Gives up when the speed stays below one byte per second for 60 seconds. The separate limit
      // of 1800 seconds ends even a steady transfer after half an hour.
      curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
      curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 60L);
      curl_easy_setopt(curl, CURLOPT_TIMEOUT, 1800L);
      curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
      // The value 2 requires the certificate to match the host name, in addition to the check of
      // its chain.
      curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
      code = transfer.perform();
      status = transfer.status();
      cancelled = transfer.cancelled();
    }
    // fclose writes out what is still buffered, so a full disk may show up only here.
    const bool closed = std::fclose(out) == 0;
    // A stop seen between two pieces of the body ends the transfer as a stop seen while
    // waiting does.
    if (cancelled) return aborted();
    if (code != CURLE_OK) {
      return PlatformError{"curl", static_cast<int64_t>(code), curl_easy_strerror(code)};
    }
    if (failed || !closed) {
      return PlatformError{"velk.file", EIO, "cannot write " + destination.string()};
    }
    // Any HTTP status counts as a completed download at this level, even 404; downloadLocked
    // judges it.
    return DownloadOutcome{status};
  }

 private:
  static PlatformError aborted() {
    return PlatformError{"curl", CURLE_ABORTED_BY_CALLBACK,
                         curl_easy_strerror(CURLE_ABORTED_BY_CALLBACK)};
  }

  uint64_t max_bytes_;
  std::atomic<bool> stopped_{false};
};

}  // namespace

std::string_view fileStem(LocationDatabaseKind kind) {
  return kind == LocationDatabaseKind::kCity ? "dbip-city-lite" : "dbip-asn-lite";
}

// Both closures keep the raw pointer, not a copy of the table, so what it points to must outlive
// the returned operations.
LocationDatabaseFileOperations LocationDatabaseFileOperations::core(
    const CoreFunctions* functions) {
  return {[functions](const fs::path& path, LocationDatabaseKind kind) {
            return VelkCoreClient::readLocationDatabaseBuildEpoch(path, kind, functions);
          },
          [functions](const fs::path& from, const fs::path& to, LocationDatabaseKind kind) {
            return VelkCoreClient::installLocationDatabase(from, to, kind, functions);
          }};
}

std::unique_ptr<LocationDownloader> makeCurlLocationDownloader(uint64_t max_bytes) {
  return std::make_unique<CurlDownloader>(max_bytes);
}

std::string defaultLocationDownloadBase() { return VELK_LOCATION_DOWNLOAD_BASE; }

LocationDatabaseUpdater::LocationDatabaseUpdater(fs::path directory,
                                                 std::optional<fs::path> bundled_directory,
                                                 LocationDatabaseFileOperations files,
                                                 std::shared_ptr<LocationDownloader> downloader,
                                                 std::string download_base)
    : directory_(std::move(directory)),
      bundled_directory_(std::move(bundled_directory)),
      files_(std::move(files)),
      downloader_(std::move(downloader)),
      download_base_(std::move(download_base)) {}

std::unique_ptr<LocationDatabaseUpdater> LocationDatabaseUpdater::make(
    const fs::path& data_directory, std::optional<fs::path> bundled_directory) {
  return std::make_unique<LocationDatabaseUpdater>(
      data_directory / "velk" / "GeoIP", std::move(bundled_directory),
      LocationDatabaseFileOperations::core(), makeCurlLocationDownloader());
}

// Uses UTC, so the month does not depend on the machine's time zone. A time that cannot be
// converted gives "0000-00", which sorts before every real month.
std::string LocationDatabaseUpdater::monthText(std::chrono::system_clock::time_point moment) {
  const std::time_t t = std::chrono::system_clock::to_time_t(moment);
  std::tm parts{};
  if (!gmtime_r(&t, &parts)) return formatMonth(0, 0);
  return formatMonth(int64_t{parts.tm_year} + 1900, int64_t{parts.tm_mon} + 1);
}

// The current month comes first and the previous one second, and update relies on that order. In
// January 2025 the result is "2025-01", "2024-12".
std::vector<std::string> LocationDatabaseUpdater::candidateMonths(
    std::chrono::system_clock::time_point now) {
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm parts{};
  if (!gmtime_r(&t, &parts)) return {formatMonth(0, 0), formatMonth(0, 0)};
  int64_t year = int64_t{parts.tm_year} + 1900;
  int64_t month = int64_t{parts.tm_mon} + 1;
  std::vector<std::string> months = {formatMonth(year, month)};
  // One calendar month back; the day does not matter for the month text (31 March gives
  // February, as clamping the day would).
  if (--month == 0) {
    month = 12;
    --year;
  }
  months.push_back(formatMonth(year, month));
  return months;
}

std::string LocationDatabaseUpdater::downloadURL(LocationDatabaseKind kind,
                                                 const std::string& month) const {
  return download_base_ + "/free/" + std::string(fileStem(kind)) + "-" + month + ".mmdb.gz";
}

// Reverses the file name that installLocked builds: "dbip-city-lite-2025-01.mmdb" gives "2025-01".
// A bundled name has no month and gives nullopt.
std::optional<std::string> LocationDatabaseUpdater::installedMonth(const std::string& name,
                                                                   LocationDatabaseKind kind) {
  const std::string prefix = std::string(fileStem(kind)) + "-";
  constexpr std::string_view kSuffix = ".mmdb";
  if (!startsWith(name, prefix) || !endsWith(name, kSuffix)) return std::nullopt;
  // For a city file the length must be 15 + 7 + 5 = 27. This check also guarantees that the seven
  // characters read below exist.
  if (name.size() != prefix.size() + 7 + kSuffix.size()) return std::nullopt;
  const std::string middle = name.substr(prefix.size(), 7);
  if (middle[4] != '-') return std::nullopt;
  for (size_t i = 0; i < middle.size(); ++i) {
    if (i == 4) continue;
    // The cast is needed because isdigit is undefined for negative values, which a plain char can
    // hold for non-ASCII bytes.
    if (!std::isdigit(static_cast<unsigned char>(middle[i]))) return std::nullopt;
  }
  return middle;
}

std::optional<LocationDatabaseFiles> LocationDatabaseUpdater::currentFiles() {
  std::lock_guard lock(mutex_);
  auto bundled = bundledFilesLocked();
  auto installed = newestInstalledFilesLocked();
  if (!installed) return bundled;
  if (!bundled) return installed;
  // On equal months the bundled pair wins; a downloaded pair has to be strictly newer.
  return bundled->month < installed->month ? installed : bundled;
}

std::optional<LocationDatabaseFiles> LocationDatabaseUpdater::bundledFiles() {
  std::lock_guard lock(mutex_);
  return bundledFilesLocked();
}

// Bundled files carry no month in their names, so it is derived from the city file's build epoch.
// The ASN file's epoch is read only to prove that the file is usable.
std::optional<LocationDatabaseFiles> LocationDatabaseUpdater::bundledFilesLocked() {
  if (!bundled_directory_) return std::nullopt;
  LocationDatabaseFiles pair{*bundled_directory_ / "dbip-city-lite.mmdb",
                             *bundled_directory_ / "dbip-asn-lite.mmdb", "", true};
  auto epoch = files_.buildEpoch(pair.city, LocationDatabaseKind::kCity);
  if (!epoch.ok()) return std::nullopt;
  if (!files_.buildEpoch(pair.asn, LocationDatabaseKind::kAsn).ok()) return std::nullopt;
  // Build times past what the clock type holds are clamped rather than wrapped.
  const uint64_t seconds = std::min<uint64_t>(epoch.value(), uint64_t{1} << 40);
  pair.month = monthText(
      std::chrono::system_clock::time_point(std::chrono::seconds(static_cast<int64_t>(seconds))));
  return pair;
}

std::optional<LocationDatabaseFiles> LocationDatabaseUpdater::newestInstalledFiles() {
  std::lock_guard lock(mutex_);
  return newestInstalledFilesLocked();
}

std::optional<LocationDatabaseFiles> LocationDatabaseUpdater::newestInstalledFilesLocked() {
  auto names = listNames(directory_);
  if (!names) return std::nullopt;
  // Sorted newest first, so the loop below returns the latest usable pair. If the newest month is
  // damaged or has only one of its files, the next older one is tried.
  std::set<std::string, std::greater<>> months;
  for (const std::string& name : *names) {
    if (auto month = installedMonth(name, LocationDatabaseKind::kCity)) months.insert(*month);
  }
  for (const std::string& month : months) {
    LocationDatabaseFiles pair{directory_ / ("dbip-city-lite-" + month + ".mmdb"),
                               directory_ / ("dbip-asn-lite-" + month + ".mmdb"), month, false};
    if (files_.buildEpoch(pair.city, LocationDatabaseKind::kCity).ok() &&
        files_.buildEpoch(pair.asn, LocationDatabaseKind::kAsn).ok()) {
      return pair;
    }
  }
  return std::nullopt;
}

// Without a pair to keep, every database file and unfinished download in the directory goes; files
// with other names stay. Only file names are compared, and bundled names have no month, so keeping
// a bundled pair removes all the dated files.
void LocationDatabaseUpdater::removeStaleFiles(
    const std::optional<LocationDatabaseFiles>& keeping) {
  // The lock also keeps this from deleting the temporary file of a download in progress.
  std::lock_guard lock(mutex_);
  auto names = listNames(directory_);
  if (!names) return;
  std::set<std::string> keep;
  if (keeping) {
    keep.insert(keeping->city.filename().string());
    keep.insert(keeping->asn.filename().string());
  }
  for (const std::string& name : *names) {
    if (keep.contains(name)) continue;
    if (startsWith(name, fileStem(LocationDatabaseKind::kCity)) ||
        startsWith(name, fileStem(LocationDatabaseKind::kAsn)) || endsWith(name, ".download")) {
      removeQuietly(directory_ / name);
    }
  }
}

// Returns an empty Outcome when there is nothing newer to install. With "2024-12" current in
// January 2025, only "2025-01" is tried; if it is not published yet, the older candidate is
// skipped and the result is empty.
Result<LocationDatabaseUpdater::Outcome> LocationDatabaseUpdater::update(
    const std::optional<std::string>& current_month, std::chrono::system_clock::time_point now) {
  // Held through the downloads as well, so other calls such as currentFiles wait until the update
  // ends.
  std::lock_guard lock(mutex_);
  for (const std::string& candidate : candidateMonths(now)) {
    if (current_month && *current_month >= candidate) continue;
    auto installed = installLocked(candidate);
    if (installed.ok()) return Outcome{installed.value()};
    // Only a month that is not published yet leads on to the older candidate. Any other failure,
    // such as a lost connection, is returned at once.
    if (!isNotPublished(installed.error())) return installed.error();
  }
  return Outcome{};
}

Result<LocationDatabaseFiles> LocationDatabaseUpdater::install(const std::string& month) {
  std::lock_guard lock(mutex_);
  return installLocked(month);
}

Result<LocationDatabaseFiles> LocationDatabaseUpdater::installLocked(const std::string& month) {
  std::error_code ec;
  fs::create_directories(directory_, ec);
  if (ec) return fileError(ec);
  LocationDatabaseFiles pair{{}, {}, month, false};
  // The city file is installed before the ASN file is fetched. If the second step fails, the city
  // file remains alone, and newestInstalledFilesLocked passes over that month.
  for (LocationDatabaseKind kind : kKinds) {
    auto downloaded = downloadLocked(downloadURL(kind, month));
    if (!downloaded.ok()) return downloaded.error();
    const fs::path destination = directory_ / (std::string(fileStem(kind)) + "-" + month + ".mmdb");
    auto installed = files_.install(downloaded.value(), destination, kind);
    // Removed before the result is checked, so a failed install leaves no temporary file behind.
    removeQuietly(downloaded.value());
    if (!installed.ok()) return installed.error();
    (kind == LocationDatabaseKind::kCity ? pair.city : pair.asn) = destination;
  }
  return pair;
}

Result<fs::path> LocationDatabaseUpdater::download(const std::string& url) {
  std::lock_guard lock(mutex_);
  return downloadLocked(url);
}

Result<fs::path> LocationDatabaseUpdater::downloadLocked(const std::string& url) {
  // A random name avoids a clash with leftovers, which the exclusive open would reject. The suffix
  // is what removeStaleFiles looks for after an interrupted run.
  const fs::path file = directory_ / (uuidString(randomUuid()) + ".download");
  auto outcome = downloader_->download(url, file);
  if (!outcome.ok()) {
    removeQuietly(file);
    return outcome.error();
  }
  const long status = outcome.value().status;
  // From here the caller owns the file and has to remove it.
  if (status == 200) return file;
  removeQuietly(file);
  if (status == 0) {
    return updateError(LocationUpdateErrorCode::kInvalidResponse,
                       localize("DB-IP 返回了无效响应。"));
  }
  if (status == 404) {
    // This code is the one isNotPublished recognises. Other statuses, such as 500, fall through to
    // the last return and stop the update.
    return updateError(LocationUpdateErrorCode::kNotPublished,
                       localize("DB-IP 尚未发布这个月的数据。"));
  }
  return updateError(LocationUpdateErrorCode::kHttpStatus,
                     localizedFormat("DB-IP 返回 HTTP %@。", {static_cast<int64_t>(status)}));
}

}  // namespace velk::app::services
