#pragma once

#include <memory>
#include <optional>
#include <string>

#include "velk/v1/observation.pb.h"

namespace velk::platform::identity {
class CodeIdentityResolver;
class CodeRequirement;
}  // namespace velk::platform::identity

namespace velk::network_filter {

// What the code identity of one executable says, in the terms of a flow's process identity.
struct CodeFacts {
  velk::v1::SigningStatus signing_status = velk::v1::SIGNING_STATUS_UNSPECIFIED;
  velk::v1::SignatureKind signature_kind = velk::v1::SIGNATURE_KIND_UNSPECIFIED;
  std::optional<std::string> signing_identifier;
  std::optional<std::string> team_identifier;
  bool is_velk = false;  // satisfies the requirement that only the application meets
};

// Judges an open executable file. Virtual so that tests can script it.
class CodeFactsSource {
 public:
  virtual ~CodeFactsSource() = default;
  // `fd` is the open executable, `path` its name.
  virtual CodeFacts Examine(int fd, const std::string& path) = 0;
};

// The platform's code identity: our build's signature manifest and the package records. The
// application is recognised by the peer requirement for "org.velk" built from our own team;
// without a team of our own no program is recognised as the application.
class PlatformCodeFactsSource : public CodeFactsSource {
 public:
  explicit PlatformCodeFactsSource(
      std::shared_ptr<velk::platform::identity::CodeIdentityResolver> resolver);
  ~PlatformCodeFactsSource() override;
  CodeFacts Examine(int fd, const std::string& path) override;
  bool recognises_application() const { return own_requirement_ != nullptr; }

 private:
  std::shared_ptr<velk::platform::identity::CodeIdentityResolver> resolver_;
  std::unique_ptr<velk::platform::identity::CodeRequirement> own_requirement_;
};

}  // namespace velk::network_filter
