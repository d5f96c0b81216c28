/*
 * Reads and writes the JSON manifest that lists signed programs. load_manifest opens a path,
 * applies ownership, mode and size checks to the open file, and hands its bytes to parse_manifest.
 * That function validates the root object, then runs parse_record on each entry and adds the
 * result through Manifest::upsert, which keeps the list sorted by file name. serialize_manifest
 * goes the other way and emits fields that parse_record accepts. Failures travel as a false or
 * empty result, with the reason put in the caller's error string by set_error.
 */
#include "platform/identity/code_signature_manifest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

namespace velk::platform::identity {
namespace {

using nlohmann::json;

constexpr int kFormat = 1;

// The constant false result lets a failed check record its reason and return in one statement. A
// null error pointer is allowed and drops the text.
bool set_error(std::string* error, std::string text) {
  if (error != nullptr) *error = std::move(text);
  return false;
}

// An empty team passes, since all_of is true for an empty range; that is how a program without a
// team gets through. The length limit is applied by parse_record.
bool is_team_text(std::string_view team) {
  return std::all_of(team.begin(), team.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'); });
}

// Fills the record field by field and stops at the first problem, so after a false result it may
// be half filled and must be dropped, as parse_manifest does.
bool parse_record(const json& item, ManifestRecord* record, std::string* error) {
  if (!item.is_object()) return set_error(error, "program entry is not an object");
  // Refusing unknown keys means a misspelled optional field, say "flag" for "flags", is reported
  // instead of quietly leaving the default in place.
  for (const auto& entry : item.items()) {
    const std::string& key = entry.key();
    static constexpr const char* kKnown[] = {"file",  "identifier",   "team_identifier", "kind",
                                             "flags", "entitlements", "sha256"};
    if (std::none_of(std::begin(kKnown), std::end(kKnown),
                     [&](const char* known) { return key == known; })) {
      return set_error(error, "unknown program field \"" + key + "\"");
    }
  }
  // An absent optional field counts as success and leaves the output untouched, so the caller must
  // pass a fresh record for a missing team_identifier to read as empty.
  auto text_field = [&](const char* name, std::string* out, bool required) {
    auto it = item.find(name);
    if (it == item.end()) return !required || set_error(error, std::string("missing ") + name);
    if (!it->is_string()) return set_error(error, std::string(name) + " is not text");
    *out = it->get<std::string>();
    return true;
  };
  std::string kind_text;
  std::string digest_text;
  if (!text_field("file", &record->file, true) ||
      !text_field("identifier", &record->identifier, true) ||
      !text_field("team_identifier", &record->team_identifier, false) ||
      !text_field("kind", &kind_text, true) || !text_field("sha256", &digest_text, true)) {
    return false;
  }
  // The file name is validated first because the later messages quote it.
  if (!is_valid_program_file_name(record->file)) return set_error(error, "invalid file name");
  if (!is_valid_signing_identifier(record->identifier)) {
    return set_error(error, "invalid identifier for " + record->file);
  }
  if (!is_team_text(record->team_identifier) || record->team_identifier.size() > 64) {
    return set_error(error, "invalid team identifier for " + record->file);
  }
  auto kind = signing_kind_from_name(kind_text);
  if (!kind) return set_error(error, "unknown kind \"" + kind_text + "\"");
  record->kind = *kind;
  if (!from_hex(digest_text, record->sha256.data(), record->sha256.size())) {
    return set_error(error, "sha256 of " + record->file + " is not 64 hexadecimal digits");
  }
  record->flags = 0;
  if (auto it = item.find("flags"); it != item.end()) {
    // The JSON library stores -1 as a signed number and 1.0 as a float, so both fail the type
    // test. The range is compared in 64 bits before narrowing: 4294967296 would otherwise become 0
    // in the cast.
    if (!it->is_number_unsigned() || it->get<uint64_t>() > UINT32_MAX) {
      return set_error(error, "flags of " + record->file + " is not an unsigned 32-bit number");
    }
    record->flags = static_cast<uint32_t>(it->get<uint64_t>());
  }
  record->entitlements.clear();
  if (auto it = item.find("entitlements"); it != item.end()) {
    if (!it->is_object()) return set_error(error, "entitlements is not an object");
    if (it->size() > kMaxEntitlements) return set_error(error, "too many entitlements");
    // Only the keys are kept and their values are ignored, so {"b": true, "a": 1} yields "a", "b".
    // A JSON object holds each key once, which makes the list unique.
    for (const auto& [key, value] : it->items()) {
      if (key.empty()) return set_error(error, "empty entitlement key");
      record->entitlements.push_back(key);
    }
    std::sort(record->entitlements.begin(), record->entitlements.end());
  }
  return true;
}

}  // namespace

// The one table of kind spellings in the manifest; signing_kind_from_name searches through it, so
// reading and writing cannot drift apart. A new kind needs a case here and a place in that
// function's list.
std::string_view signing_kind_name(SigningKind kind) {
  switch (kind) {
    case SigningKind::kDeveloperId:
      return "developer_id";
    case SigningKind::kAppStore:
      return "app_store";
    case SigningKind::kDevelopment:
      return "development";
    case SigningKind::kAdHoc:
      return "ad_hoc";
  }
  return "developer_id";
}

std::optional<SigningKind> signing_kind_from_name(std::string_view name) {
  for (SigningKind kind : {SigningKind::kDeveloperId, SigningKind::kAppStore,
                           SigningKind::kDevelopment, SigningKind::kAdHoc}) {
    if (signing_kind_name(kind) == name) return kind;
  }
  return std::nullopt;
}

// Accepts a single path component of printable ASCII without spaces. Bytes from 0x80 up are
// refused, so names with accented letters do not pass.
bool is_valid_program_file_name(std::string_view name) {
  if (name.empty() || name.size() > 255 || name == "." || name == "..") return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return c != '/' && static_cast<unsigned char>(c) > 0x20 && static_cast<unsigned char>(c) < 0x7F;
  });
}

