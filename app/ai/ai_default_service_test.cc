/*
 * Runs the real transport against a loopback service and an in-memory key store, and checks both
 * what the caller gets and what the service saw. A test sets its routes, calls an operation
 * through a client on a fixed clock, then reads the recorded requests; their count shows whether
 * anything was sent at all. The key store outlives each client, so a key made or removed by one
 * client is visible to the next. The certificate test starts its own service, and the retry table
 * needs none.
 */
#include "app/ai/ai_default_service.h"

#include <gtest/gtest.h>

#include "app/ai/testing/loopback_maker_service.h"
#include "app/ai/testing/memory_device_key_store.h"

namespace velk::app::ai {
namespace {

using testing::LoopbackMakerService;
using testing::MemoryDeviceKeyStore;
using ServiceKind = AiDefaultServiceError::Kind;

// Must be a lower-case version 4 UUID, since client() unwraps the metadata with std::get, which
// throws if make() refused it.
constexpr char kInstallation[] = "6ec0bd7f-11c0-43da-975e-2a8ad9ebae0b";
// Contains hex letters, so the upper-case variant in the refusal test really differs.
constexpr char kJobID[] = "3b241101-e2bb-4255-8caf-4136c566a962";
constexpr char kJson[] = "application/json";

// Lifts a failure into the answer variant, so that EXPECT_EQ compares two values of one type.
AiServiceAnswer fail(AiDefaultServiceFailure failure) { return failure; }

// The status stays 0 for kinds that carry none; equality compares it as well as the kind.
AiDefaultServiceFailure serviceError(ServiceKind kind, int64_t status = 0) {
  return AiDefaultServiceError{kind, status};
}

// An answer of `status` with `body` as `type`.
LoopbackMakerService::Handler answer(int status, std::string body, std::string type = kJson) {
  // The handler owns its body and type because it runs after answer() has returned.
  return [status, body = std::move(body), type = std::move(type)](const httplib::Request&,
                                                                  httplib::Response& response) {
    response.status = status;
    response.set_content(body, type);
  };
}

// GoogleTest builds a new fixture for each test, so routes, recorded requests and the stored key
// do not carry over between tests.
class AiDefaultServiceTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running against a service that did not start.
  void SetUp() override { ASSERT_EQ(service_.start(), ""); }

  // Each call builds a new authentication and transport on the shared store_. Both read now_
  // through this, so a client must not outlive the fixture. The nonce is the same in every
  // request.
  std::unique_ptr<AiDefaultServiceTransport> client(
      std::optional<AiDefaultServiceReach> reach = std::nullopt) {
    auto metadata =
        std::get<AiInstallationMetadata>(AiInstallationMetadata::make(kInstallation, "1.2"));
    auto authentication = std::make_shared<AiDeviceAuthentication>(
        metadata, store_, [this] { return now_; },
        [] { return std::string("0f8fad5b-d9cb-469f-a165-70867728950e"); }, kAiMakerServiceOrigin);
    return std::make_unique<AiDefaultServiceTransport>(
        std::move(authentication), [this] { return now_; }, reach.value_or(service_.reach()));
  }

