#pragma once

// Test support for the location databases: MaxMind DB files written at test time by
// Debian's MaxMind DB writer for Perl (testdata/write_mmdb.pl), and gzip files of them.

#include <spawn.h>
#include <sys/wait.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace velk::risk::testing {

inline std::string fixture_writer_script() {
  return (std::filesystem::path(__FILE__).parent_path() / "testdata" / "write_mmdb.pl").string();
}

inline int run_process(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Whether the Perl writer is installed (Debian package libmaxmind-db-writer-perl).
inline bool fixture_writer_available() {
  static const bool available =
      run_process({"perl", "-MMaxMind::DB::Writer::Tree", "-MJSON::PP", "-e", "1"}) == 0;
  return available;
}

#define VELK_REQUIRE_MMDB_WRITER()                                                         \
  do {                                                                                     \
    if (!::velk::risk::testing::fixture_writer_available())                                \
      GTEST_SKIP()                                                                         \
          << "the Perl module MaxMind::DB::Writer (libmaxmind-db-writer-perl) is missing"; \
  } while (0)

// Writes `spec` (the JSON the writer script reads) next to `out` and the database to `out`.
inline bool write_database(const std::string& spec, const std::string& out) {
  const std::string spec_path = out + ".spec.json";
  std::ofstream(spec_path, std::ios::binary) << spec;
  const bool ok = run_process({"perl", fixture_writer_script(), spec_path, out}) == 0;
  std::filesystem::remove(spec_path);
  return ok;
}

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

inline void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The bytes as one gzip member.
inline std::string gzip(const std::string& bytes) {
  z_stream stream{};
  deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&stream, bytes.size()) + 64, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// A city database: 8.8.8.0/24 with names in English and Chinese, 1.1.1.0/24 with English
// names only, 2001:db8:1::/48 (IPv6) with a country only.
inline constexpr char kCitySpec[] = R"json({"database_type": "DBIP-City-Lite", "ip_version": 6,
  "build_epoch": 1767225600, "networks": [
  {"network": "8.8.8.0/24", "data": {
    "country": {"iso_code": "US", "names": {"en": "United States", "zh-CN": "美国"}},
    "subdivisions": [{"names": {"en": "California", "zh-CN": "加利福尼亚州"}}, {"names": {"en": "Second"}}],
    "city": {"names": {"en": "Mountain View", "zh-CN": "芒廷维尤"}},
    "location": {"latitude": 37.4056, "longitude": -122.0775}}},
  {"network": "1.1.1.0/24", "data": {
    "country": {"iso_code": "AU", "names": {"en": "Australia"}},
    "city": {"names": {"en": "Sydney"}}}},
  {"network": "2001:db8:1::/48", "data": {"country": {"iso_code": "DE", "names": {"en": "Germany", "zh-CN": "德国"}}}}
]})json";

// An ASN database: 8.8.8.0/24 and 9.9.9.0/24 (the latter in no city record).
inline constexpr char kAsnSpec[] =
    R"json({"database_type": "DBIP-ASN-Lite (compat=GeoLite2-ASN)", "ip_version": 6,
  "build_epoch": 1767225601, "networks": [
  {"network": "8.8.8.0/24", "data": {"autonomous_system_number": 15169, "autonomous_system_organization": "Google LLC"}},
  {"network": "9.9.9.0/24", "data": {"autonomous_system_number": 19281, "autonomous_system_organization": "Quad9"}}
]})json";

// An IPv4-only city database.
inline constexpr char kIpv4CitySpec[] = R"json({"database_type": "Test-City-IPv4", "ip_version": 4,
  "build_epoch": 1600000000, "networks": [
  {"network": "8.8.8.0/24", "data": {"country": {"iso_code": "US", "names": {"en": "United States"}}}}
]})json";

}  // namespace velk::risk::testing
