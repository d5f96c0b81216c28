// velk-codesign-manifest: records one built program in the code-signature manifest.
//
//   velk-codesign-manifest --manifest FILE --file PROGRAM --identifier ID --kind KIND
//                          [--team TEAM] [--flags N] [--entitlement KEY]...
//
// The record (file name, identifier, team, kind, flags, entitlements, SHA-256 of PROGRAM)
// replaces any earlier record of the same file name; the other records are kept, so each
// program's build step updates only its own line. Concurrent runs are serialised with a
// lock file, and the manifest is replaced atomically.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/identity/code_signature_manifest.h"
#include "platform/identity/file_digest.h"
#include "platform/identity/peer_requirement.h"

namespace id = velk::platform::identity;

namespace {

// Returns 2 so that callers can write return usage(...); failures after argument checking return 1
// instead.
int usage(const char* message) {
  std::fprintf(stderr,
               "velk-codesign-manifest: %s\n"
               "usage: velk-codesign-manifest --manifest FILE --file PROGRAM --identifier ID "
               "--kind developer_id|app_store|development|ad_hoc [--team TEAM] [--flags N] "
               "[--entitlement KEY]...\n",
               message);
  return 2;
}

// True only when the last read reached end of file. The size test lets the text grow at most one
// 32,768-byte buffer past the limit before the loop stops.
bool read_text(const std::string& path, std::string* text) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  text->clear();
  char buffer[1 << 15];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0 && text->size() <= id::kMaxManifestBytes) {
    text->append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return n == 0;
}

// Writes a sibling file and renames it over the target, so a reader sees the old or the new
// manifest whole. The sibling sits in the same folder because rename cannot cross file systems.
bool write_atomically(const std::string& path, const std::string& text) {
  std::string temporary = path + ".tmp." + std::to_string(getpid());
  int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  // The mode given to open is reduced by the umask and ignored for a file that already exists, so
  // it is set again here.
  bool ok = fchmod(fd, 0644) == 0;
  size_t written = 0;
  while (ok && written < text.size()) {
    ssize_t n = write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    // A short write moves the offset forward and the loop continues. A result of zero counts as
    // failure, which keeps the loop from spinning.
    ok = n > 0;
    if (ok) written += static_cast<size_t>(n);
  }
  // The data must reach the disk before the rename, or a crash could leave the final name on an
  // incomplete file.
  ok = ok && fsync(fd) == 0;
  // close comes first in the expression so that the descriptor is released even when an earlier
  // step failed.
  ok = close(fd) == 0 && ok;
  if (!ok || rename(temporary.c_str(), path.c_str()) != 0) {
    unlink(temporary.c_str());
    return false;
  }
  return true;
}