  LoopbackMakerService service_;
  // Shared with the clients, so a test can plant a key beforehand and read the counters
  // afterwards.
  std::shared_ptr<MemoryDeviceKeyStore> store_ = std::make_shared<MemoryDeviceKeyStore>();
  // Fixed, so that deadlines such as now_ + 4999 give exact time-outs.
  int64_t now_ = 1765987200123;
};

// Enrolment succeeds only if the answer is an object with the sent device id as its sole member.
// The request itself is checked in every round, whether the answer is accepted or not.
TEST_F(AiDefaultServiceTest, EnrolmentRegistersTheKeyAndChecksTheAnswer) {
  // The service answers with the device id it was sent, as the real one does, or with
  // something else.
  struct Case {
    const char* name;
    std::function<std::string(const std::string& device)> body;
    bool accepted;
  };
  // The refusals come from different places: a repeated name stops in the reader's key(), a number
  // in number_unsigned, and "{}" after the object fails the strict parse. "0000" reads well but is
  // not the id that was sent.
  const Case cases[] = {
      {"the id", [](const std::string& d) { return R"({"id":")" + d + R"("})"; }, true},
      {"the id with blanks around",
       [](const std::string& d) { return " {\"id\" : \"" + d + "\"}\n"; }, true},
      {"the id and a second member",
       [](const std::string& d) { return R"({"id":")" + d + R"(","x":"y"})"; }, false},
      {"the id twice",
       [](const std::string& d) { return R"({"id":")" + d + R"(","id":")" + d + R"("})"; }, false},
      {"another id", [](const std::string&) { return R"({"id":"0000"})"; }, false},
      {"a number", [](const std::string&) { return R"({"id":7})"; }, false},
      {"not JSON", [](const std::string& d) { return d; }, false},
      {"an object and more", [](const std::string& d) { return R"({"id":")" + d + R"("}{})"; },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Capturing c by reference holds because enroll() blocks until the answer is in, within the
    // same round.
    service_.route("POST", "/v2/devices",
                   [&c](const httplib::Request& request, httplib::Response& response) {
                     response.status = 200;
                     response.set_content(c.body(request.get_header_value("Velk-Device")), kJson);
                   });
    const size_t before = service_.seenCount();
    // The client is new in each round but the store is not: the first round makes the key and the
    // other seven find it. An empty stop token can never ask to stop.
    const AiServiceOutcome outcome = client()->enroll({});
    if (c.accepted) {
      // The message is evaluated only when the comparison fails, which means outcome holds a
      // failure, so the dereference never meets an empty optional.
      EXPECT_EQ(outcome, std::nullopt) << aiDefaultServiceFailureName(*outcome);
    } else {
      EXPECT_EQ(outcome, AiServiceOutcome(serviceError(ServiceKind::invalidResponse)));
    }
    ASSERT_EQ(service_.seenCount(), before + 1);
    const auto seen = service_.seen().back();
    EXPECT_EQ(seen.path, "/v2/devices");
    EXPECT_EQ(seen.header("Content-Type"), kJson);
    EXPECT_EQ(seen.header("Accept"), kJson);
    // Fatal, because the next line dereferences the stored key.
    ASSERT_TRUE(store_->key);
    auto key = AiP256Key::fromRaw(*store_->key);
    ASSERT_TRUE(key);
    // Body and device header must both derive from the stored key: the body carries the X9.63
    // public key in base64url, the header the SHA-256 of the same bytes in hex.
    EXPECT_EQ(seen.body, R"({"public_key":")" + aiBase64Url(key->publicX963()) + R"("})");
    EXPECT_EQ(seen.header("Velk-Device"), aiHex(aiSha256(key->publicX963())));
    EXPECT_EQ(seen.header("Velk-Installation"), kInstallation);
    EXPECT_TRUE(seen.signatureValid);
  }
  EXPECT_EQ(store_->stores, 1);  // one key for all of them
}

TEST_F(AiDefaultServiceTest, SubmitAndPollReturnTheAnswerBytesOnlyWithTheirStatus) {
  // A planted key lets submit and poll sign without enrolling first. Its 32 bytes, 31 times 0x01
  // and then 0x02, form a number above zero and below the order of P-256, as a private key must
  // be.
  store_->key = std::string(31, '\x01') + "\x02";
  const std::string accepted = R"({"job_id":")" + std::string(kJobID) + R"(","state":"queued"})";
  service_.route("POST", "/v2/evaluations", answer(202, accepted));
  service_.route("GET", "/v2/evaluations/", answer(200, R"({"state":"running"})"));
  auto transport = client();
  // The expected value is the exact text the route sent, so any re-encoding of the JSON on the way
  // would show.
  EXPECT_EQ(transport->submit(R"({"case":1})", "request-0001", std::nullopt, {}),
            AiServiceAnswer(accepted));
  EXPECT_EQ(transport->poll(kJobID, std::nullopt, {}), AiServiceAnswer(R"({"state":"running"})"));
  const auto seen = service_.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].body, R"({"case":1})");
  EXPECT_EQ(seen[0].header("Idempotency-Key"), "request-0001");
  EXPECT_EQ(seen[0].header("Content-Type"), kJson);
  EXPECT_EQ(seen[1].method, "GET");
  EXPECT_EQ(seen[1].path, std::string("/v2/evaluations/") + kJobID);
  // A GET without a body must not declare a body type, and the idempotency key belongs to
  // submissions alone.
  EXPECT_FALSE(seen[1].headers.count("Content-Type"));
  EXPECT_FALSE(seen[1].headers.count("Idempotency-Key"));
  EXPECT_FALSE(seen[1].headers.count("Cookie"));

