#include "core/risk/geoip.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <maxminddb.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

namespace velk::risk {

class GeoIpDatabase::Impl {
 public:
  MMDB_s mmdb{};
  ~Impl() { MMDB_close(&mmdb); }
};

namespace {

constexpr size_t kCopyBufferBytes = 32'768;
constexpr const char* kPartialSuffix = ".partial";

std::string errno_text(int error) { return std::strerror(error); }

// A text value at the path, or nothing when absent or of another type.
std::optional<std::string> text_at(MMDB_entry_s& entry, const char* const* path) {
  MMDB_entry_data_s data{};
  if (MMDB_aget_value(&entry, &data, path) != MMDB_SUCCESS || !data.has_data) return std::nullopt;
  if (data.type != MMDB_DATA_TYPE_UTF8_STRING) return std::nullopt;
  return std::string(data.utf8_string, data.data_size);
}

std::optional<double> number_at(MMDB_entry_s& entry, const char* const* path) {
  MMDB_entry_data_s data{};
  if (MMDB_aget_value(&entry, &data, path) != MMDB_SUCCESS || !data.has_data) return std::nullopt;
  if (data.type == MMDB_DATA_TYPE_DOUBLE) return data.double_value;
  if (data.type == MMDB_DATA_TYPE_FLOAT) return static_cast<double>(data.float_value);
  return std::nullopt;
}

std::optional<uint32_t> u32_at(MMDB_entry_s& entry, const char* const* path) {
  MMDB_entry_data_s data{};
  if (MMDB_aget_value(&entry, &data, path) != MMDB_SUCCESS || !data.has_data) return std::nullopt;
  switch (data.type) {
    case MMDB_DATA_TYPE_UINT16:
      return data.uint16;
    case MMDB_DATA_TYPE_UINT32:
      return data.uint32;
    case MMDB_DATA_TYPE_UINT64:
      // A number that does not fit is no AS number.
      if (data.uint64 > UINT32_MAX) return std::nullopt;
      return static_cast<uint32_t>(data.uint64);
    default:
      return std::nullopt;
  }
}

// The name under `names` of the object at `object_path` (a null-terminated path prefix):
// "zh-CN" first when Chinese is wanted, then "en".
std::optional<std::string> name_at(MMDB_entry_s& entry,
                                   std::initializer_list<const char*> object_path,
                                   bool chinese_names) {
  std::vector<const char*> path(object_path);
  path.push_back("names");
  path.push_back(nullptr);  // the language
  path.push_back(nullptr);
  const size_t language = path.size() - 2;
  if (chinese_names) {
    path[language] = "zh-CN";
    if (std::optional<std::string> name = text_at(entry, path.data())) return name;
  }
  path[language] = "en";
  return text_at(entry, path.data());
}

// The record of the address, or nothing for a miss or any reader error (an IPv6 address in
// an IPv4-only database, a corrupt search tree).
std::optional<MMDB_entry_s> find_entry(const MMDB_s& mmdb, const IpAddress& address) {
  sockaddr_storage storage{};
  if (address.is_v4()) {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    v4->sin_family = AF_INET;
    std::memcpy(&v4->sin_addr, address.bytes.data(), 4);
  } else {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    v6->sin6_family = AF_INET6;
    std::memcpy(&v6->sin6_addr, address.bytes.data(), 16);
  }
  int mmdb_error = MMDB_SUCCESS;
  // The reader never writes through the handle during a lookup.
  MMDB_lookup_result_s result = MMDB_lookup_sockaddr(
      const_cast<MMDB_s*>(&mmdb), reinterpret_cast<const sockaddr*>(&storage), &mmdb_error);
  if (mmdb_error != MMDB_SUCCESS || !result.found_entry) return std::nullopt;
  return result.entry;
}

// Closes a file descriptor on every path out.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  // Closes now and reports the failure (the last chance to see a write error).
  int close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd);
  }

 private:
  int fd_;
};

