/*
 * Exercises the updater at two levels: the choice of files and months against fakes, then the
 * whole transfer against a loopback HTTP server. The fakes replace both collaborators, so a
 * database is a short text such as "city:1" and a download is a recorded URL. The loopback fixture
 * instead joins the real libcurl downloader and the built core library to gzip databases generated
 * during the test. Its server runs on other threads, so the request log is guarded by a mutex,
 * while canned answers must be in place before the first request. Tests work in temporary
 * directories and judge the updater by its outcome, the requests made and the files left on disk.
 */
#include "app/services/location_database_updater.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <zlib.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "app/client/core_functions.h"
#include "app/model/test_language.h"

namespace velk::app::services {
namespace {
namespace fs = std::filesystem;
using std::chrono::system_clock;

// The built core library's functions, loaded as the program loads them.
const CoreFunctions* builtCore() {
  // The loader returns either the function table or a text with the reason. ADD_FAILURE marks the
  // test failed but does not leave it, so a null pointer still goes back to the caller.
  const auto loaded = loadCoreFunctions(VELK_CORE_LIBRARY);
  if (const auto* reason = std::get_if<std::string>(&loaded)) {
    ADD_FAILURE() << "the core library did not load: " << *reason;
    return nullptr;
  }
  return std::get<const CoreFunctions*>(loaded);
}

// Noon UTC on the given day. std::tm counts years from 1900 and months from 0, so 1 January 2027
// becomes tm_year 127 and tm_mon 0. timegm reads the fields as UTC, which keeps the result
// independent of the machine's time zone; mktime would not.
system_clock::time_point utc(int year, int month, int day) {
  std::tm parts{};
  parts.tm_year = year - 1900;
  parts.tm_mon = month - 1;
  parts.tm_mday = day;
  parts.tm_hour = 12;
  return system_clock::from_time_t(timegm(&parts));
}

// The process id keeps test processes running side by side apart. Within one process the name
// alone separates directories, so two that are in use together need different names. Removing
// first clears what an earlier process with the same id may have left.
fs::path freshDirectory(const std::string& name) {
  fs::path dir =
      fs::temp_directory_path() / ("velk-geo-" + name + "-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// Replaces existing content. The stream is a temporary, so the file is flushed and closed by the
// end of the statement and can be read as soon as this returns.
void touch(const fs::path& path, const std::string& content = "x") {
  std::ofstream(path) << content;
}

TEST(LocationMonthsTest, InstalledMonthNames) {
  using K = LocationDatabaseKind;
  // The rejected names are near misses, each breaking one rule: the other kind's stem, a dot for
  // the dash, a one-digit month, a dash one place too late, a trailing ".gz", a letter among the
  // digits, no month at all. "20261-2" has the right seven characters, so a check of length alone
  // would accept it.
  struct Case {
    std::string name;
    K kind;
    std::optional<std::string> month;
  } cases[] = {
      {"dbip-city-lite-2026-12.mmdb", K::kCity, "2026-12"},
      {"dbip-asn-lite-2026-11.mmdb", K::kAsn, "2026-11"},
      {"dbip-asn-lite-2026-11.mmdb", K::kCity, std::nullopt},
      {"dbip-city-lite-2026.12.mmdb", K::kCity, std::nullopt},
      {"dbip-city-lite-2026-1.mmdb", K::kCity, std::nullopt},
      {"dbip-city-lite-20261-2.mmdb", K::kCity, std::nullopt},
      {"dbip-city-lite-2026-12.mmdb.gz", K::kCity, std::nullopt},
      {"dbip-city-lite-2a26-12.mmdb", K::kCity, std::nullopt},
      {"dbip-city-lite.mmdb", K::kCity, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LocationDatabaseUpdater::installedMonth(c.name, c.kind), c.month) << c.name;
  }
}

TEST(LocationMonthsTest, Candidates) {
  // Two dates are traps for month arithmetic. January must step back into the previous year, and
  // 31 March must give February: taking one from the month alone makes 31 February, which
  // normalises to 3 March and would yield "2026-03" twice.
  struct Case {
    system_clock::time_point now;
    std::vector<std::string> months;
  } cases[] = {
      {utc(2027, 1, 1), {"2027-01", "2026-12"}},
      {utc(2026, 3, 31), {"2026-03", "2026-02"}},
      {utc(2026, 12, 16), {"2026-12", "2026-11"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LocationDatabaseUpdater::candidateMonths(c.now), c.months) << c.months[0];
  }
}

// Answers each URL with a fixed status and records what it was asked.
class ScriptedDownloader final : public LocationDownloader {
 public:
  // The file is written whatever the status, so the updater meets a body on a 404 too. The content
  // is not real gzip, which is harmless because the fake install does not read its source.
  Result<DownloadOutcome> download(const std::string& url, const fs::path& destination) override {
    urls.push_back(url);
    touch(destination, "gz");
    auto it = statuses.find(url);
    return DownloadOutcome{it == statuses.end() ? 200 : it->second};
  }
  // Keyed by the complete URL; a URL without an entry gets 200. Tests build the keys with
  // downloadURL so that they match what the updater asks for.
  std::map<std::string, long> statuses;
  std::vector<std::string> urls;
};

// A fake core: a file is a valid database of a kind when its content names the kind; the
// build time is read from after the colon.
LocationDatabaseFileOperations fakeFiles() {
  return {[](const fs::path& path, LocationDatabaseKind kind) -> Result<uint64_t> {
            // A missing file and an empty one both fail the read and give "geoip.open"; content
            // for the other kind gives "geoip.type". For "city:1" the prefix is five characters
            // long, and the rest is parsed as build time 1. The text after the colon must be a
            // number, since std::stoull throws otherwise.
            std::ifstream in(path);
            std::string content;
            if (!(in >> content)) return CoreFailure{"geoip.open", "missing"};
            const std::string want = kind == LocationDatabaseKind::kCity ? "city:" : "asn:";
            if (content.rfind(want, 0) != 0) return CoreFailure{"geoip.type", "wrong"};
            return static_cast<uint64_t>(std::stoull(content.substr(want.size())));
          },
          [](const fs::path&, const fs::path& to, LocationDatabaseKind kind) -> Result<uint64_t> {
            // Writes what the build time function above accepts for this kind, so a pair installed
            // through the fake is afterwards recognised as valid.
            touch(to, kind == LocationDatabaseKind::kCity ? "city:1" : "asn:1");
            return uint64_t{1};
          }};
}

// One scenario in consecutive steps on the same two directories; later expectations depend on the
// files put there earlier, so the order matters.
TEST(LocationUpdaterTest, CurrentFilesPrefersNewerInstalledPair) {
  const fs::path dir = freshDirectory("current");
  const fs::path bundle = freshDirectory("bundle");
  // 2026-11-15 in seconds.
  const std::string nov = std::to_string(system_clock::to_time_t(utc(2026, 11, 15)));
  // Shipped files carry no month in their names. The expected "2026-11" can come only from the
  // build time inside them.
  touch(bundle / "dbip-city-lite.mmdb", "city:" + nov);
  touch(bundle / "dbip-asn-lite.mmdb", "asn:" + nov);
  auto downloader = std::make_shared<ScriptedDownloader>();
  LocationDatabaseUpdater updater(dir, bundle, fakeFiles(), downloader, "http://x");
  ASSERT_TRUE(updater.bundledFiles());
  EXPECT_EQ(updater.bundledFiles()->month, "2026-11");

  // Build time 1 lies in January 1970, yet the pair counts as 2026-11: for installed files the
  // month is taken from the name, not from the content.
  touch(dir / "dbip-city-lite-2026-11.mmdb", "city:1");
  touch(dir / "dbip-asn-lite-2026-11.mmdb", "asn:1");
  EXPECT_TRUE(updater.currentFiles()->bundled) << "equal months: the shipped pair";

  // A newer city file without its ASN partner is not used.
  touch(dir / "dbip-city-lite-2026-12.mmdb", "city:1");
  // The newest month with both files wins, so the lone 2026-12 city file leaves the answer at
  // 2026-11 until its partner appears below.
  EXPECT_EQ(updater.newestInstalledFiles()->month, "2026-11");
  touch(dir / "dbip-asn-lite-2026-12.mmdb", "asn:1");
  auto current = updater.currentFiles();
  EXPECT_FALSE(current->bundled);
  EXPECT_EQ(current->month, "2026-12");

  // Without the shipped ASN file there is no shipped pair.
  fs::remove(bundle / "dbip-asn-lite.mmdb");
  EXPECT_FALSE(updater.bundledFiles());

  // Clean-up keeps the pair in use and other files, removes the rest.
  touch(dir / "dbip-city-lite-2026.12.mmdb");
  // Neither this name nor the dotted one above parses as an installed edition, yet both are
  // expected to go: clean-up matches more loosely than installedMonth. The complete 2026-11 pair
  // goes as well, because it is not the pair being kept.
  touch(dir / "dbip-city-litex");
  touch(dir / "abc.download");
  touch(dir / "notes.txt");
  updater.removeStaleFiles(current);
  // A set, because directory iteration has no defined order.
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(dir)) left.insert(e.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{"dbip-asn-lite-2026-12.mmdb",
                                         "dbip-city-lite-2026-12.mmdb", "notes.txt"}));
  fs::remove_all(dir);
  fs::remove_all(bundle);
}

// The directory is shared by the cases and not emptied between them. The third case installs
// 2027-01 and the fourth still asks for it, which shows that update() goes by the month passed in
// and not by what it finds on disk.
TEST(LocationUpdaterTest, CandidatesSkipTheMonthInUseAndOlder) {
  const fs::path dir = freshDirectory("skip");
  // `statuses` is keyed by month and applies to the city file. An empty `installed` means success
  // with nothing to do, not failure. In the last row January answers 404 and December is already
  // in use, so the search ends after one question without an error.
  struct Case {
    std::optional<std::string> current;
    std::map<std::string, long> statuses;
    std::vector<std::string> months_asked;
    std::optional<std::string> installed;
  } cases[] = {
      {"2026-12", {}, {}, std::nullopt},
      {"2027-01", {}, {}, std::nullopt},
      {"2026-11", {}, {"2027-01"}, "2027-01"},
      {std::nullopt, {{"2027-01", 404}}, {"2027-01", "2026-12"}, "2026-12"},
      {"2026-11", {{"2027-01", 404}}, {"2027-01", "2026-12"}, "2026-12"},
      {"2026-12", {{"2027-01", 404}}, {"2027-01"}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto downloader = std::make_shared<ScriptedDownloader>();
    LocationDatabaseUpdater updater(dir, std::nullopt, fakeFiles(), downloader, "http://x");
    for (const auto& [month, status] : c.statuses) {
      // A status for the city file is enough, since it is requested first and a 404 there ends
      // that month before the ASN file is asked for.
      downloader->statuses[updater.downloadURL(LocationDatabaseKind::kCity, month)] = status;
    }
    // December 2026 is "this month" only for the first case; the others run on 1 January.
    const auto now =
        c.current == "2026-12" && c.statuses.empty() ? utc(2026, 12, 16) : utc(2027, 1, 1);
    auto outcome = updater.update(c.current, now);
    ASSERT_TRUE(outcome.ok()) << coreErrorDetail(outcome.error());
    std::vector<std::string> months;
    for (const auto& url : downloader->urls) {
      // A month that succeeds requests both files; counting city URLs alone lists it once.
      if (url.find("city") != std::string::npos) {
        // The URL ends in, for example, "2027-01.mmdb.gz": seven characters of month and eight of
        // extension, hence 15 from the end.
        months.push_back(url.substr(url.size() - 15, 7));
      }
    }
    EXPECT_EQ(months, c.months_asked) << c.current.value_or("none");
    EXPECT_EQ(
        outcome.value().installed ? std::optional(outcome.value().installed->month) : std::nullopt,
        c.installed);
  }
  fs::remove_all(dir);
}

// A loopback DB-IP with .mmdb.gz fixtures written by the MaxMind writer.
class LoopbackUpdaterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = freshDirectory("loop");
    fixtures_ = freshDirectory("fixtures");
    // Serves by file name: a fixed status comes first, then a body, and anything else is 404,
    // which is how an edition not yet published looks to the updater.
    server_.Get(R"(/free/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
      {
        // Handlers run on the server's threads. The lock covers the two logs only; `statuses_` and
        // `bodies_` are read without it, so tests fill them before starting a transfer.
        std::lock_guard lock(mutex_);
        requests_.push_back(req.matches[1]);
        agents_.push_back(req.get_header_value("User-Agent"));
      }
      const std::string name = req.matches[1];
      if (auto it = statuses_.find(name); it != statuses_.end()) {
        res.status = it->second;
        return;
      }
      auto body = bodies_.find(name);
      if (body == bodies_.end()) {
        res.status = 404;
        return;
      }
      res.status = 200;
      res.set_content(body->second, "application/gzip");
    });
    // Binding before the thread starts makes the port known here, and letting the system pick it
    // avoids clashes with other processes.
    port_ = server_.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port_, 0);
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  void TearDown() override {
    // listen_after_bind blocks its thread until the server is stopped, so stop must come before
    // join.
    server_.stop();
    thread_.join();
    fs::remove_all(dir_);
    fs::remove_all(fixtures_);
  }