  // Each operation accepts only its own status.
  service_.route("POST", "/v2/evaluations", answer(200, accepted));
  service_.route("GET", "/v2/evaluations/", answer(202, accepted));
  // The content is still well-formed JSON of the right type, so the status alone causes the
  // refusal: 200 where submit expects 202, and the reverse for poll.
  EXPECT_EQ(transport->submit("{}", "request-0001", std::nullopt, {}),
            fail(serviceError(ServiceKind::httpStatus, 200)));
  EXPECT_EQ(transport->poll(kJobID, std::nullopt, {}),
            fail(serviceError(ServiceKind::httpStatus, 202)));
}

// Sends one intact signed request and five altered copies, and reads from the service's records
// which signatures still verified.
TEST_F(AiDefaultServiceTest, TheServiceFindsEveryPartOfTheRequestSigned) {
  service_.route("POST", "/v2/devices",
                 [](const httplib::Request& request, httplib::Response& response) {
                   response.status = 200;
                   response.set_content(
                       R"({"id":")" + request.get_header_value("Velk-Device") + R"("})", kJson);
                 });
  service_.route("POST", "/v2/evaluations", answer(202, "{}"));
  auto transport = client();
  // Enrolling puts a key into store_, which the second authentication below loads, so both sign
  // with the same key.
  ASSERT_EQ(transport->enroll({}), std::nullopt);
  ASSERT_TRUE(std::holds_alternative<std::string>(
      transport->submit(R"({"case":1})", "request-0001", std::nullopt, {})));

  // The same signed submission with one part changed after signing.
  auto metadata =
      std::get<AiInstallationMetadata>(AiInstallationMetadata::make(kInstallation, "1.2"));
  // The transport signs internally and does not hand out the result; a separate authentication on
  // the same store, clock and nonce gives the test a signed request it can alter.
  AiDeviceAuthentication authentication(
      metadata, store_, [this] { return now_; },
      [] { return std::string("0f8fad5b-d9cb-469f-a165-70867728950e"); }, kAiMakerServiceOrigin);
  AiServiceRequest request;
  request.method = "POST";
  request.url = std::string(kAiMakerServiceOrigin) + "/v2/evaluations";
  request.body = R"({"case":1})";
  request.headers = {{"Idempotency-Key", "request-0001"}};
  const auto signedRequest = std::get<AiServiceRequest>(authentication.sign(request));
  // Works on a copy, so signedRequest stays intact for the next change. A name that is not among
  // the headers changes nothing; the signature would then stay valid and the last loop would fail.
  const auto header = [](AiServiceRequest r, const std::string& name, const std::string& value) {
    for (auto& [key, old] : r.headers) {
      if (key == name) old = value;
    }
    return r;
  };
  AiServiceRequest otherBody = signedRequest;
  // Same length as the original body, so only its content can give the change away.
  otherBody.body = R"({"case":2})";
  const AiServiceRequest tampered[] = {
      signedRequest,  // unchanged: accepted
      otherBody,
      header(signedRequest, "Idempotency-Key", "request-0002"),
      header(signedRequest, "Velk-Timestamp", std::to_string(now_ + 1)),
      header(signedRequest, "Velk-Installation", "16fd2706-8baf-433b-82eb-8c7fada847da"),
      header(signedRequest, "Velk-Client-Version", "1.3"),
  };
  for (const AiServiceRequest& sent : tampered) {
    // perform() sends the request as it stands, without signing it anew. The answer is dropped,
    // since the recorded verdict is what counts.
    transport->perform(sent, 202, std::nullopt, {});
  }
  const auto seen = service_.seen();
  // Enrolment and submission come first, then the six requests of tampered: tampered[0] is
  // seen[2], and the altered ones are seen[3] to seen[7].
  ASSERT_EQ(seen.size(), 2u + std::size(tampered));
  EXPECT_TRUE(seen[0].signatureValid);
  EXPECT_TRUE(seen[1].signatureValid);
  EXPECT_TRUE(seen[2].signatureValid);
  for (size_t i = 3; i < seen.size(); ++i) EXPECT_FALSE(seen[i].signatureValid) << i;
}

