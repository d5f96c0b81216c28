/*
 * Packs the major number into 12 bits above a 20-bit minor: device 8:1 becomes 0x800001.
 */
#include "network-filter/exe_key.h"

#include <sys/sysmacros.h>

namespace velk::network_filter {

std::uint64_t KernelDevice(std::uint64_t user_dev) {
  const std::uint64_t ma = major(static_cast<dev_t>(user_dev));
  const std::uint64_t mi = minor(static_cast<dev_t>(user_dev));
  return ((ma & 0xfff) << 20) | (mi & 0xfffff);
}

}  // namespace velk::network_filter