  // Builds a one-network database with the Perl script and returns it gzipped, or an empty string
  // when the script fails, which callers can check. `type` also names the scratch files, so the
  // city and ASN fixtures do not overwrite each other.
  std::string mmdbGz(const std::string& type, const std::string& data_json) {
    const fs::path description = fixtures_ / (type + ".json");
    const fs::path out = fixtures_ / (type + ".mmdb");
    std::ofstream(description) << R"({"database_type":")" << type
                               << R"(","ip_version":6,"build_epoch":1796083200,"networks":[)"
                               << R"({"network":"8.8.8.0/24","data":)" << data_json << "}]}";
    const std::string command = std::string("perl ") + VELK_WRITE_MMDB_SCRIPT + " " +
                                description.string() + " " + out.string();
    if (std::system(command.c_str()) != 0) return {};
    std::ifstream in(out, std::ios::binary);
    const std::string raw((std::istreambuf_iterator<char>(in)), {});
    // compressBound allows for zlib's own wrapper; the extra 64 bytes leave room for the larger
    // gzip header and trailer. With that much space a single deflate call with Z_FINISH completes
    // the stream.
    uLongf size = compressBound(raw.size()) + 64;
    std::string gz(size, '\0');
    // A gzip stream, as the download area serves it.
    z_stream z{};
    // Window bits 15 is the largest window, and adding 16 makes zlib write a gzip wrapper instead
    // of its own.
    deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
    z.avail_in = raw.size();
    z.next_out = reinterpret_cast<Bytef*>(gz.data());
    z.avail_out = gz.size();
    deflate(&z, Z_FINISH);
    // total_out is the number of bytes produced; the unused tail of the buffer must not be served.
    gz.resize(z.total_out);
    deflateEnd(&z);
    return gz;
  }