bool write_all(int fd, const unsigned char* data, size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

ssize_t read_some(int fd, unsigned char* buffer, size_t size) {
  for (;;) {
    const ssize_t got = ::read(fd, buffer, size);
    if (got >= 0 || errno != EINTR) return got;
  }
}

enum class UnpackOutcome : uint8_t { kDone, kTooLarge, kFailed };

// Inflates gzip data (one member or several in a row) from `in` to `out`, through buffers of
// kCopyBufferBytes, stopping as soon as more than `limit` bytes came out. `detail` receives
// the reason of a failure.
UnpackOutcome unpack_gzip(int in, int out, uint64_t limit, std::string& detail) {
  z_stream stream{};
  // 16 + MAX_WBITS: gzip wrapper only; anything else is a data error.
  if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) {
    detail = "cannot start the gzip decoder";
    return UnpackOutcome::kFailed;
  }
  struct Ender {
    z_stream* s;
    ~Ender() { inflateEnd(s); }
  } ender{&stream};

  std::vector<unsigned char> input(kCopyBufferBytes);
  std::vector<unsigned char> output(kCopyBufferBytes);
  uint64_t produced = 0;
  bool member_open = false;  // inside a gzip member that has not ended yet
  bool any_member = false;
  bool output_full = false;  // the decoder may hold more output without new input
  for (;;) {
    if (stream.avail_in == 0 && !output_full) {
      const ssize_t got = read_some(in, input.data(), input.size());
      if (got < 0) {
        detail = errno_text(errno);
        return UnpackOutcome::kFailed;
      }
      if (got == 0) break;
      stream.next_in = input.data();
      stream.avail_in = static_cast<uInt>(got);
      member_open = true;
      any_member = true;
    }
    stream.next_out = output.data();
    stream.avail_out = static_cast<uInt>(output.size());
    const int status = inflate(&stream, Z_NO_FLUSH);
    if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) {
      detail = stream.msg != nullptr ? stream.msg : "corrupt gzip data";
      return UnpackOutcome::kFailed;
    }
    output_full = stream.avail_out == 0;
    const size_t count = output.size() - stream.avail_out;
    produced += count;
    if (produced > limit) return UnpackOutcome::kTooLarge;
    if (!write_all(out, output.data(), count)) {
      detail = errno_text(errno);
      return UnpackOutcome::kFailed;
    }
    if (status == Z_STREAM_END) {
      member_open = stream.avail_in > 0;  // another member follows in this buffer
      output_full = false;
      if (inflateReset(&stream) != Z_OK) {
        detail = "cannot restart the gzip decoder";
        return UnpackOutcome::kFailed;
      }
    }
  }
  if (member_open || !any_member) {
    detail = any_member ? "unexpected end of the gzip data" : "the file is empty";
    return UnpackOutcome::kFailed;
  }
  return UnpackOutcome::kDone;
}

}  // namespace

GeoIpDatabase::GeoIpDatabase(std::unique_ptr<Impl> impl, LocationDatabaseKind kind)
    : impl_(std::move(impl)), kind_(kind) {}
GeoIpDatabase::GeoIpDatabase(GeoIpDatabase&&) noexcept = default;
GeoIpDatabase& GeoIpDatabase::operator=(GeoIpDatabase&&) noexcept = default;
GeoIpDatabase::~GeoIpDatabase() = default;

uint64_t GeoIpDatabase::build_epoch() const { return impl_->mmdb.metadata.build_epoch; }

void GeoIpDatabase::locate(const IpAddress& address, bool chinese_names,
                           LocationRecord& record) const {
  std::optional<MMDB_entry_s> entry = find_entry(impl_->mmdb, address);
  if (!entry) return;
  if (kind_ == LocationDatabaseKind::kCity) {
    static const char* const kIsoCode[] = {"country", "iso_code", nullptr};
    static const char* const kLatitude[] = {"location", "latitude", nullptr};
    static const char* const kLongitude[] = {"location", "longitude", nullptr};
    record.country_code = text_at(*entry, kIsoCode);
    record.country_name = name_at(*entry, {"country"}, chinese_names);
    record.region = name_at(*entry, {"subdivisions", "0"}, chinese_names);
    record.city = name_at(*entry, {"city"}, chinese_names);
    record.latitude = number_at(*entry, kLatitude);
    record.longitude = number_at(*entry, kLongitude);
  } else {
    static const char* const kNumber[] = {"autonomous_system_number", nullptr};
    static const char* const kOrganization[] = {"autonomous_system_organization", nullptr};
    record.autonomous_system_number = u32_at(*entry, kNumber);
    record.organization = text_at(*entry, kOrganization);
  }
}

