/*
 * Turns the platform's verdict on an open executable into the terms of a flow's process identity.
 * The constructor compiles the application's requirement once; each examination then resolves a
 * file's identity, maps its status and tests it against that requirement.
 */
#include "network-filter/code_facts.h"

#include "platform/identity/code_identity.h"
#include "platform/identity/code_requirement.h"
#include "platform/identity/peer_requirement.h"

namespace velk::network_filter {

namespace identity = velk::platform::identity;

PlatformCodeFactsSource::PlatformCodeFactsSource(
    std::shared_ptr<identity::CodeIdentityResolver> resolver)
    : resolver_(std::move(resolver)) {
  // Either step may yield nothing; own_requirement_ then stays null and no file is reported as the
  // application.
  if (auto text = identity::peer_code_signing_requirement(identity::kIdentifierApp, *resolver_)) {
    if (auto compiled = identity::CodeRequirement::compile(*text)) {
      own_requirement_ = std::make_unique<identity::CodeRequirement>(std::move(*compiled));
    }
  }
}

// Defined here because the header only declares CodeRequirement, and unique_ptr needs the full
// type to delete it.
PlatformCodeFactsSource::~PlatformCodeFactsSource() = default;

CodeFacts PlatformCodeFactsSource::Examine(int fd, const std::string& path) {
  CodeFacts facts;
  identity::CodeIdentity code = resolver_->identity_of_open_file(fd, path);
  switch (code.status) {
    case identity::kCodeStatusValid:
      facts.signing_status = velk::v1::SIGNING_STATUS_TRUSTED;
      break;
    case identity::kCodeStatusNotSigned:
      facts.signing_status = velk::v1::SIGNING_STATUS_UNSIGNED;
      break;
    case identity::kCodeStatusNoSuchCode:
    case identity::kCodeStatusStaticCodeNotFound:
      return facts;  // nothing could be examined
    // A status not listed above counts as invalid, so a new one cannot pass as trusted.
    default:
      facts.signing_status = velk::v1::SIGNING_STATUS_INVALID;
      break;
  }
  if (code.info) {
    facts.signing_identifier = code.info->identifier;
    facts.team_identifier = code.info->team_identifier;
  }
  facts.signature_kind =
      identity::signature_kind(code, code.status, code.info ? &*code.info : nullptr);
  // The null test must come first.
  facts.is_velk = own_requirement_ && own_requirement_->satisfied_by(code);
  return facts;
}

}  // namespace velk::network_filter
