#pragma once

// The application's client of the maker's AI service: enrolment of this device's key, job
// submission and polling, and retirement of the registration. Every request goes to the one
// origin this build was made for, is signed with the device key, refuses redirects, checks the
// service's certificate (never turned off) and holds at most 128 KiB of answer.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>

#include "app/ai/ai_default_service_client.h"
#include "app/ai/ai_request_signing.h"

namespace velk::app::ai {

// What a test changes about how the service is reached; production leaves all of it unset.
// None of it turns a check off: the certificate is still checked, only against another
// authority, and the host name still has to match it.
struct AiDefaultServiceReach {
  // A file of PEM authorities trusted instead of the system's.
  std::optional<std::string> authorityFile;
  // The address and port the origin's host is reached at ("127.0.0.1:8443").
  std::optional<std::string> connectTo;
};

class AiDefaultServiceTransport final : public AiDefaultServiceSending {
 public:
  using Clock = std::function<int64_t()>;  // Unix milliseconds

  AiDefaultServiceTransport(std::shared_ptr<AiDeviceAuthentication> authentication, Clock clock,
                            AiDefaultServiceReach reach = {});

  AiServiceOutcome enroll(std::stop_token stop) override;
  AiServiceAnswer submit(std::string_view body, const std::string& idempotencyKey,
                         std::optional<int64_t> deadlineUnixMs, std::stop_token stop) override;
  AiServiceAnswer poll(const std::string& jobID, std::optional<int64_t> deadlineUnixMs,
                       std::stop_token stop) override;
  // Once the service confirmed, every stored device key is removed: it stands for nothing
  // any more. A key that cannot be removed fails the retirement with the store's error.
  AiServiceOutcome retire(std::stop_token stop) override;

  // The time-out of one attempt in milliseconds: 30 s, or less when the deadline is nearer;
  // timedOut when the deadline is not ahead.
  std::variant<int64_t, AiUrlError> requestTimeout(std::optional<int64_t> deadlineUnixMs) const;
  // Sends a signed request and returns the answer body when its head is as expected.
  AiServiceAnswer perform(const AiServiceRequest& request, int64_t expectedStatus,
                          std::optional<int64_t> deadlineUnixMs, std::stop_token stop) const;

  const AiDeviceAuthentication& authentication() const { return *authentication_; }

 private:
  AiServiceAnswer signAndPerform(const AiServiceRequest& request, int64_t expectedStatus,
                                 std::optional<int64_t> deadlineUnixMs, std::stop_token stop);

  std::shared_ptr<AiDeviceAuthentication> authentication_;
  Clock clock_;
  AiDefaultServiceReach reach_;
};

// The factory the composition root hands the coordinator: a transport to the maker's origin
// with a fresh authentication on the desktop's secret store, the system clock and random
// nonces.
std::shared_ptr<AiDefaultServiceSending> makeAiDefaultService(
    const AiInstallationMetadata& metadata, AiDefaultServiceReach reach = {});

}  // namespace velk::app::ai
