/*
 * Collects facts about executables, app bundles and launch items and fills the messages that
 * report them. launchItems lists folders, parses each property list and asks the inspector about
 * the program it names; executableFacts stats that file, then goes through codeSignature to the
 * resolver, whose answer codeSignatureOf translates. The inspector's caches pair a result with the
 * file identity seen before reading, and a lookup counts as a hit only while that identity still
 * matches. The caches are used without a lock here, so calls on one inspector must not overlap.
 */
#include "platform/inspect/executable_inspector.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>
#include <fstream>

#include "platform/bundle/xml_plist.h"
#include "platform/command/utf8_repair.h"
#include "platform/identity/code_status.h"
#include "platform/identity/peer_requirement.h"
#include "platform/parsers/launch_item.h"
#include "platform/process/process_facts.h"

namespace velk::platform::inspect {
namespace fs = std::filesystem;
namespace identity = platform::identity;

namespace {

// Validity statuses that mark a signature as invalid rather than unreadable.
constexpr std::array<identity::CodeStatus, 11> kSignatureFailureStatuses = {
    -67061, -67045, -67054, -67055, -67056, -67057, -67010, -67030, -67050, -67014, -67021};

// codeSignatureOf reports the listed statuses as an invalid signature. A status that is neither
// listed, valid nor unsigned yields no signature at all, so adding one here turns "could not tell"
// into "invalid".
bool is_failure_status(identity::CodeStatus status) {
  return std::find(kSignatureFailureStatuses.begin(), kSignatureFailureStatuses.end(), status) !=
         kSignatureFailureStatuses.end();
}

template <class Map, class Key, class Value>
void store(Map& cache, const Key& key, Value value) {
  // Bounded by emptying whole; the buckets are kept for the next fill.
  if (cache.size() >= ExecutableInspector::kCacheLimit) cache.clear();
  // The size check runs before the key is looked up, so at the limit even replacing an existing
  // entry empties the map first.
  cache.insert_or_assign(key, std::move(value));
}

// The change time is kept beside the modification time because chmod and extended attribute
// changes move only the former, and the cached facts include the set-user-id bit and the
// quarantine mark.
ExecutableInspector::FileIdentity identityOfStat(const struct stat& st) {
  ExecutableInspector::FileIdentity id;
  id.device = static_cast<uint64_t>(st.st_dev);
  id.inode = static_cast<uint64_t>(st.st_ino);
  id.size = static_cast<int64_t>(st.st_size);
  id.modified = {static_cast<int64_t>(st.st_mtim.tv_sec), static_cast<int64_t>(st.st_mtim.tv_nsec)};
  id.changed = {static_cast<int64_t>(st.st_ctim.tv_sec), static_cast<int64_t>(st.st_ctim.tv_nsec)};
  return id;
}

}  // namespace

// stat follows symbolic links, so the identity is the target's and pointing a link at another file
// changes it. The mode comes along so that executableFacts needs no second stat, which might see a
// different file.
std::optional<std::pair<ExecutableInspector::FileIdentity, mode_t>> fileIdentity(
    const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return std::pair{identityOfStat(st), st.st_mode};
}

// Nothing is returned when the status settles neither way, which callers must keep apart from an
// unsigned or invalid signature.
std::optional<velk::v1::CodeSignature> codeSignatureOf(const identity::CodeIdentity& code) {
  velk::v1::CodeSignature signature;
  if (code.status == identity::kCodeStatusNotSigned) {
    signature.set_status(velk::v1::SIGNING_STATUS_UNSIGNED);
    return signature;
  }
  const bool trusted = code.status == identity::kCodeStatusValid;
  if (!trusted && !is_failure_status(code.status)) return std::nullopt;
  signature.set_status(trusted ? velk::v1::SIGNING_STATUS_TRUSTED
                               : velk::v1::SIGNING_STATUS_INVALID);
  // The status alone is still an answer, so missing signing information ends the message here
  // instead of discarding it.
  if (!code.info) return signature;
  const identity::SigningInformation& info = *code.info;
  if (info.identifier) signature.set_signing_identifier(*info.identifier);
  if (info.team_identifier) signature.set_team_identifier(*info.team_identifier);
  signature.set_signature_kind(trusted ? identity::signature_kind(code, code.status, &info)
                                       : velk::v1::SIGNATURE_KIND_UNSPECIFIED);
  bool platform_binary = info.platform_identifier && *info.platform_identifier != 0;
  // The anchor counts only for a trusted signature; the platform identifier above is taken
  // whatever the status.
  if (!platform_binary && trusted) platform_binary = info.platform_anchor;
  signature.set_is_platform_binary(platform_binary);
  // Copied because `info` is a const view into the caller's identity, and sorted so that the same
  // entitlements give the same message whatever order they were read in.
  std::vector<std::string> keys = info.entitlement_keys;
  std::sort(keys.begin(), keys.end());
  for (std::string& key : keys) signature.add_entitlement_keys(std::move(key));
  return signature;
}

// A null resolver selects the shared one, so resolver_ is not left null by omitting the argument.
ExecutableInspector::ExecutableInspector(std::shared_ptr<identity::CodeIdentityResolver> resolver)
    : resolver_(resolver ? std::move(resolver) : identity::CodeIdentityResolver::shared()) {}

std::optional<velk::v1::CodeSignature> ExecutableInspector::readCodeSignature(
    const std::string& path) {
  // Counts reads that reach the resolver, not cache hits. runningExecutableFacts adds to the same
  // counter itself because it reads through a descriptor.
  ++signatureReads_;
  return codeSignatureOf(resolver_->identity_of_file(path));
}

// The cache is keyed by `path`, but freshness may be judged by another file, `identityPath`. If
// that one cannot be statted, `path` itself is used.
std::optional<velk::v1::CodeSignature> ExecutableInspector::codeSignature(
    const std::string& path, const std::optional<std::string>& identityPath) {
  std::optional<std::pair<FileIdentity, mode_t>> current;
  if (identityPath) current = fileIdentity(*identityPath);
  if (!current) current = fileIdentity(path);
  // With no identity there is nothing to compare later, so the answer is read afresh and not
  // cached.
  if (!current) return readCodeSignature(path);
  if (auto it = signatureCache_.find(path);
      it != signatureCache_.end() && it->second.first == current->first) {
    return it->second.second;
  }
  // Read after the identity was taken: if the file is replaced in between, the result is stored
  // under the old identity and the next call misses. An empty result is stored too and stands
  // until the identity changes.
  std::optional<velk::v1::CodeSignature> result = readCodeSignature(path);
  store(signatureCache_, path, std::pair{current->first, result});
  return result;
}

velk::v1::ExecutableFacts ExecutableInspector::executableFacts(const std::string& path) {
  velk::v1::ExecutableFacts facts;
  facts.set_path(path);
  // A relative or empty path would be resolved against this process's working directory, so it
  // gets facts holding the path alone.
  if (path.empty() || path.front() != '/') return facts;
  std::optional<std::pair<FileIdentity, mode_t>> current = fileIdentity(path);
  if (!current) return facts;
  if (auto it = factsCache_.find(path);
      it != factsCache_.end() && it->second.first == current->first) {
    return it->second.second;
  }
  if (std::optional<velk::v1::CodeSignature> signature = codeSignature(path, path)) {
    *facts.mutable_signature() = std::move(*signature);
  }
  facts.set_set_user_id((current->second & S_ISUID) != 0);
  // A zero size asks whether the attribute exists without fetching it. ENODATA means it is absent;
  // after other errors the field is not set, leaving the question open.
  if (::getxattr(path.c_str(), kQuarantineAttribute, nullptr, 0) >= 0) {
    facts.set_quarantined(true);
  } else if (errno == ENODATA) {
    facts.set_quarantined(false);
  }
  store(factsCache_, path, std::pair{current->first, facts});
  return facts;
}

// Describes the file a process runs, through its link, even when `path` now leads to another file
// or to none. If the link cannot be opened or statted, the facts of the file at `path` are given
// instead.
velk::v1::ExecutableFacts ExecutableInspector::runningExecutableFacts(
    const std::string& executableLink, const std::string& path) {
  if (path.empty() || path.front() != '/') return executableFacts(path);
  // O_NONBLOCK keeps the open from waiting if the link leads to a FIFO.
  const int fd = ::open(executableLink.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return executableFacts(path);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return executableFacts(path);
  }
  const FileIdentity current = identityOfStat(st);
  // Kept apart from the facts of the files at their paths: the same name may stand for two
  // files at once, the one on disk here and the one a process runs.
  const std::string key =
      path + '\0' + std::to_string(current.device) + ':' + std::to_string(current.inode);
  // The key holds path, device and inode, as in the path, a NUL, then 5:42. Size and times are
  // still compared, because a file can be rewritten in place and an inode number reused.
  if (auto it = runningCache_.find(key); it != runningCache_.end() && it->second.first == current) {
    ::close(fd);
    return it->second.second;
  }
  velk::v1::ExecutableFacts facts;
  facts.set_path(path);
  ++signatureReads_;
  // Signature, mode and quarantine mark are all read from the one descriptor, so they describe the
  // same file even if the path is replaced meanwhile.
  if (std::optional<velk::v1::CodeSignature> signature =
          codeSignatureOf(resolver_->identity_of_open_file(fd, path))) {
    *facts.mutable_signature() = std::move(*signature);
  }
  facts.set_set_user_id((st.st_mode & S_ISUID) != 0);
  if (::fgetxattr(fd, kQuarantineAttribute, nullptr, 0) >= 0) {
    facts.set_quarantined(true);
  } else if (errno == ENODATA) {
    facts.set_quarantined(false);
  }
  ::close(fd);
  store(runningCache_, key, std::pair{current, facts});
  return facts;
}

ExecutableInspector::BundleInfo ExecutableInspector::bundleInfo(const std::string& bundlePath) {
  const std::string plist_path = bundlePath + "/Contents/Info.plist";
  // Stays empty when the property list cannot be statted. Two empty identities compare equal, so a
  // bundle without one is a cache hit too, until the file appears.
  std::optional<FileIdentity> current;
  if (auto id = fileIdentity(plist_path)) current = id->first;
  if (auto it = bundleCache_.find(bundlePath);
      it != bundleCache_.end() && it->second.first == current) {
    return it->second.second;
  }
  BundleInfo info;
  if (std::optional<platform::PlistDict> plist = readPropertyList(plist_path, kPropertyListLimit)) {
    if (auto it = plist->find("CFBundleExecutable"); it != plist->end()) {
      const std::string* name = it->second.as_string();
      // The name has to be a single path component: "../tool" contains a slash and leaves
      // executablePath unset.
      if (name && !name->empty() && name->find('/') == std::string::npos) {
        info.executablePath = bundlePath + "/Contents/MacOS/" + *name;
      }
    }
    if (auto it = plist->find("CFBundleIdentifier"); it != plist->end()) {
      const std::string* id = it->second.as_string();
      if (id && !id->empty()) info.bundleIdentifier = *id;
    }
  }
  store(bundleCache_, bundlePath, std::pair{current, info});
  return info;
}

// Works on the text alone and does not touch the disk. "/Applications/Foo.app/Contents/MacOS/Foo"
// splits into six pieces, the first empty; the fourth from the end is "Foo.app", and joining all
// but the last three gives "/Applications/Foo.app".
std::optional<std::string> appBundlePath(const std::string& executablePath) {
  std::vector<std::string> pieces;
  size_t start = 0;
  while (true) {
    const size_t slash = executablePath.find('/', start);
    pieces.push_back(executablePath.substr(start, slash - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  const size_t n = pieces.size();
  // A path ending in "/" names a folder, never an executable.
  if (n < 4 || pieces.back().empty()) return std::nullopt;
  if (pieces[n - 2] != "MacOS" || pieces[n - 3] != "Contents" || !pieces[n - 4].ends_with(".app")) {
    return std::nullopt;
  }
  std::string out;
  for (size_t i = 0; i + 3 < n; ++i) {
    if (i > 0) out += '/';
    out += pieces[i];
  }
  return out;
}

std::optional<std::string> processExecutablePath(pid_t pid) {
  std::optional<std::string> link = platform::read_executable_link(pid);
  if (!link) return std::nullopt;
  // On Linux the exe link of a process whose file was unlinked ends in " (deleted)", so that
  // suffix comes off before the text is decoded.
  return platform::decode_utf8_repairing(platform::without_deleted_suffix(std::move(*link)));
}

std::optional<platform::PlistDict> readPropertyList(const std::string& path, uint64_t maxBytes) {
  std::error_code ec;
  const fs::path resolved = fs::canonical(path, ec);
  if (ec) return std::nullopt;
  struct stat st {};
  // Only regular files pass, since opening a FIFO could block and a device's reported size says
  // nothing of what it yields.
  if (::stat(resolved.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<uint64_t>(st.st_size) > maxBytes) {
    return std::nullopt;
  }
  std::ifstream in(resolved, std::ios::binary);
  if (!in) return std::nullopt;
  // Read at most one byte past the limit: a file that grew since the stat is refused.
  std::string bytes(static_cast<size_t>(maxBytes) + 1, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A file shorter than the buffer sets the stream's fail bit, which is the normal case here, so
  // the count of bytes read decides and not the stream's state.
  bytes.resize(static_cast<size_t>(in.gcount()));
  if (bytes.empty() || bytes.size() > maxBytes) return std::nullopt;
  std::optional<platform::PlistValue> value = platform::read_xml_plist(bytes);
  if (!value || !value->as_dict()) return std::nullopt;
  return *value->as_dict();
}

// A missing folder is an empty list, while one that cannot be read gives nothing. launchItems
// relies on the difference to go on in the first case and stop in the second.
std::optional<std::vector<std::string>> sortedDirectoryEntries(const std::string& path) {
  std::error_code ec;
  fs::directory_iterator it(path, ec);
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory) return std::vector<std::string>{};
    return std::nullopt;
  }
  std::vector<std::string> names;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::nullopt;
    names.push_back(it->path().filename().string());
  }
  // A failed increment turns the iterator into the end iterator and so leaves the loop; this check
  // keeps a listing cut short from passing as complete.
  if (ec) return std::nullopt;
  std::sort(names.begin(), names.end());
  return names;
}

// Opens the folder without walking its entries. A path that exists but is not a folder counts as
// refused, not missing.
DirectoryState directoryState(const std::string& path) {
  std::error_code ec;
  fs::directory_iterator it(path, ec);
  if (!ec) return DirectoryState::kListable;
  if (ec == std::errc::no_such_file_or_directory) return DirectoryState::kMissing;
  return DirectoryState::kRefused;
}

std::optional<LaunchItemScan> launchItems(
    const std::vector<std::pair<std::string, velk::v1::LaunchItemKind>>& folders,
    ExecutableInspector& inspector) {
  LaunchItemScan scan;
  for (const auto& [folder, kind] : folders) {
    std::optional<std::vector<std::string>> names = sortedDirectoryEntries(folder);
    // One unreadable folder voids the whole scan, including items already gathered, so a caller
    // never takes a partial list for a full one. A single bad file is merely counted in
    // `unreadable`.
    if (!names) return std::nullopt;
    for (const std::string& name : *names) {
      if (!name.ends_with(".plist")) continue;
      const std::string file = folder + "/" + name;
      std::optional<platform::PlistDict> plist =
          readPropertyList(file, ExecutableInspector::kPropertyListLimit);
      if (!plist) {
        ++scan.unreadable;
        continue;
      }
      const platform::LaunchItemDefinition definition =
          platform::LaunchItemDefinition::from_plist(*plist);
      velk::v1::LaunchItem item;
      item.set_kind(kind);
      // The file's path serves as identifier because labels are optional and two files may carry
      // the same one.
      item.set_identifier(file);
      if (definition.label) item.set_label(*definition.label);
      if (definition.program_path) {
        *item.mutable_program() = inspector.executableFacts(*definition.program_path);
      }
      item.set_run_at_load(definition.run_at_load);
      item.set_keep_alive(definition.keep_alive);
      item.set_disabled(definition.disabled);
      if (definition.start_interval_seconds) {
        item.set_start_interval_seconds(*definition.start_interval_seconds);
      }
      item.set_has_calendar_schedule(definition.has_calendar_schedule);
      scan.items.push_back(std::move(item));
    }
  }
  return scan;
}

}  // namespace velk::platform::inspect
