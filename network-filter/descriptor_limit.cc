#include "network-filter/descriptor_limit.h"

#include <dirent.h>
#include <sys/resource.h>

#include <algorithm>

namespace velk::network_filter {
namespace {

constexpr rlim_t kWantedDescriptors = 65536;

}  // namespace

std::size_t RaiseDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  const rlim_t wanted = limit.rlim_max == RLIM_INFINITY
                            ? kWantedDescriptors
                            : std::min<rlim_t>(limit.rlim_max, kWantedDescriptors);
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < wanted) {
    rlimit raised = limit;
    raised.rlim_cur = wanted;
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return DescriptorLimit();
}

std::size_t DescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur == RLIM_INFINITY) return kWantedDescriptors;
  return static_cast<std::size_t>(limit.rlim_cur);
}

std::size_t OpenDescriptors() {
  DIR* dir = opendir("/proc/self/fd");
  // Without a descriptor to spare for the listing, the limit is reached.
  if (!dir) return DescriptorLimit();
  std::size_t count = 0;
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(dir);
  return count > 0 ? count - 1 : 0;  // less the listing's own descriptor
}

}  // namespace velk::network_filter