TEST_F(AiDefaultServiceTest, AnswerHeadAndSizeChecks) {
  store_->key = std::string(31, '\x01') + "\x02";
  // Builds an answer without a declared length, so the limit can only be enforced by counting the
  // bytes. For 131,073 bytes the provider writes 16 pieces of 8,192, which make 131,072, and then
  // one piece of a single byte.
  const auto chunked = [](size_t size) {
    return [size](const httplib::Request&, httplib::Response& response) {
      response.status = 200;
      response.set_chunked_content_provider(kJson, [size](size_t offset, httplib::DataSink& sink) {
        // offset is what has been sent so far; done() ends the chunked body once it reaches size.
        if (offset >= size) {
          sink.done();
          return true;
        }
        const std::string piece(std::min<size_t>(8192, size - offset), 'a');
        // A failed write returns false and ends the provider, as can happen when the client breaks
        // off a body that is too large.
        return sink.write(piece.data(), piece.size());
      });
    };
  };
  struct Case {
    const char* name;
    LoopbackMakerService::Handler handler;
    std::optional<AiDefaultServiceFailure> failure;  // nothing: the body comes back
    // Compared only when a body is expected, so the refused cases leave it at 0.
    size_t size = 0;
  };
  // Each size check has a case at the limit and one a byte above it. "application/json-seq" starts
  // with the accepted name and would pass a mere prefix test. The bodies of 'a' are not JSON, yet
  // they come back, because poll does not parse them.
  const Case cases[] = {
      {"charset parameter", answer(200, "{}", "application/json; charset=utf-8"), std::nullopt, 2},
      {"upper case and an empty piece", answer(200, "{}", "; Application/JSON ;q=1"), std::nullopt,
       2},
      {"json-seq", answer(200, "{}", "application/json-seq"),
       serviceError(ServiceKind::invalidResponse)},
      {"text", answer(200, "{}", "text/plain"), serviceError(ServiceKind::invalidResponse)},
      {"no content type",
       [](const httplib::Request&, httplib::Response& response) { response.status = 200; },
       serviceError(ServiceKind::invalidResponse)},
      {"exactly 131,072 bytes declared", answer(200, std::string(131072, 'a')), std::nullopt,
       131072},
      {"131,073 bytes declared", answer(200, std::string(131073, 'a')),
       serviceError(ServiceKind::responseTooLarge)},
      {"exactly 131,072 bytes undeclared", chunked(131072), std::nullopt, 131072},
      {"131,073 bytes undeclared", chunked(131073), serviceError(ServiceKind::responseTooLarge)},
      {"a megabyte undeclared", chunked(1 << 20), serviceError(ServiceKind::responseTooLarge)},
      {"server error", answer(503, "{}"), serviceError(ServiceKind::httpStatus, 503)},
  };
  // One transport serves all the cases, so a refused answer must not spoil the request after it.
  auto transport = client();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    service_.route("GET", "/v2/evaluations/", c.handler);
    const AiServiceAnswer got = transport->poll(kJobID, std::nullopt, {});
    if (c.failure) {
      EXPECT_EQ(got, fail(*c.failure));
    } else {
      // Fatal, because std::get on the wrong alternative would throw on the size check.
      ASSERT_TRUE(std::holds_alternative<std::string>(got))
          << aiDefaultServiceFailureName(std::get<AiDefaultServiceFailure>(got));
      EXPECT_EQ(std::get<std::string>(got).size(), c.size);
    }
  }
}

