#pragma once

#include <cstddef>

namespace velk::network_filter {

// Raises the soft limit on open descriptors toward the hard one (up to 65,536, far above what
// the filter can use), so that a filter started from a shell's 1,024 holds what it blocks.
// Returns the soft limit in force afterwards.
std::size_t RaiseDescriptorLimit();

// The soft limit on open descriptors in force now.
std::size_t DescriptorLimit();

// The descriptors this process has open now (its entries in /proc/self/fd).
std::size_t OpenDescriptors();

}  // namespace velk::network_filter