  std::string cityGz() { return mmdbGz("DBIP-City-Lite", R"({"country":{"iso_code":"US"}})"); }
  std::string asnGz() { return mmdbGz("DBIP-ASN-Lite", R"({"autonomous_system_number":15169})"); }

  // The updater holds a mutex and can be neither copied nor moved. Returning the constructor
  // expression directly builds it in the caller's variable; a named local returned from here would
  // not compile.
  LocationDatabaseUpdater updater() {
    return LocationDatabaseUpdater(
        dir_, std::nullopt, LocationDatabaseFileOperations::core(builtCore()),
        makeCurlLocationDownloader(), "http://127.0.0.1:" + std::to_string(port_));
  }

  // Returns a copy made under the lock, so the caller can compare it while the server is still
  // running.
  std::vector<std::string> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  fs::path dir_, fixtures_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> requests_;
  std::vector<std::string> agents_;
  std::map<std::string, int> statuses_;
  std::map<std::string, std::string> bodies_;
};

TEST_F(LoopbackUpdaterTest, NotYetPublishedMonthInstallsThePreviousOne) {
  const std::string city = cityGz(), asn = asnGz();
  ASSERT_FALSE(city.empty());
  ASSERT_FALSE(asn.empty());
  bodies_["dbip-city-lite-2026-12.mmdb.gz"] = city;
  bodies_["dbip-asn-lite-2026-12.mmdb.gz"] = asn;
  auto u = updater();
  auto outcome = u.update(std::nullopt, utc(2027, 1, 1));
  ASSERT_TRUE(outcome.ok()) << coreErrorDetail(outcome.error());
  ASSERT_TRUE(outcome.value().installed);
  EXPECT_EQ(outcome.value().installed->month, "2026-12");
  // The January ASN file is absent from the list: the 404 for its city file already rules that
  // month out.
  EXPECT_EQ(requests(), (std::vector<std::string>{"dbip-city-lite-2027-01.mmdb.gz",
                                                  "dbip-city-lite-2026-12.mmdb.gz",
                                                  "dbip-asn-lite-2026-12.mmdb.gz"}));
  for (const auto& agent : agents_) EXPECT_EQ(agent, "Velk/1.0 IP-Location-Update");
  // Finds the pair again from disk, through the real core, and compares paths, month and the
  // bundled flag with what update() reported.
  EXPECT_EQ(u.currentFiles(), outcome.value().installed);
  // No download is left behind.
  for (const auto& e : fs::directory_iterator(dir_)) {
    EXPECT_NE(e.path().extension(), ".download") << e.path();
  }
}

