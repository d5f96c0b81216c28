/*
 * Identifies an executable by its device and inode through stat, and repacks a device number into
 * the kernel's layout.
 */
#include "platform/process/exe_key.h"

#include <sys/sysmacros.h>

namespace velk::platform {

std::optional<ExeKey> exe_key_of(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return std::nullopt;
  return ExeKey::of(st);
}

std::uint64_t kernel_device(std::uint64_t user_dev) {
  const std::uint64_t ma = major(static_cast<dev_t>(user_dev));
  const std::uint64_t mi = minor(static_cast<dev_t>(user_dev));
  // Twelve bits of major sit above twenty of minor: major 8, minor 1 becomes 0x800001.
  return ((ma & 0xfff) << 20) | (mi & 0xfffff);
}

}  // namespace velk::platform