bool is_valid_signing_identifier(std::string_view identifier) {
  if (identifier.empty() || identifier.size() > 255) return false;
  return std::all_of(identifier.begin(), identifier.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' ||
           c == '-' || c == '_';
  });
}

// Digests need not be unique, so with two equal ones the record whose file name sorts first is
// returned. The pointer refers into programs and must not be used after an upsert.
const ManifestRecord* Manifest::find_by_digest(const Sha256Digest& digest) const {
  for (const auto& record : programs) {
    if (record.sha256 == digest) return &record;
  }
  return nullptr;
}

const ManifestRecord* Manifest::find_by_file(std::string_view file_name) const {
  for (const auto& record : programs) {
    if (record.file == file_name) return &record;
  }
  return nullptr;
}

void Manifest::upsert(ManifestRecord record) {
  // The binary search relies on programs already being sorted by file. It finds the first name not
  // smaller than the new one: with "a" and "c" present, "b" lands between them, while a second "c"
  // finds the existing record and replaces it.
  auto it = std::lower_bound(
      programs.begin(), programs.end(), record.file,
      [](const ManifestRecord& a, const std::string& file) { return a.file < file; });
  if (it != programs.end() && it->file == record.file) {
    *it = std::move(record);
  } else {
    programs.insert(it, std::move(record));
  }
}

