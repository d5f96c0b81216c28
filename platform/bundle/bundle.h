#pragma once

// Bundle reader. Stands in for the macOS bundle services: a bundle here is a folder under the
// installed share/velk/ (or build/stage/share/velk/) holding an XML Info.plist and an
// optional Resources/ folder. It answers the bundle identifier, Info.plist keys (such as
// NetworkExtension / NEMachServiceName) and resource look-ups, and says whether a program
// runs from the install prefix ("installed in /Applications" on macOS).

#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "platform/bundle/plist_value.h"

namespace velk::platform {

class Bundle {
 public:
  // The bundle whose Info.plist lies directly in `root`; nothing when that file is missing,
  // unreadable, too large or not an XML property list holding a dictionary.
  static std::optional<Bundle> open(const std::filesystem::path& root);

  const std::filesystem::path& root() const { return root_; }
  // CFBundleIdentifier when it is a non-empty text, else empty.
  const std::string& identifier() const { return identifier_; }
  const PlistDict& info() const { return info_; }
  // The value under a key, or under a path of keys through nested dictionaries
  // ({"NetworkExtension", "NEMachServiceName"}); nothing when any step is missing.
  const PlistValue* info_value(std::initializer_list<std::string_view> key_path) const;
  // The text under a key path, or nothing when missing or not a text.
  std::optional<std::string> info_string(std::initializer_list<std::string_view> key_path) const;
  // Resources/<name> when it is an existing regular file; a name with a "/" or one of "",
  // ".", ".." is refused so a caller's text cannot leave the folder.
  std::optional<std::filesystem::path> resource(std::string_view name) const;

 private:
  std::filesystem::path root_;
  std::string identifier_;
  PlistDict info_;
};

// The share/velk/ folder beside a program: <prefix>/share/velk for <prefix>/bin/<program> and
// <prefix>/libexec/velk/<program>; nothing for a program elsewhere.
std::optional<std::filesystem::path> share_dir_for_executable(const std::filesystem::path& exe);

// The bundle under <share_dir>/bundles/ whose identifier is `identifier`.
std::optional<Bundle> find_bundle(const std::filesystem::path& share_dir,
                                  std::string_view identifier);

// True when `exe` lies in <install_prefix>/bin or <install_prefix>/libexec/velk, both taken
// without symbolic links; a build or download folder is not installed.
bool is_installed_executable(const std::filesystem::path& exe,
                             const std::filesystem::path& install_prefix);

// The prefix this build installs into.
std::filesystem::path install_prefix();

// The build tree's stage (build/stage/), laid out as an installed Velk; the run command starts
// the programs from there.
std::filesystem::path stage_prefix();
// The build tree's test stage (build/test-stage/), laid out as the stage; the end-to-end tests
// start the window's test build from there.
std::filesystem::path test_stage_prefix();

// Whether a program runs as installed: from the install prefix, or from the build's stage (or
// test stage) as the run command (or the end-to-end tests) start it. A program anywhere else (a
// build or download folder) does not.
bool runs_as_installed(const std::filesystem::path& exe);

// The running program's own file (/proc/self/exe).
std::optional<std::filesystem::path> own_executable();

}  // namespace velk::platform
