/*
 * Builds a device record from the host name, the kernel release and the clock. thisDevice asks the
 * system for these and hands them to makeDevice, which fills the record from its arguments, a
 * fixed platform name and a fresh random id. A failed system call leaves its string empty, which
 * makeDevice accepts.
 */
#include "app/viewmodel/this_device.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <chrono>

#include "app/model/uuid.h"

namespace velk::app::viewmodel {

namespace {

// "6.1.0-18-amd64" gives 6, 1, 0: each part is the leading digits of a dot-separated field.
std::array<int64_t, 3> versionParts(const std::string& release) {
  std::array<int64_t, 3> parts{0, 0, 0};
  size_t position = 0;
  for (int64_t& part : parts) {
    if (position >= release.size()) break;
    const char* begin = release.data() + position;
    const char* end = release.data() + release.size();
    auto [next, error] = std::from_chars(begin, end, part);
    // An overflowing field leaves next after its digits, so "99999999999999999999.1" gives 0, 1,
    // 0. A field without digits leaves next at its start, so "garbage" ends the loop below.
    if (error != std::errc()) part = 0;
    if (next >= end || *next != '.') break;
    position = static_cast<size_t>(next - release.data()) + 1;
  }
  return parts;
}

}  // namespace

Device makeDevice(const std::string& hostName, const std::string& kernelRelease, Date now) {
  Device device;
  device.id = randomUuid();
  device.name = hostName.empty() ? "This computer" : hostName;
  device.platform = "Linux";
  const std::array<int64_t, 3> v = versionParts(kernelRelease);
  device.operatingSystemVersion = formatOperatingSystemVersion(v[0], v[1], v[2]);
  device.lastSeenAt = now;
  return device;
}

Device thisDevice() {
  std::array<char, 256> host{};
  std::string hostName;
  // The last byte stays zero, so the name is terminated even when it fills the other 255.
  if (::gethostname(host.data(), host.size() - 1) == 0) hostName = host.data();
  struct utsname names {};
  std::string release;
  if (::uname(&names) == 0) release = names.release;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  return makeDevice(hostName, release, Date::fromUnixMilliseconds(ms));
}

}  // namespace velk::app::viewmodel
