#pragma once

// The window's defences against code that runs as its own user. Our root programs serve the
// window alone, so whatever could act in its place must be kept out of it: other processes of
// the same user (tracing it, reading its memory, copying its descriptors) and code named by
// its environment (loader variables, Qt plugin and QML import paths, graphics and toolkit
// module paths).

#include <string>
#include <string_view>
#include <vector>

namespace velk::platform::identity {

// Environment variables that make a process of ours load code from a path they name.
const std::vector<std::string_view>& code_loading_environment_variables();

struct HardeningOutcome {
  bool non_dumpable = false;          // no process of our user may trace us any more
  bool capabilities_dropped = false;  // the file capability that put the loader in secure
                                      // mode grants nothing once we run
  std::vector<std::string> cleared;   // variables that were set and are now gone
};

// Call first thing in main, before any library reads the environment or starts a thread:
// makes the process non-dumpable, drops what the installed file's capability granted (users
// other than root), and removes the code-loading variables from the environment. Qt's
// platform name (QT_QPA_PLATFORM) stays: it names a plugin of the system's own folder.
HardeningOutcome harden_this_process();

}  // namespace velk::platform::identity
