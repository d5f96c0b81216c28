#pragma once
// Turns what a flow event says about its program (two process tokens and what the filter
// captured) into one ApplicationIdentity, merged with what this process can learn itself:
// the code identity of the token's process, the kernel's path and name of the process, a
// running-application record and the bundle on disk. Never fails: every missing piece leaves
// a field empty, lowers the attribution or falls back to the next source.
#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>

#include "app/model/application_identity.h"
#include "velk/macos/v1/network_extension.pb.h"
#include "velk/v1/observation.pb.h"

namespace velk::platform::identity {
class CodeIdentityResolver;
}

namespace velk::app::collection {

struct ResolvedSignature {
  std::optional<std::string> signingIdentifier;
  std::optional<std::string> teamIdentifier;
  std::optional<std::string> executablePath;
  SigningStatus status = SigningStatus::kUnknown;
  velk::v1::SignatureKind signatureKind = velk::v1::SIGNATURE_KIND_UNSPECIFIED;
  bool operator==(const ResolvedSignature&) const = default;
};

// A graphical application known to be running under a process id.
struct RunningApplication {
  std::optional<std::string> localizedName;
  std::optional<std::string> bundleIdentifier;
  std::optional<std::string> executablePath;
  std::optional<std::string> bundlePath;
};

// What a bundle folder says of itself.
struct BundleFacts {
  std::optional<std::string> displayName;   // "CFBundleDisplayName"
  std::optional<std::string> name;          // "CFBundleName"
  std::optional<std::string> identifier;    // "CFBundleIdentifier"
  std::optional<std::string> shortVersion;  // "CFBundleShortVersionString"
};

// The system state the resolver reads; virtual so tests can script it.
class IdentitySystem {
 public:
  virtual ~IdentitySystem() = default;
  virtual std::optional<RunningApplication> runningApplication(pid_t pid) = 0;
  virtual std::optional<std::string> processPath(pid_t pid) = 0;
  virtual std::optional<std::string> processName(pid_t pid) = 0;
  // The code identity of the process a token names.
  virtual ResolvedSignature signature(const std::string& auditToken) = 0;
  virtual std::optional<BundleFacts> bundleAt(const std::string& bundlePath) = 0;
  virtual std::optional<BundleFacts> bundleForExecutable(const std::string& executablePath) = 0;
};

// Linux: /proc for paths and names; the code identity of the token's process, checked to be
// the same process instance and executable the token names; no running-application records
// (Linux keeps no registry of graphical applications by process id); bundles under the
// ".app" rule, read with the platform's bundle reader.
class LinuxIdentitySystem final : public IdentitySystem {
 public:
  explicit LinuxIdentitySystem(
      std::shared_ptr<platform::identity::CodeIdentityResolver> resolver = nullptr,
      std::string proc_root = "/proc");
  std::optional<RunningApplication> runningApplication(pid_t pid) override;
  std::optional<std::string> processPath(pid_t pid) override;
  std::optional<std::string> processName(pid_t pid) override;
  ResolvedSignature signature(const std::string& auditToken) override;
  std::optional<BundleFacts> bundleAt(const std::string& bundlePath) override;
  std::optional<BundleFacts> bundleForExecutable(const std::string& executablePath) override;

 private:
  std::shared_ptr<platform::identity::CodeIdentityResolver> resolver_;
  std::string proc_root_;
};

class ApplicationIdentityResolver {
 public:
  explicit ApplicationIdentityResolver(std::shared_ptr<IdentitySystem> system);

  ApplicationIdentity resolve(const std::optional<std::string>& appAuditToken,
                              const std::optional<std::string>& processAuditToken,
                              const velk::macos::v1::CapturedProcessIdentity* captured) const;

  // What the filter captured, when it vouches for it (identified by token, with a path).
  static std::optional<ResolvedSignature> signatureFrom(
      const velk::macos::v1::CapturedProcessIdentity& captured);

 private:
  std::shared_ptr<IdentitySystem> system_;
};

// The folder of the bundle an executable belongs to under the ".app" rule: walk up from the
// executable's folder to the first folder named "*.app"; nothing at "/".
std::optional<std::string> enclosingAppFolder(const std::string& executablePath);

}  // namespace velk::app::collection