TEST_F(AiDefaultServiceTest, RedirectsAreNotFollowed) {
  store_->key = std::string(31, '\x01') + "\x02";
  // The target lies on the service's own origin and has a working route below, so a client that
  // did follow would get a 200 and the test would notice.
  const auto redirect = [](const httplib::Request&, httplib::Response& response) {
    response.status = 302;
    response.set_header("Location", std::string(kAiMakerServiceOrigin) + "/elsewhere");
    response.set_content("{}", kJson);
  };
  service_.route("POST", "/v2/", redirect);
  service_.route("GET", "/v2/", redirect);
  service_.route("DELETE", "/v2/", redirect);
  service_.route("GET", "/elsewhere", answer(200, "{}"));
  auto transport = client();
  // Enrolment, poll and retirement expect 200 and submission 202, so a 302 is an unexpected status
  // for all four.
  const auto moved = serviceError(ServiceKind::httpStatus, 302);
  EXPECT_EQ(transport->enroll({}), AiServiceOutcome(moved));
  EXPECT_EQ(transport->submit("{}", "request-0001", std::nullopt, {}), fail(moved));
  EXPECT_EQ(transport->poll(kJobID, std::nullopt, {}), fail(moved));
  EXPECT_EQ(transport->retire({}), AiServiceOutcome(moved));
  for (const auto& seen : service_.seen()) EXPECT_NE(seen.path, "/elsewhere");
  // Four calls, four requests: a redirect causes neither a second request nor a retry.
  EXPECT_EQ(service_.seenCount(), 4u);
}

