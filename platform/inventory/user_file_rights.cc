#include "platform/inventory/user_file_rights.h"

#include <grp.h>
#include <sys/fsuid.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace velk::inventory {
namespace {

// The raw system calls change this thread alone; glibc's setgroups would change every
// thread of the process, and the helper's other threads must keep root's rights.
int thread_setgroups(const std::vector<gid_t>& groups) {
  return static_cast<int>(syscall(SYS_setgroups, groups.size(), groups.data()));
}

std::vector<gid_t> thread_groups() {
  int count = static_cast<int>(syscall(SYS_getgroups, 0, nullptr));
  if (count <= 0) return {};
  std::vector<gid_t> groups(static_cast<size_t>(count));
  count = static_cast<int>(syscall(SYS_getgroups, count, groups.data()));
  groups.resize(count > 0 ? static_cast<size_t>(count) : 0);
  return groups;
}

// setfsuid and setfsgid return the previous value whatever happens; asking again with an
// invalid id reads the current one back.
uid_t current_fsuid() { return static_cast<uid_t>(setfsuid(static_cast<uid_t>(-1))); }
gid_t current_fsgid() { return static_cast<gid_t>(setfsgid(static_cast<gid_t>(-1))); }

}  // namespace

UserFileRights::UserFileRights(uid_t uid, gid_t gid, const std::vector<gid_t>& groups) {
  if (geteuid() != 0 && uid == geteuid()) {
    // Not root, and that user already: nothing to give up, and no right to change anything.
    unchanged_ = true;
    active_ = true;
    return;
  }
  saved_fsuid_ = current_fsuid();
  saved_fsgid_ = current_fsgid();
  saved_groups_ = thread_groups();
  // Groups and gid first: once the fsuid is the user's, the thread may no longer set them.
  if (thread_setgroups(groups) != 0) return;
  setfsgid(gid);
  setfsuid(uid);
  active_ = current_fsuid() == uid && current_fsgid() == gid;
}

UserFileRights::~UserFileRights() {
  if (unchanged_) return;
  setfsuid(saved_fsuid_);
  setfsgid(saved_fsgid_);
  thread_setgroups(saved_groups_);
}

std::vector<gid_t> groups_of_user(const std::string& name, gid_t gid) {
  std::vector<gid_t> groups(64);
  for (int attempt = 0; attempt < 3; ++attempt) {
    int count = static_cast<int>(groups.size());
    if (getgrouplist(name.c_str(), gid, groups.data(), &count) >= 0) {
      groups.resize(static_cast<size_t>(count));
      return groups;
    }
    if (count <= static_cast<int>(groups.size()) || count > 65536) break;
    groups.resize(static_cast<size_t>(count));
  }
  return {gid};
}

}  // namespace velk::inventory