// Creates each folder above the last slash. For /a/b/c.json that is /a and then /a/b; starting the
// search at 1 skips the root slash, and a folder that exists already is not an error.
bool make_parent_folders(const std::string& path) {
  for (size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    std::string folder = path.substr(0, slash);
    if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string manifest_path;
  std::string program_path;
  id::ManifestRecord record;
  std::string kind_text;
  for (int i = 1; i < argc; ++i) {
    std::string_view option = argv[i];
    // Options come in name and value pairs, so a trailing name fails here before it is looked up.
    // A repeated option overwrites the earlier value, except --entitlement, which accumulates.
    if (i + 1 >= argc) return usage("missing value after an option");
    std::string value = argv[++i];
    if (option == "--manifest") {
      manifest_path = value;
    } else if (option == "--file") {
      program_path = value;
    } else if (option == "--identifier") {
      record.identifier = value;
    } else if (option == "--team") {
      record.team_identifier = value;
    } else if (option == "--kind") {
      kind_text = value;
    } else if (option == "--flags") {
      char* end = nullptr;
      // strtoull sets errno only on failure, so a stale value would look like an overflow. Base 0
      // also accepts prefixes: 0x10 is 16 and 010 is 8.
      errno = 0;
      unsigned long long flags = std::strtoull(value.c_str(), &end, 0);
      if (value.empty() || *end != '\0' || errno != 0 || flags > 0xFFFFFFFFull) {
        return usage("--flags takes an unsigned 32-bit number");
      }
      record.flags = static_cast<uint32_t>(flags);
    } else if (option == "--entitlement") {
      if (value.empty()) return usage("empty entitlement");
      record.entitlements.push_back(value);
    } else {
      return usage("unknown option");
    }
  }
  if (manifest_path.empty() || program_path.empty())
    return usage("--manifest and --file are needed");
  if (!id::is_valid_signing_identifier(record.identifier)) return usage("invalid --identifier");
  if (!id::is_valid_team_identifier(record.team_identifier)) {
    return usage("--team must be upper-case letters and digits");
  }
  auto kind = id::signing_kind_from_name(kind_text);
  if (!kind) return usage("unknown --kind");
  record.kind = *kind;
  // The bit is added to whatever --flags gave, so an ad hoc record carries it either way.
  if (record.kind == id::SigningKind::kAdHoc) record.flags |= id::kCodeFlagAdHoc;
  // unique removes only neighbouring duplicates, so the sort must come first: b, a, b becomes a,
  // b, b and then a, b.
  std::sort(record.entitlements.begin(), record.entitlements.end());
  record.entitlements.erase(std::unique(record.entitlements.begin(), record.entitlements.end()),
                            record.entitlements.end());
  size_t slash = program_path.rfind('/');
  record.file = slash == std::string::npos ? program_path : program_path.substr(slash + 1);
  if (!id::is_valid_program_file_name(record.file)) return usage("invalid program file name");
  // Hashing comes before any folder or lock file is created, so an unreadable program leaves
  // nothing behind.
  auto digest = id::sha256_of_file(program_path);
  if (!digest) {
    std::fprintf(stderr, "velk-codesign-manifest: cannot read %s\n", program_path.c_str());
    return 1;
  }
  record.sha256 = *digest;

  if (!make_parent_folders(manifest_path)) {
    std::fprintf(stderr, "velk-codesign-manifest: cannot create the folder of %s\n",
                 manifest_path.c_str());
    return 1;
  }
  // The lock is a separate file because the rename replaces the manifest itself, and a lock on the
  // old file would not hold back a run that opens the new one.
  std::string lock_path = manifest_path + ".lock";
  int lock_fd = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  // Waits for any other run to finish. Reading, updating and renaming must all happen under this
  // lock, or two runs could start from the same records and the later one would drop the other's.
  // The error returns below release it when the process exits.
  if (lock_fd < 0 || flock(lock_fd, LOCK_EX) != 0) {
    std::fprintf(stderr, "velk-codesign-manifest: cannot lock %s\n", lock_path.c_str());
    return 1;
  }
  id::Manifest manifest;
  std::string text;
  // On the first run there is no manifest to open, and the record goes into an empty one.
  if (read_text(manifest_path, &text)) {
    std::string error;
    if (auto existing = id::parse_manifest(text, &error)) {
      manifest = std::move(*existing);
    } else {
      std::fprintf(stderr, "velk-codesign-manifest: replacing unreadable %s (%s)\n",
                   manifest_path.c_str(), error.c_str());
    }
  }
  manifest.upsert(record);
  // Checked after the upsert, because replacing a record does not raise the count; a full manifest
  // can still be updated. Returning here leaves the file on disk unchanged.
  if (manifest.programs.size() > id::kMaxManifestPrograms) {
    std::fprintf(stderr, "velk-codesign-manifest: too many programs\n");
    return 1;
  }
  if (!write_atomically(manifest_path, id::serialize_manifest(manifest))) {
    std::fprintf(stderr, "velk-codesign-manifest: cannot write %s\n", manifest_path.c_str());
    return 1;
  }
  // Closing releases the lock, but the lock file stays. Deleting it could let a waiting run and a
  // new one hold locks on two different files.
  close(lock_fd);
  return 0;
}
