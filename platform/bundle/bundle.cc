/*
 * Opens bundles, which are folders with an Info.plist and a Resources folder, and works out where
 * programs and their shared data lie. Bundle::open parses the plist once, and the lookups then
 * answer from that parsed copy. find_bundle searches a share folder by identifier, while the
 * install checks compare an executable's resolved folder with known prefixes. Missing or malformed
 * input gives nothing or false.
 */
#include "platform/bundle/bundle.h"

#include <fstream>
#include <system_error>

#include "platform/bundle/xml_plist.h"
#include "platform/process/process_facts.h"

#ifndef VELK_INSTALL_PREFIX
#define VELK_INSTALL_PREFIX "/usr/local"
#endif

namespace velk::platform {
namespace fs = std::filesystem;

namespace {

// At most `limit` + 1 bytes of a file, so an oversized one is seen without reading it all.
std::optional<std::string> read_bounded(const fs::path& file, size_t limit) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes(limit + 1, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A file shorter than the buffer sets the end and fail bits, which is the normal case; only the
  // bad bit means a read error. A 100-byte file is then cut to 100 bytes by gcount.
  if (in.bad()) return std::nullopt;
  bytes.resize(static_cast<size_t>(in.gcount()));
  return bytes;
}

}  // namespace

std::optional<Bundle> Bundle::open(const fs::path& root) {
  std::error_code ec;
  if (!fs::is_regular_file(root / "Info.plist", ec)) return std::nullopt;
  auto bytes = read_bounded(root / "Info.plist", kMaxXmlPlistBytes);
  // Exactly the limit is accepted; one byte more shows that the file is too large.
  if (!bytes || bytes->size() > kMaxXmlPlistBytes) return std::nullopt;
  auto plist = read_xml_plist(*bytes);
  if (!plist || !plist->as_dict()) return std::nullopt;
  Bundle bundle;
  bundle.root_ = root;
  // Relies on the as_dict check above, since the result of get_if is dereferenced without a test.
  bundle.info_ = std::move(*std::get_if<PlistDict>(&plist->value));
  // A missing identifier, or one that is not a string, does not stop the bundle from opening.
  if (auto it = bundle.info_.find("CFBundleIdentifier"); it != bundle.info_.end()) {
    if (const std::string* id = it->second.as_string()) bundle.identifier_ = *id;
  }
  return bundle;
}

// Each key but the last must lead to a dictionary, and an empty key path gives null. The pointer
// returned refers into info_, so it must not outlive the bundle.
const PlistValue* Bundle::info_value(std::initializer_list<std::string_view> key_path) const {
  const PlistDict* dict = &info_;
  const PlistValue* value = nullptr;
  for (std::string_view key : key_path) {
    if (!dict) return nullptr;
    auto it = dict->find(std::string(key));
    if (it == dict->end()) return nullptr;
    value = &it->second;
    dict = value->as_dict();
  }
  return value;
}

std::optional<std::string> Bundle::info_string(
    std::initializer_list<std::string_view> key_path) const {
  const PlistValue* value = info_value(key_path);
  if (!value || !value->as_string()) return std::nullopt;
  return *value->as_string();
}

std::optional<fs::path> Bundle::resource(std::string_view name) const {
  // The name must be a single path component: "a/b" and ".." are refused. A zero byte is refused
  // too, because system calls would end the path there.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  fs::path file = root_ / "Resources" / fs::path(std::string(name));
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return std::nullopt;
  return file;
}

// Works on the text of the path alone: /usr/local/bin/velk and /usr/local/libexec/velk/helper both
// give /usr/local/share/velk. Other layouts give nothing.
std::optional<fs::path> share_dir_for_executable(const fs::path& exe) {
  fs::path dir = exe.parent_path();
  if (dir.filename() == "bin") return dir.parent_path() / "share" / "velk";
  if (dir.filename() == "velk" && dir.parent_path().filename() == "libexec") {
    return dir.parent_path().parent_path() / "share" / "velk";
  }
  return std::nullopt;
}

std::optional<Bundle> find_bundle(const fs::path& share_dir, std::string_view identifier) {
  // An empty identifier could otherwise match a bundle that has none.
  if (identifier.empty()) return std::nullopt;
  std::error_code ec;
  fs::directory_iterator it(share_dir / "bundles", ec);
  if (ec) return std::nullopt;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::nullopt;
    std::optional<Bundle> bundle = Bundle::open(it->path());
    // Directory order is unspecified, so if two bundles share an identifier either may be
    // returned.
    if (bundle && bundle->identifier() == identifier) return bundle;
  }
  return std::nullopt;
}

bool is_installed_executable(const fs::path& exe, const fs::path& prefix) {
  std::error_code ec;
  // Links are resolved on both sides, so a link from elsewhere to an installed program counts as
  // installed. A path that does not exist gives false.
  fs::path real_exe = fs::canonical(exe, ec);
  if (ec) return false;
  fs::path real_prefix = fs::canonical(prefix, ec);
  if (ec) return false;
  fs::path dir = real_exe.parent_path();
  // The folder must match exactly; a program in a subfolder of bin does not count.
  return dir == real_prefix / "bin" || dir == real_prefix / "libexec" / "velk";
}

fs::path install_prefix() { return fs::path(VELK_INSTALL_PREFIX); }

fs::path stage_prefix() { return fs::path(VELK_STAGE_PREFIX); }

fs::path test_stage_prefix() { return fs::path(VELK_TEST_STAGE_PREFIX); }

// A prefix that does not exist simply fails its check, and the next one is tried.
bool runs_as_installed(const fs::path& exe) {
  return is_installed_executable(exe, install_prefix()) ||
         is_installed_executable(exe, stage_prefix()) ||
         is_installed_executable(exe, test_stage_prefix());
}

std::optional<fs::path> own_executable() {
  std::optional<std::string> exe = read_own_executable_link();
  if (!exe) return std::nullopt;
  return fs::path(*exe);
}

}  // namespace velk::platform