std::optional<Manifest> parse_manifest(std::string_view text, std::string* error) {
  // The limit comes before parsing so that oversized text never reaches the JSON parser.
  if (text.size() > kMaxManifestBytes) {
    set_error(error, "manifest is larger than 1 MiB");
    return std::nullopt;
  }
  // With exceptions turned off, a syntax error comes back as a discarded value, which the next
  // check turns into an ordinary failure.
  json root = json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (root.is_discarded() || !root.is_object()) {
    set_error(error, "manifest is not a JSON object");
    return std::nullopt;
  }
  auto format = root.find("format");
  // The type is tested before get, which would throw on text such as "1".
  if (format == root.end() || !format->is_number_integer() || format->get<int64_t>() != kFormat) {
    set_error(error, "unsupported manifest format");
    return std::nullopt;
  }
  auto programs = root.find("programs");
  if (programs == root.end() || !programs->is_array()) {
    set_error(error, "manifest has no programs list");
    return std::nullopt;
  }
  if (programs->size() > kMaxManifestPrograms) {
    set_error(error, "manifest lists too many programs");
    return std::nullopt;
  }
  Manifest manifest;
  for (const auto& item : *programs) {
    ManifestRecord record;
    if (!parse_record(item, &record, error)) return std::nullopt;
    // This must come before upsert, which would silently replace the earlier entry instead of
    // reporting the repeat.
    if (manifest.find_by_file(record.file) != nullptr) {
      set_error(error, "program " + record.file + " is listed twice");
      return std::nullopt;
    }
    manifest.upsert(std::move(record));
  }
  return manifest;
}

std::string serialize_manifest(const Manifest& manifest) {
  json programs = json::array();
  for (const auto& record : manifest.programs) {
    json entitlements = json::object();
    // Written as an object with true values because parse_record refuses a list and reads only the
    // keys.
    for (const auto& key : record.entitlements) entitlements[key] = true;
    json item = {{"file", record.file},
                 {"identifier", record.identifier},
                 {"kind", std::string(signing_kind_name(record.kind))},
                 {"flags", record.flags},
                 {"entitlements", entitlements},
                 {"sha256", to_hex(record.sha256)}};
    // Left out when empty; parse_record gives an empty team for a missing field, so the record
    // still reads back equal.
    if (!record.team_identifier.empty()) item["team_identifier"] = record.team_identifier;
    programs.push_back(std::move(item));
  }
  json root = {{"format", kFormat}, {"programs", programs}};
  return root.dump(2) + "\n";
}

std::optional<Manifest> load_manifest(const std::string& path, std::string* error) {
  // O_NONBLOCK keeps open from waiting on a FIFO that has no writer; the regular-file check below
  // then refuses it.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    set_error(error, "cannot open " + path + ": " + std::strerror(errno));
    return std::nullopt;
  }
  struct stat st {};
  std::string text;
  // The checks use the descriptor, not the path, so they describe the same file that is read even
  // if the path is replaced meanwhile.
  bool ok = fstat(fd, &st) == 0;
  if (!ok) {
    set_error(error, "cannot inspect " + path);
  } else if (!S_ISREG(st.st_mode)) {
    ok = set_error(error, path + " is not a regular file");
  } else if (st.st_uid != 0 && st.st_uid != geteuid()) {
    ok = set_error(error, path + " is owned by another user");
  } else if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    ok = set_error(error, path + " is writable by group or others");
  } else if (static_cast<uint64_t>(st.st_size) > kMaxManifestBytes) {
    ok = set_error(error, path + " is larger than 1 MiB");
  } else {
    // The spare byte makes growth visible: for a reported size of 100 the buffer holds 101, and
    // filling it proves there was more. A file that shrank just ends early and its shorter text
    // goes to the parser.
    text.resize(static_cast<size_t>(st.st_size) + 1);
    size_t got = 0;
    while (got < text.size()) {
      ssize_t n = read(fd, text.data() + got, text.size() - got);
      // A read interrupted by a signal is repeated; a short read simply continues from the new
      // offset.
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        if (n < 0) ok = set_error(error, "cannot read " + path);
        break;
      }
      got += static_cast<size_t>(n);
    }
    // A file that grew while we read it is refused rather than cut.
    if (ok && got > static_cast<size_t>(st.st_size)) ok = set_error(error, path + " changed");
    // Cuts the unused tail, at least the spare byte in the normal case, because its zero bytes
    // would make the JSON invalid.
    text.resize(std::min(got, text.size()));
  }
  // Every branch above falls through to here, so the descriptor is closed once whether or not a
  // check failed.
  close(fd);
  if (!ok) return std::nullopt;
  return parse_manifest(text, error);
}

}  // namespace velk::platform::identity