TEST_F(LoopbackUpdaterTest, ServerErrorIsReportedAndNothingElseTried) {
  statuses_["dbip-city-lite-2027-01.mmdb.gz"] = 503;
  // Makes the previous month available, so that wrongly falling back to it after a 503 would show
  // up in the request list. Only a 404 means "not yet published".
  bodies_["dbip-city-lite-2026-12.mmdb.gz"] = "unused";
  auto u = updater();
  struct Case {
    UILanguage language;
    std::string text;
  } cases[] = {{UILanguage::kEnglish, "DB-IP returned HTTP 503."},
               {UILanguage::kSimplifiedChinese, "DB-IP 返回 HTTP 503。"}};
  for (const auto& c : cases) {
    ScopedLanguage language(c.language);
    auto outcome = u.update(std::nullopt, utc(2027, 1, 1));
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(localizedDescription(outcome.error()), c.text);
  }
  // One request for each language, both for the same file: the first failure does not keep the
  // second update from asking again.
  EXPECT_EQ(requests(), (std::vector<std::string>{"dbip-city-lite-2027-01.mmdb.gz",
                                                  "dbip-city-lite-2027-01.mmdb.gz"}));
}

TEST_F(LoopbackUpdaterTest, FailedSecondFileLeavesTheFirstInstalled) {
  bodies_["dbip-city-lite-2027-01.mmdb.gz"] = cityGz();
  // Arrives with status 200, so the transfer succeeds and the failure comes from unpacking.
  bodies_["dbip-asn-lite-2027-01.mmdb.gz"] = "not gzip at all";
  auto u = updater();
  auto outcome = u.update(std::nullopt, utc(2027, 1, 1));
  ASSERT_FALSE(outcome.ok());
  EXPECT_TRUE(fs::exists(dir_ / "dbip-city-lite-2027-01.mmdb"));
  EXPECT_FALSE(fs::exists(dir_ / "dbip-asn-lite-2027-01.mmdb"));
  EXPECT_FALSE(u.newestInstalledFiles()) << "a city file without its partner is not a pair";
  EXPECT_EQ(requests().size(), 2u) << "the previous month is not tried";
  // With no pair to keep, the lone city file is stale too and the directory ends up empty.
  u.removeStaleFiles(std::nullopt);
  EXPECT_TRUE(fs::is_empty(dir_));
}