TEST_F(AiDefaultServiceTest, RetirementNeedsExactlyRevokedAndThenForgetsTheKey) {
  const std::string key = std::string(31, '\x01') + "\x02";
  struct Case {
    const char* name;
    std::string body;
    bool confirmed;
  };
  // The confirmed case must stay last. It empties the store for the check after the loop, and the
  // removal counter adds up over the rounds: 0 during the five refusals, then 1.
  const Case cases[] = {
      {"revoked with a trailing blank", R"({"status":"revoked "})", false},
      {"an added member", R"({"status":"revoked","at":"now"})", false},
      {"another status", R"({"status":"pending"})", false},
      {"an array", R"(["revoked"])", false},
      {"empty", "", false},
      {"revoked", R"({"status":"revoked"})", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Planted again in each round, so that no case depends on what the one before left in the
    // store.
    store_->key = key;
    service_.route("DELETE", "/v2/devices/self", answer(200, c.body));
    const AiServiceOutcome outcome = client()->retire({});
    if (c.confirmed) {
      EXPECT_EQ(outcome, std::nullopt);
      EXPECT_EQ(store_->key, std::nullopt);
      EXPECT_EQ(store_->removals, 1);
    } else {
      // An altered value, an extra member and an unreadable body all give the same failure, so the
      // caller cannot tell them apart.
      EXPECT_EQ(outcome, AiServiceOutcome(serviceError(ServiceKind::invalidResponse)));
      EXPECT_EQ(store_->key, key);  // kept, so the retirement can be asked again
      EXPECT_EQ(store_->removals, 0);
    }
  }
  // The last recorded request is the confirmed one; a DELETE carries neither a body nor a body
  // type.
  const auto seen = service_.seen().back();
  EXPECT_EQ(seen.method, "DELETE");
  EXPECT_EQ(seen.body, "");
  EXPECT_FALSE(seen.headers.count("Content-Type"));

  // Without a stored key nothing is sent and no key is made.
  const size_t before = service_.seenCount();
  // The confirmed round above left the store empty, which is the precondition here.
  EXPECT_EQ(client()->retire({}),
            AiServiceOutcome(AiDeviceAuthenticationError{
                AiDeviceAuthenticationError::Kind::identityUnavailable, 0, {}}));
  EXPECT_EQ(service_.seenCount(), before);
  EXPECT_EQ(store_->key, std::nullopt);
}

TEST_F(AiDefaultServiceTest, RefusedRequestsAndPastDeadlinesSendNothing) {
  store_->key = std::string(31, '\x01') + "\x02";
  // Both routes would answer with success, so the zero count at the end shows that the client
  // itself held the requests back.
  service_.route("GET", "/v2/evaluations/", answer(200, "{}"));
  service_.route("POST", "/v2/evaluations", answer(202, "{}"));
  auto transport = client();
  const AiDefaultServiceFailure refused =
      AiDeviceAuthenticationError{AiDeviceAuthenticationError::Kind::invalidRequest, 0, {}};
  std::string upper = kJobID;
  // Digits and dashes stay as they are; only the hex letters change, which makes "3B24..." an id
  // that is not in lower case.
  for (char& c : upper) c = static_cast<char>(toupper(c));
  EXPECT_EQ(transport->poll(upper, std::nullopt, {}), fail(refused));
  // The job id becomes part of the path: let through, this one would turn
  // /v2/evaluations/../devices/self into the path of the device registration.
  EXPECT_EQ(transport->poll("../devices/self", std::nullopt, {}), fail(refused));
  EXPECT_EQ(transport->submit("{}", "short", std::nullopt, {}), fail(refused));
  EXPECT_EQ(transport->submit("", "request-0001", std::nullopt, {}), fail(refused));
  // The empty detail does no harm, because AiUrlError compares by code alone.
  const AiDefaultServiceFailure late = AiUrlError{AiUrlError::Code::timedOut, {}};
  // A deadline equal to the clock already counts as past.
  EXPECT_EQ(transport->poll(kJobID, now_, {}), fail(late));
  EXPECT_EQ(transport->submit("{}", "request-0001", now_ - 1, {}), fail(late));
  std::stop_source stop;
  // Requested before the call, so the poll has to notice it before it does any work.
  stop.request_stop();
  EXPECT_EQ(transport->poll(kJobID, std::nullopt, stop.get_token()), fail(AiServiceCancelled{}));
  EXPECT_EQ(service_.seenCount(), 0u);
  EXPECT_EQ(store_->loads, 0);  // nothing was even signed
}

TEST_F(AiDefaultServiceTest, TheAttemptTimeOutFollowsTheDeadline) {
  auto transport = client();
  using Timeout = std::variant<int64_t, AiUrlError>;
  // The result is the smaller of 30,000 and the time left: 4,999 ms ahead gives 4999, and 60,000
  // ms ahead is cut to 30000.
  EXPECT_EQ(transport->requestTimeout(std::nullopt), Timeout(int64_t{30000}));
  EXPECT_EQ(transport->requestTimeout(now_ + 4999), Timeout(int64_t{4999}));
  EXPECT_EQ(transport->requestTimeout(now_ + 60000), Timeout(int64_t{30000}));
  EXPECT_EQ(transport->requestTimeout(now_), Timeout(AiUrlError{AiUrlError::Code::timedOut, {}}));
  // INT64_MIN minus now_ does not fit in 64 bits; the case pins that such a deadline gives
  // timedOut and not a wrapped, positive time.
  EXPECT_EQ(transport->requestTimeout(INT64_MIN),
            Timeout(AiUrlError{AiUrlError::Code::timedOut, {}}));
  // Here the difference fits and is huge, so the cap of 30 s applies.
  EXPECT_EQ(transport->requestTimeout(INT64_MAX), Timeout(int64_t{30000}));
}

// Stands outside the fixture, whose SetUp starts the service without the foreign authority.
TEST(AiDefaultServiceTlsTest, ACertificateFromAnotherAuthorityIsRefused) {
  LoopbackMakerService service;
  ASSERT_EQ(service.start(/*foreignAuthority=*/true), "");
  service.route("GET", "/v2/evaluations/", answer(200, "{}"));
  auto store = std::make_shared<MemoryDeviceKeyStore>();
  // With a key in place the request can be signed, so the certificate is the only thing left to
  // fail.
  store->key = std::string(31, '\x01') + "\x02";
  auto metadata =
      std::get<AiInstallationMetadata>(AiInstallationMetadata::make(kInstallation, "1.2"));
  const auto clock = [] { return int64_t{1765987200123}; };
  AiDefaultServiceTransport transport(
      std::make_shared<AiDeviceAuthentication>(
          metadata, store, clock,
          [] { return std::string("0f8fad5b-d9cb-469f-a165-70867728950e"); },
          kAiMakerServiceOrigin),
      clock, service.reach());
  const AiServiceAnswer got = transport.poll(kJobID, std::nullopt, {});
  ASSERT_TRUE(std::holds_alternative<AiDefaultServiceFailure>(got));
  // Equality ignores libcurl's words, so the name with its detail is printed to tell what happened
  // on a mismatch.
  EXPECT_EQ(std::get<AiDefaultServiceFailure>(got),
            AiDefaultServiceFailure(AiUrlError{AiUrlError::Code::serverCertificateUntrusted, {}}))
      << aiDefaultServiceFailureName(std::get<AiDefaultServiceFailure>(got));
  // The handshake ends before any HTTP is exchanged, so the signed headers never reach the other
  // side.
  EXPECT_EQ(service.seenCount(), 0u);
  EXPECT_FALSE(aiDefaultServiceFailureRetryable(std::get<AiDefaultServiceFailure>(got)));
}

TEST(AiDefaultServiceFailureTest, WhichFailuresAreRetryable) {
  struct Case {
    AiDefaultServiceFailure failure;
    bool retryable;
  };
  // The statuses sit on the edges of the rule: 499 and 500, 599 and 600, and 408 and 429 as the
  // two retried ones below 500. Every AiUrlError code appears once, so a change to the switch
  // shows up here.
  const Case cases[] = {
      {serviceError(ServiceKind::httpStatus, 408), true},
      {serviceError(ServiceKind::httpStatus, 429), true},
      {serviceError(ServiceKind::httpStatus, 500), true},
      {serviceError(ServiceKind::httpStatus, 503), true},
      {serviceError(ServiceKind::httpStatus, 599), true},
      {serviceError(ServiceKind::httpStatus, 400), false},
      {serviceError(ServiceKind::httpStatus, 499), false},
      {serviceError(ServiceKind::httpStatus, 600), false},
      {serviceError(ServiceKind::httpStatus, 302), false},
      {serviceError(ServiceKind::invalidResponse), false},
      {serviceError(ServiceKind::responseTooLarge), false},
      {AiUrlError{AiUrlError::Code::timedOut, {}}, true},
      {AiUrlError{AiUrlError::Code::notConnectedToInternet, {}}, true},
      {AiUrlError{AiUrlError::Code::networkConnectionLost, {}}, true},
      {AiUrlError{AiUrlError::Code::cannotConnectToHost, {}}, true},
      {AiUrlError{AiUrlError::Code::cannotFindHost, {}}, true},
      {AiUrlError{AiUrlError::Code::dnsLookupFailed, {}}, true},
      {AiUrlError{AiUrlError::Code::secureConnectionFailed, {}}, false},
      {AiUrlError{AiUrlError::Code::serverCertificateUntrusted, {}}, false},
      {AiUrlError{AiUrlError::Code::other, {}}, false},
      {AiDeviceAuthenticationError{AiDeviceAuthenticationError::Kind::identityUnavailable, 0, {}},
       false},
      {AiServiceCancelled{}, false},
  };
  for (const Case& c : cases) {
    // The name in the message identifies the failing row, as these cases have no name field.
    EXPECT_EQ(aiDefaultServiceFailureRetryable(c.failure), c.retryable)
        << aiDefaultServiceFailureName(c.failure);
  }
}

}  // namespace
}  // namespace velk::app::ai
