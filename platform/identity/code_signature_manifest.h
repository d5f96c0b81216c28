#pragma once

// The code-signature manifest: our build's record of the three programs it produced (file
// name, identifier, team, kind, flags, entitlements, SHA-256). It stands in for the signature
// a program would carry inside itself: a running file whose bytes hash to a record is that
// record's program; a file named like a record whose bytes differ has a broken signature.
//
// The file is trusted only when nobody but root or the reading user can have written it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/identity/file_digest.h"

namespace velk::platform::identity {

// How the program was signed; decides which kind requirements it satisfies.
enum class SigningKind { kDeveloperId, kAppStore, kDevelopment, kAdHoc };

std::string_view signing_kind_name(SigningKind kind);
std::optional<SigningKind> signing_kind_from_name(std::string_view name);

// Code-signature flag bits that readers of the signing information look at.
inline constexpr uint32_t kCodeFlagAdHoc = 0x2;

struct ManifestRecord {
  std::string file;             // file name of the executable, no folder
  std::string identifier;       // e.g. "org.velk.inventory-helper"
  std::string team_identifier;  // empty when the program carries no team
  SigningKind kind = SigningKind::kDeveloperId;
  uint32_t flags = 0;
  std::vector<std::string> entitlements;  // keys, ascending, unique
  Sha256Digest sha256{};

  bool operator==(const ManifestRecord&) const = default;
};

struct Manifest {
  std::vector<ManifestRecord> programs;  // unique file names, ascending by file name

  const ManifestRecord* find_by_digest(const Sha256Digest& digest) const;
  const ManifestRecord* find_by_file(std::string_view file_name) const;
  // Adds or replaces the record with the same file name, keeping the order.
  void upsert(ManifestRecord record);
};

inline constexpr size_t kMaxManifestBytes = 1 << 20;
inline constexpr size_t kMaxManifestPrograms = 64;
inline constexpr size_t kMaxEntitlements = 256;

// Strict reader: every field checked, unknown kinds and malformed digests refused. On failure
// returns nothing and says why in `error`.
std::optional<Manifest> parse_manifest(std::string_view text, std::string* error);

// Stable JSON form (programs by file name, entitlements sorted), newline-terminated.
std::string serialize_manifest(const Manifest& manifest);

// Reads and parses the manifest at `path`. The file must be a regular file of at most
// kMaxManifestBytes, owned by root or the effective user, and not writable by group or
// others; anything else is refused, since whoever can write it decides who we trust.
std::optional<Manifest> load_manifest(const std::string& path, std::string* error);

// Field checks shared with the build tool.
bool is_valid_program_file_name(std::string_view name);
bool is_valid_signing_identifier(std::string_view identifier);

}  // namespace velk::platform::identity