// Relies on nothing listening on port 1. Only the "curl#" prefix is checked, because the point is
// that the transfer's error is passed on, whatever its number.
TEST_F(LoopbackUpdaterTest, UnreachableServerIsATransferError) {
  auto u =
      LocationDatabaseUpdater(dir_, std::nullopt, LocationDatabaseFileOperations::core(builtCore()),
                              makeCurlLocationDownloader(), "http://127.0.0.1:1");
  auto outcome = u.update(std::nullopt, utc(2027, 1, 1));
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(coreErrorCode(outcome.error()).rfind("curl#", 0), 0u) << coreErrorCode(outcome.error());
}

TEST_F(LoopbackUpdaterTest, OversizedAnswerIsCutOff) {
  // Four times the 1,024 bytes allowed below. Going over the limit surfaces as libcurl's write
  // error, and the loop at the end checks that the partial file is gone.
  bodies_["dbip-city-lite-2027-01.mmdb.gz"] = std::string(4096, 'x');
  auto u = LocationDatabaseUpdater(
      dir_, std::nullopt, LocationDatabaseFileOperations::core(builtCore()),
      makeCurlLocationDownloader(1024), "http://127.0.0.1:" + std::to_string(port_));
  auto outcome = u.update(std::nullopt, utc(2027, 1, 1));
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(coreErrorCode(outcome.error()), "curl#" + std::to_string(CURLE_WRITE_ERROR));
  for (const auto& e : fs::directory_iterator(dir_)) ADD_FAILURE() << e.path();
}