Result<GeoIpDatabase> geoip_open_database(const std::string& path, LocationDatabaseKind kind) {
  auto impl = std::make_unique<GeoIpDatabase::Impl>();
  const int status = MMDB_open(path.c_str(), MMDB_MODE_MMAP, &impl->mmdb);
  if (status != MMDB_SUCCESS) {
    std::string text = MMDB_strerror(status);
    // The reader's text does not say why the file could not be read; the system's does.
    if (status == MMDB_FILE_OPEN_ERROR || status == MMDB_IO_ERROR) text += ": " + errno_text(errno);
    // MMDB_open leaves nothing to close on failure; make sure the destructor closes nothing.
    impl->mmdb = MMDB_s{};
    return errors::geoip::open_failed(kind, text);
  }
  const char* type = impl->mmdb.metadata.database_type;
  const std::string found = type == nullptr ? std::string() : std::string(type);
  if (found.find(errors::geoip::expected_type(kind)) == std::string::npos) {
    return errors::geoip::wrong_database_type(kind, found);
  }
  return GeoIpDatabase(std::move(impl), kind);
}

Result<uint64_t> geoip_read_build_epoch(const std::string& path, LocationDatabaseKind kind) {
  Result<GeoIpDatabase> database = geoip_open_database(path, kind);
  if (!database.ok()) return database.error();
  return database->build_epoch();
}

Result<uint64_t> geoip_install_database(const std::string& source_path,
                                        const std::string& destination_path,
                                        LocationDatabaseKind kind, uint64_t max_unpacked_bytes) {
  const std::string partial = destination_path + kPartialSuffix;
  // Every failure after the partial file may exist removes it (ignoring errors of the removal).
  const auto fail = [&](Error error) -> Result<uint64_t> {
    ::unlink(partial.c_str());
    return error;
  };

  FileDescriptor source(::open(source_path.c_str(), O_RDONLY | O_CLOEXEC));
  if (source.get() < 0) return errors::geoip::invalid_archive(kind, errno_text(errno));
  // The download itself must never be the file that is truncated below.
  struct stat source_info {};
  struct stat partial_info {};
  if (::fstat(source.get(), &source_info) == 0 && ::lstat(partial.c_str(), &partial_info) == 0 &&
      source_info.st_dev == partial_info.st_dev && source_info.st_ino == partial_info.st_ino) {
    return errors::geoip::invalid_archive(kind,
                                          "the download is the temporary file of the destination");
  }
  // O_NOFOLLOW: a link planted at the temporary path must not redirect the write elsewhere.
  FileDescriptor out(
      ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666));
  if (out.get() < 0) return fail(errors::geoip::invalid_archive(kind, errno_text(errno)));

  std::string detail;
  switch (unpack_gzip(source.get(), out.get(), max_unpacked_bytes, detail)) {
    case UnpackOutcome::kDone:
      break;
    case UnpackOutcome::kTooLarge:
      return fail(errors::geoip::too_large(kind));
    case UnpackOutcome::kFailed:
      return fail(errors::geoip::invalid_archive(kind, detail));
  }
  if (::fsync(out.get()) != 0 || out.close() != 0) {
    return fail(errors::geoip::invalid_archive(kind, errno_text(errno)));
  }

  uint64_t build_epoch = 0;
  {
    Result<GeoIpDatabase> database = geoip_open_database(partial, kind);
    if (!database.ok()) return fail(database.error());
    build_epoch = database->build_epoch();
  }  // closed before the file moves

  struct stat info {};
  if (::stat(partial.c_str(), &info) != 0)
    return fail(errors::geoip::install_failed(kind, errno_text(errno)));
  if (::chmod(partial.c_str(), info.st_mode & 07555) != 0) {
    return fail(errors::geoip::install_failed(kind, errno_text(errno)));
  }
  if (::rename(partial.c_str(), destination_path.c_str()) != 0) {
    return fail(errors::geoip::install_failed(kind, errno_text(errno)));
  }
  return build_epoch;
}

Result<LocationDatabases> geoip_open_databases(const std::string& city_path,
                                               const std::string& asn_path) {
  Result<GeoIpDatabase> city = geoip_open_database(city_path, LocationDatabaseKind::kCity);
  if (!city.ok()) return city.error();
  Result<GeoIpDatabase> asn = geoip_open_database(asn_path, LocationDatabaseKind::kAsn);
  if (!asn.ok()) return asn.error();
  return LocationDatabases{std::move(city).value(), std::move(asn).value()};
}

std::optional<LocationRecord> geoip_lookup(const LocationDatabases& databases,
                                           const IpAddress& address, bool chinese_names) {
  LocationRecord record;
  databases.city.locate(address, chinese_names, record);
  databases.asn.locate(address, chinese_names, record);
  if (record == LocationRecord{}) return std::nullopt;
  return record;
}

}  // namespace velk::risk
