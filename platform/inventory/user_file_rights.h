#pragma once

// The helper runs as root, but a user's own launch places (their home's units and autostart
// entries) must be read with that user's rights: a link the user planted to a file only root
// may read must reveal nothing. For as long as one of these lives, the calling thread opens
// files as the user: its filesystem uid and gid and its supplementary groups are the user's,
// which also drops the thread's file capabilities. Other threads keep theirs.

#include <sys/types.h>

#include <string>
#include <vector>

namespace velk::inventory {

class UserFileRights {
 public:
  UserFileRights(uid_t uid, gid_t gid, const std::vector<gid_t>& groups);
  ~UserFileRights();
  UserFileRights(const UserFileRights&) = delete;
  UserFileRights& operator=(const UserFileRights&) = delete;

  // True when the thread now opens files as the user alone; false when it could not switch
  // (the thread's rights are then as they were, and the caller must not read as the user).
  bool active() const { return active_; }

 private:
  bool active_ = false;
  bool unchanged_ = false;
  uid_t saved_fsuid_ = 0;
  gid_t saved_fsgid_ = 0;
  std::vector<gid_t> saved_groups_;
};

// The supplementary groups of user `name` whose primary group is `gid`; just `gid` when the
// user's groups cannot be read.
std::vector<gid_t> groups_of_user(const std::string& name, gid_t gid);

}  // namespace velk::inventory