TEST_F(LoopbackUpdaterTest, StopEndsAStalledDownloadAndRefusesLaterOnes) {
  // The server sends one byte, then nothing until the test ends: without a stop the transfer
  // would wait the full minute without data.
  std::atomic<bool> released{false};
  // Counts requests that reach the stalled route, to prove at the end that the later update never
  // contacted the server.
  std::atomic<int> asked{0};
  server_.Get("/stall/(.+)", [&](const httplib::Request&, httplib::Response& res) {
    ++asked;
    res.set_chunked_content_provider("application/gzip",
                                     [&released](size_t, httplib::DataSink& sink) {
                                       sink.write("x", 1);
                                       // At most 300 waits of 50 ms, about 15 s, so the handler
                                       // ends even if it is never released. That is longer than
                                       // the 10 s allowed for the stop below, so a transfer that
                                       // finishes in time did not finish because the server gave
                                       // up.
                                       for (int i = 0; i < 300 && !released.load(); ++i) {
                                         std::this_thread::sleep_for(std::chrono::milliseconds(50));
                                       }
                                       sink.done();
                                       return true;
                                     });
  });
  auto u = LocationDatabaseUpdater(
      dir_, std::nullopt, LocationDatabaseFileOperations::core(builtCore()),
      makeCurlLocationDownloader(), "http://127.0.0.1:" + std::to_string(port_) + "/stall");
  const std::string url = u.downloadURL(LocationDatabaseKind::kCity, "2027-01");
  std::promise<Result<fs::path>> finished;
  // download() blocks, so it runs on its own thread and hands its result over through the promise.
  // stop() is called from this thread and goes straight to the downloader without taking the
  // updater's lock, which the running operation holds.
  std::thread transfer([&] { finished.set_value(u.download(url)); });
  // Wait until the byte arrived, then stop.
  std::future<Result<fs::path>> result = finished.get_future();
  // A timeout is the wanted result here: it shows the transfer is still under way, so the stop
  // interrupts something real.
  EXPECT_EQ(result.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  const auto stopped_at = std::chrono::steady_clock::now();
  u.stop();
  ASSERT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_LT(std::chrono::steady_clock::now() - stopped_at, std::chrono::seconds(10));
  Result<fs::path> outcome = result.get();
  // Lets the server's handler leave its loop at the next 50 ms step, so that shutting the server
  // down need not wait out the rest of the 15 s.
  released = true;
  // Joined before the next ASSERT, which returns from the test on failure; destroying a thread
  // that is still joinable would terminate the program.
  transfer.join();
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(coreErrorCode(outcome.error()), "curl#" + std::to_string(CURLE_ABORTED_BY_CALLBACK));
  for (const auto& e : fs::directory_iterator(dir_)) ADD_FAILURE() << "left behind: " << e.path();

  // Every later transfer fails at once, without asking the server.
  auto later = u.update(std::nullopt, utc(2027, 1, 1));
  ASSERT_FALSE(later.ok());
  EXPECT_EQ(coreErrorCode(later.error()), "curl#" + std::to_string(CURLE_ABORTED_BY_CALLBACK));
  EXPECT_EQ(asked.load(), 1);
}

}  // namespace
}  // namespace velk::app::services
