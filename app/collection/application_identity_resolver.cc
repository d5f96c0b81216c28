/*
 * Fills one ApplicationIdentity by asking several sources in a fixed order of preference. The
 * resolver picks a token, takes a process id from it, and then settles signature, executable path,
 * bundle and name in that order, because each step reads what the earlier ones found. All system
 * access goes through IdentitySystem; the Linux implementation answers from the proc folder, the
 * code identity resolver and Info.plist files. An empty optional means the source had nothing to
 * say, and the next one is tried. Whether the path came from a running record or a signature
 * decides between exact and partial attribution.
 */
#include "app/collection/application_identity_resolver.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>

#include "app/model/localization.h"
#include "platform/bundle/xml_plist.h"
#include "platform/command/utf8_repair.h"
#include "platform/identity/code_identity.h"
#include "platform/identity/peer_requirement.h"
#include "platform/process/process_facts.h"
#include "platform/process/process_token.h"

namespace velk::app::collection {
namespace fs = std::filesystem;
namespace identity = platform::identity;

namespace {

// Upper bound in bytes: a larger Info.plist counts as no bundle, so a huge file is not read into
// memory.
constexpr size_t kInfoPlistLimit = 1'048'576;

// Works on the text alone and follows no symbolic links. "/a/b/../c/" becomes "/a/c/" and then
// "/a/c"; the size check keeps a lone "/" whole.
std::string lexically_normal(const std::string& path) {
  std::string normal = fs::path(path).lexically_normal().string();
  while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
  return normal;
}

std::optional<platform::PlistDict> read_info_plist(const std::string& bundle_path) {
  const std::string path = bundle_path + "/Contents/Info.plist";
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  // On failure file_size returns a huge value and sets ec, so ec is tested before the size means
  // anything.
  const auto size = fs::file_size(path, ec);
  if (ec || size > kInfoPlistLimit) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes(size, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(size));
  // The file can shrink between the size query and the read; only the bytes that arrived go to the
  // parser.
  bytes.resize(static_cast<size_t>(in.gcount()));
  std::optional<platform::PlistValue> value = platform::read_xml_plist(bytes);
  if (!value || !value->as_dict()) return std::nullopt;
  return *value->as_dict();
}

// A missing key and a value that is not a string give the same answer: nothing.
std::optional<std::string> text_of(const platform::PlistDict& dict, const std::string& key) {
  auto it = dict.find(key);
  if (it == dict.end() || !it->second.as_string()) return std::nullopt;
  return *it->second.as_string();
}

BundleFacts facts_of(const platform::PlistDict& info) {
  BundleFacts facts;
  facts.displayName = text_of(info, "CFBundleDisplayName");
  facts.name = text_of(info, "CFBundleName");
  facts.identifier = text_of(info, "CFBundleIdentifier");
  // An empty identifier is dropped so that resolve cannot take it for a real bundle identifier.
  if (facts.identifier && facts.identifier->empty()) facts.identifier.reset();
  facts.shortVersion = text_of(info, "CFBundleShortVersionString");
  return facts;
}

// Takes an int because the message field can hold a number outside the known values; those, like
// unspecified, become kUnknown.
SigningStatus status_of_captured(int value) {
  switch (value) {
    case velk::v1::SIGNING_STATUS_TRUSTED:
      return SigningStatus::kTrusted;
    case velk::v1::SIGNING_STATUS_UNSIGNED:
      return SigningStatus::kUnsigned;
    case velk::v1::SIGNING_STATUS_INVALID:
      return SigningStatus::kInvalid;
    default:
      return SigningStatus::kUnknown;
  }
}

}  // namespace

// For "/opt/A.app/Contents/MacOS/x" the walk tries MacOS, then Contents, then returns
// "/opt/A.app". With nested bundles the innermost wins. Relative paths are refused.
std::optional<std::string> enclosingAppFolder(const std::string& executablePath) {
  if (executablePath.empty() || executablePath.front() != '/') return std::nullopt;
  fs::path folder = fs::path(lexically_normal(executablePath)).parent_path();
  while (true) {
    // The parent of "/" is "/" again, so without this test the loop would not end.
    if (folder.empty() || folder == "/") return std::nullopt;
    if (folder.extension() == ".app") return folder.string();
    folder = folder.parent_path();
  }
}

// ---- Linux system facts ----

LinuxIdentitySystem::LinuxIdentitySystem(std::shared_ptr<identity::CodeIdentityResolver> resolver,
                                         std::string proc_root)
    : resolver_(resolver ? std::move(resolver) : identity::CodeIdentityResolver::shared()),
      proc_root_(std::move(proc_root)) {}

// With no running record, resolve can reach exact attribution on Linux only through a path in the
// signature.
std::optional<RunningApplication> LinuxIdentitySystem::runningApplication(pid_t) {
  return std::nullopt;
}

std::optional<std::string> LinuxIdentitySystem::processPath(pid_t pid) {
  std::optional<std::string> link = platform::read_executable_link(pid, proc_root_);
  if (!link) return std::nullopt;
  std::string path = platform::without_deleted_suffix(std::move(*link));
  if (path.empty()) return std::nullopt;
  // File names are bytes; the identity travels in messages that hold UTF-8 text.
  return platform::decode_utf8_repairing(path);
}

// Reads the first line of comm. The cut at 64 counts bytes and may split a character, so the UTF-8
// repair has to come after it.
std::optional<std::string> LinuxIdentitySystem::processName(pid_t pid) {
  if (pid < 1) return std::nullopt;
  std::ifstream in(proc_root_ + "/" + std::to_string(pid) + "/comm");
  if (!in) return std::nullopt;
  std::string name;
  std::getline(in, name);
  if (name.size() > 64) name.resize(64);
  if (name.empty()) return std::nullopt;
  return platform::decode_utf8_repairing(name);
}

ResolvedSignature LinuxIdentitySystem::signature(const std::string& auditToken) {
  ResolvedSignature none;  // the look-up failed: unknown
  std::optional<platform::ProcessToken> token = platform::decode_process_token(auditToken);
  // The token holds an unsigned process id; one above the int32 range turns negative here and is
  // refused together with 0.
  if (!token || static_cast<int32_t>(token->pid) < 1) return none;
  const auto pid = static_cast<int32_t>(token->pid);
  // The token names one process instance running one executable; a reused process id or a
  // process that has since run another program is not the code the token names.
  if (!platform::token_names_running_process(*token, proc_root_)) return none;
  identity::CodeIdentity code = resolver_->identity_of_pid(pid);
  // These two statuses mean that no code was found to judge. Without this exit they would end in
  // the last branch below and be reported as kInvalid.
  if (code.status == identity::kCodeStatusNoSuchCode ||
      code.status == identity::kCodeStatusStaticCodeNotFound) {
    return none;
  }
  ResolvedSignature signature;
  // Copied whatever the status, so even an invalid signature keeps its identifiers. A path set
  // here also makes the attribution exact in resolve.
  if (code.info) {
    signature.signingIdentifier = code.info->identifier;
    signature.teamIdentifier = code.info->team_identifier;
    signature.executablePath = code.info->main_executable;
  }
  if (code.status == identity::kCodeStatusValid) {
    signature.status = SigningStatus::kTrusted;
  } else if (code.status == identity::kCodeStatusNotSigned) {
    signature.status = SigningStatus::kUnsigned;
  } else {
    signature.status = SigningStatus::kInvalid;
  }
  signature.signatureKind =
      identity::signature_kind(code, code.status, code.info ? &*code.info : nullptr);
  return signature;
}

std::optional<BundleFacts> LinuxIdentitySystem::bundleAt(const std::string& bundlePath) {
  std::optional<platform::PlistDict> info = read_info_plist(bundlePath);
  if (!info) return std::nullopt;
  return facts_of(*info);
}

std::optional<BundleFacts> LinuxIdentitySystem::bundleForExecutable(
    const std::string& executablePath) {
  std::optional<std::string> folder = enclosingAppFolder(executablePath);
  if (!folder) return std::nullopt;
  std::optional<platform::PlistDict> info = read_info_plist(*folder);
  if (!info) return std::nullopt;
  // Only the bundle's main executable takes the bundle's names; a helper inside or beside it
  // is another program.
  std::optional<std::string> executable = text_of(*info, "CFBundleExecutable");
  // A name with a slash, such as "../Resources/tool", would be normalized below into a path
  // outside MacOS, so it is refused first.
  if (!executable || executable->empty() || executable->find('/') != std::string::npos) {
    return std::nullopt;
  }
  // Both sides are normalized, so "MacOS/../MacOS/thing" still matches "MacOS/thing".
  if (lexically_normal(*folder + "/Contents/MacOS/" + *executable) !=
      lexically_normal(executablePath)) {
    return std::nullopt;
  }
  return facts_of(*info);
}

// ---- resolver ----

ApplicationIdentityResolver::ApplicationIdentityResolver(std::shared_ptr<IdentitySystem> system)
    : system_(std::move(system)) {}

// Returning nothing sends resolve to the token look-up instead. A returned signature always has a
// path, which is why a vouched capture counts as exact even without a token.
std::optional<ResolvedSignature> ApplicationIdentityResolver::signatureFrom(
    const velk::macos::v1::CapturedProcessIdentity& captured) {
  if (!captured.identified_by_audit_token() || !captured.has_executable_path()) {
    return std::nullopt;
  }
  ResolvedSignature signature;
  signature.status = status_of_captured(captured.signing_status());
  // The kind is kept only for a trusted signature; for the other statuses the captured kind is
  // ignored.
  signature.signatureKind = signature.status == SigningStatus::kTrusted
                                ? captured.signature_kind()
                                : velk::v1::SIGNATURE_KIND_UNSPECIFIED;
  if (captured.has_signing_identifier())
    signature.signingIdentifier = captured.signing_identifier();
  if (captured.has_team_identifier()) signature.teamIdentifier = captured.team_identifier();
  signature.executablePath = captured.executable_path();
  return signature;
}

ApplicationIdentity ApplicationIdentityResolver::resolve(
    const std::optional<std::string>& appAuditToken,
    const std::optional<std::string>& processAuditToken,
    const velk::macos::v1::CapturedProcessIdentity* captured) const {
  // Chosen by presence, not by content: a process token that cannot be decoded is not replaced by
  // the application token.
  const std::optional<std::string>& token = processAuditToken ? processAuditToken : appAuditToken;

  std::optional<int32_t> pid;
  if (token) pid = platform::token_pid(*token);
  std::optional<RunningApplication> running;
  if (pid) running = system_->runningApplication(*pid);

  std::optional<ResolvedSignature> signature;
  if (captured) signature = signatureFrom(*captured);
  // Skipped once the capture is vouched for, even if its status is unknown. The token is passed on
  // even when no process id could be read from it.
  if (!signature && token) signature = system_->signature(*token);

  std::optional<std::string> first_path;
  // The captured path is used here even if the capture is not vouched for, but then it does not
  // make the attribution exact.
  if (captured && captured->has_executable_path()) {
    first_path = captured->executable_path();
  } else if (pid) {
    first_path = system_->processPath(*pid);
  }

  std::optional<std::string> executable_path;
  bool exact = false;
  // A running record is exact by itself, even if no source supplies a path.
  if (running) {
    executable_path = running->executablePath;
    if (!executable_path && signature) executable_path = signature->executablePath;
    if (!executable_path) executable_path = first_path;
    exact = true;
  } else if (signature && signature->executablePath) {
    executable_path = signature->executablePath;
    exact = true;
  } else {
    executable_path = first_path;
  }

  std::optional<BundleFacts> bundle;
  // The record names its bundle directly, so the main executable rule of bundleForExecutable does
  // not apply on this branch.
  if (running && running->bundlePath) {
    bundle = system_->bundleAt(*running->bundlePath);
  } else if (executable_path) {
    bundle = system_->bundleForExecutable(*executable_path);
  }

  ApplicationIdentity identity;
  if (running && running->localizedName) {
    identity.name = *running->localizedName;
  } else if (bundle && bundle->displayName) {
    identity.name = *bundle->displayName;
  } else if (bundle && bundle->name) {
    identity.name = *bundle->name;
  } else {
    std::optional<std::string> fallback;
    if (executable_path) {
      // Once a path is known its file name is used, and neither the captured name nor the kernel's
      // name is consulted.
      fallback = fs::path(*executable_path).filename().string();
    } else if (captured && captured->has_process_name()) {
      fallback = captured->process_name();
    } else if (pid) {
      fallback = system_->processName(*pid);
    }
    // Nothing names the program: the name stays empty and is worded where it is shown, from
    // the process id, in the language in force then (the core keeps no words of one language).
    if (!fallback) {
      identity.name.clear();
    } else if (pid && !exact) {
      // The process id is added only to a fallback name of partial attribution: "a.out" with
      // process 4321 reads "a.out (PID 4321)" in English. Names from a record or bundle stay
      // plain.
      identity.name = format(localize("%@（PID %@）"), {FormatArg(*fallback), FormatArg(*pid)});
    } else {
      identity.name = std::move(*fallback);
    }
  }

  if (running && running->bundleIdentifier) {
    // The signing identifier comes before the one in Info.plist, while for the name the bundle is
    // asked and the signature is not.
    identity.bundleIdentifier = running->bundleIdentifier;
  } else if (signature && signature->signingIdentifier) {
    identity.bundleIdentifier = signature->signingIdentifier;
  } else if (bundle && bundle->identifier) {
    identity.bundleIdentifier = bundle->identifier;
  }
  if (pid) identity.processID = *pid;
  if (token) identity.processInstanceID = platform::token_process_instance_id(*token);
  identity.executablePath = executable_path;
  if (bundle) identity.version = bundle->shortVersion;
  if (signature) {
    identity.signingStatus = signature->status;
    identity.signatureKind = signature->signatureKind;
    identity.signingIdentifier = signature->signingIdentifier;
    identity.teamIdentifier = signature->teamIdentifier;
  }
  // Exact does not require a process id: a vouched capture without tokens gets it too.
  identity.attribution = exact ? AttributionQuality::kExact
                         : pid ? AttributionQuality::kPartial
                               : AttributionQuality::kUnavailable;
  return identity;
}

}  // namespace velk::app::collection
