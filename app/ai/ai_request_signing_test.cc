/*
 * Pins down request signing with fixed vectors and with an independent check by the `openssl`
 * command-line tool. The helpers at the top decode the vectors, build requests on one origin and
 * write out the text each signature must cover; `Signer` joins an in-memory key store, a settable
 * clock and a settable nonce to the object under test. A test sets those fields, calls `sign` or
 * `enrollmentRequest`, and inspects the variant that comes back: a request, an authentication
 * error or a cancellation. Other tests hold the encoding helpers and the metadata rules to their
 * limits.
 */
#include "app/ai/ai_request_signing.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "app/ai/testing/memory_device_key_store.h"

namespace velk::app::ai {
namespace {

using Kind = AiDeviceAuthenticationError::Kind;
using Headers = std::vector<std::pair<std::string, std::string>>;
using testing::MemoryDeviceKeyStore;

// The vector, derived outside this code base from the private scalar below (the SHA-256 of
// "velk signing vector key"): its X9.63 public point, that point's SHA-256 (the key id) and
// its base64url text.
constexpr char kOrigin[] = "https://ai.velk.app";
constexpr char kRawKeyHex[] = "e6709a8ab3d3cd1f78ba7684a74714cc1055ec8ff1eba5d09366922a5c807be1";
constexpr char kPublicHex[] =
    "0481e426fd7ff5ef5760dbe7149b0e17d74348e202eae3aa5433b6c852dbad53104d3d66c3c03948ef54e65702"
    "ca44e32d7f36a214b2c737d156a2301d323d7b5d";
constexpr char kKeyID[] = "ebf19087c41ef9fc68db38aeb20719d530483541bc9675ee9a9a2cbffd2cf025";
// 65 bytes are 520 bits, which at 6 bits a character need 87 characters; the `=` padding is left
// off.
constexpr char kPublicBase64Url[] =
    "BIHkJv1_9e9XYNvnFJsOF9dDSOIC6uOqVDO2yFLbrVMQTT1mw8A5SO9U5lcCykTjLX82ohSyxzfRVqIwHTI9e10";
// Milliseconds since the Unix epoch. It has 13 digits, the only length the signer accepts, as the
// refusal cases at the end show.
constexpr int64_t kTime = 1765987200123;
constexpr char kInstallation[] = "6ec0bd7f-11c0-43da-975e-2a8ad9ebae0b";
constexpr char kVersion[] = "1.4.2-beta.1";
constexpr char kJobBody[] = R"({"case":"x","leads":[1,2]})";
constexpr char kJobBodyDigest[] =
    "695233109083ec82200067b96b66ed5a65dfaf9c91bdc2c3fdbc0b3cc933d15c";
// The SHA-256 of no bytes, which the signed text carries when a request has no body.
constexpr char kEmptyDigest[] = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
// The SHA-256 of the enrolment body, the JSON text that the first test builds around
// `kPublicBase64Url`. A change of one byte in that JSON, or another key, calls for a new digest
// here.
constexpr char kEnrolmentDigest[] =
    "bb545637e86d7afa5dad831a8433692db3fda71d59236485d6a78bc91424cd02";
// A lower-case version-4 UUID: the third group starts with 4 and the fourth with 8. The policy
// test varies it to get job ids that must be refused.
constexpr char kJobID[] = "3b241101-e2bb-4255-8caf-4136c566a962";

// Takes two digits at a time, so "0481" becomes the bytes 0x04 and 0x81. An odd last digit is
// dropped, and a pair that does not start as a number makes `std::stoi` throw.
std::string unhex(std::string_view hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

// Turns unpadded base64url back into bytes by restoring the standard alphabet and the padding. For
// an 86-character signature, 86 % 4 is 2, so two `=` are added to make 88 characters; the decoder
// returns 66 and taking off the 2 leaves the 64 bytes of r and s.
std::string unbase64url(std::string text) {
  for (char& c : text) c = c == '-' ? '+' : c == '_' ? '/' : c;
  const size_t padding = (4 - text.size() % 4) % 4;
  text.append(padding, '=');
  // Four characters decode to three bytes, so a buffer as long as the text has room for everything
  // the decoder writes; the resize below cuts it to size.
  std::string out(text.size(), '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  // `EVP_DecodeBlock` counts each `=` as a zero byte in its result, so the padding has to be
  // subtracted or the signature would end in extra zeros.
  out.resize(static_cast<size_t>(std::max(n, 0)) - padding);
  return out;
}

// The arguments must be ones that `make` accepts. `EXPECT_TRUE` only records a failure and goes
// on; `std::get` then throws on the error alternative, so no caller receives metadata that was
// refused.
AiInstallationMetadata metadata(std::string installation = kInstallation,
                                std::string version = kVersion) {
  auto made = AiInstallationMetadata::make(std::move(installation), std::move(version));
  EXPECT_TRUE(std::holds_alternative<AiInstallationMetadata>(made));
  return std::get<AiInstallationMetadata>(made);
}

// One device with everything it depends on within the test's reach. `store` starts without a key,
// so a test that signs must first put one there; enrolment makes its own.
struct Signer {
  std::shared_ptr<MemoryDeviceKeyStore> store = std::make_shared<MemoryDeviceKeyStore>();
  int64_t time = kTime;
  // Upper case on purpose: the signed text carries it in lower case.
  std::string nonce = "0F8FAD5B-D9CB-469F-A165-70867728950E";
  // The lambdas read `time` and `nonce` through `this` at each call, so a test may change either
  // after construction. It also means that a `Signer` must stay where it was built. This member
  // comes last because its initialiser uses `store`, which has to exist by then.
  AiDeviceAuthentication authentication{metadata(), store, [this] { return time; },
                                        [this] { return nonce; }, kOrigin};
};

// `path` is appended to the origin as it stands, query or fragment included. An empty path gives
// the bare origin, which the policy test then replaces with a whole URL of its own.
AiServiceRequest request(std::string method, std::string path,
                         std::optional<std::string> body = std::nullopt, Headers headers = {}) {
  AiServiceRequest r;
  r.method = std::move(method);
  r.url = std::string(kOrigin) + path;
  r.body = std::move(body);
  r.headers = std::move(headers);
  return r;
}

// Joins the parts with line feeds and adds none at the end. An empty part still takes up its line,
// so a request without an idempotency key has two line feeds in a row there. This holds as long as
// the first part is not empty, since the separator depends on text already being present.
std::string lines(std::initializer_list<std::string_view> parts) {
  std::string text;
  for (auto part : parts) {
    if (!text.empty()) text += '\n';
    text += part;
  }
  return text;
}

// Verifies `signature` (r then s, 32 bytes each) of `text` with the public point by the
// `openssl` command-line tool, and returns what it printed and whether it exited with 0.
std::pair<bool, std::string> opensslVerifies(const std::string& text, const std::string& signature,
                                             const std::string& publicX963) {
  // `mkdtemp` writes the unique name over the six X characters, so this has to be a writable array
  // and not a pointer to a literal.
  char folder[] = "/tmp/velk-signing-XXXXXX";
  if (!mkdtemp(folder)) return {false, "mkdtemp failed"};
  const std::filesystem::path dir(folder);
  // SubjectPublicKeyInfo of a P-256 key: the fixed DER prefix, then the 65-byte point.
  const std::string spki =
      unhex("3059301306072a8648ce3d020106082a8648ce3d030107034200") + publicX963;
  // Each of these streams is a temporary that is flushed and closed at the end of its statement,
  // so the files are complete on disk before the command reads them.
  std::ofstream(dir / "key.der", std::ios::binary) << spki;
  std::ofstream(dir / "text", std::ios::binary) << text;
  // The tool expects a DER signature, while the header carries plain r and s. The DER length
  // varies, because an integer loses its leading zero bytes and gains one when its top bit is set;
  // hence the encoder's length is used and not a constant. `signature` must hold at least 64
  // bytes.
  ECDSA_SIG* sig = ECDSA_SIG_new();
  const auto* raw = reinterpret_cast<const unsigned char*>(signature.data());
  // `ECDSA_SIG_set0` takes over both numbers, so freeing `sig` frees them too and they must not be
  // freed separately.
  ECDSA_SIG_set0(sig, BN_bin2bn(raw, 32, nullptr), BN_bin2bn(raw + 32, 32, nullptr));
  // Starting from null tells `i2d_ECDSA_SIG` to allocate the output itself, which is why it is
  // released with `OPENSSL_free` further down.
  unsigned char* der = nullptr;
  const int length = i2d_ECDSA_SIG(sig, &der);
  ECDSA_SIG_free(sig);
  std::ofstream(dir / "sig.der", std::ios::binary)
      << std::string(reinterpret_cast<char*>(der), static_cast<size_t>(std::max(length, 0)));
  OPENSSL_free(der);
  const std::string command = "openssl dgst -sha256 -keyform DER -verify " +
                              (dir / "key.der").string() + " -signature " +
                              (dir / "sig.der").string() + " " + (dir / "text").string() + " 2>&1";
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return {false, "popen failed"};
  char buffer[256];
  while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  // `pclose` waits for the tool to exit, so the folder is removed only after its files have been
  // read. The status is 0 only when the command ran and exited with 0.
  const int status = pclose(pipe);
  std::filesystem::remove_all(dir);
  return {status == 0, output};
}

TEST(AiRequestSigningTest, SignedTextsAndHeadersMatchTheVectorsAndOpensslVerifiesEachSignature) {
  const std::string idempotencyKey = "req-0001:a";
  // One request with all that signing must make of it. `text` is written out by hand and not taken
  // from the signer, so a change in the order or content of the signed lines makes the openssl
  // check fail.
  struct Case {
    const char* name;
    std::optional<AiServiceRequest> toSign;  // nothing: the enrolment request
    std::string text;
    Headers headersBeforeSignature;
    Headers headersAfterSignature;
    std::optional<std::string> body;
  };
  // These five stand in this order in each signed request, between the idempotency key, if there
  // is one, and the signature. The nonce is the lower-case form of the one in `Signer`.
  const Headers identity = {{"Velk-Device", kKeyID},
                            {"Velk-Installation", kInstallation},
                            {"Velk-Client-Version", kVersion},
                            {"Velk-Timestamp", "1765987200123"},
                            {"Velk-Nonce", "0f8fad5b-d9cb-469f-a165-70867728950e"}};
  const std::string enrolmentBody = std::string(R"({"public_key":")") + kPublicBase64Url + R"("})";
  // The signed lines are scheme, origin, method, path, key id, time, nonce, idempotency key, body
  // digest, installation and version. Submitting shows that `X-Trace` is dropped while
  // `Idempotency-Key` is kept, and only the requests with a body gain a `Content-Type`. An empty
  // method is signed as GET.
  const Case cases[] = {
      {"submit",
       request("POST", "/v2/evaluations", kJobBody,
               {{"X-Trace", "dropped"}, {"Idempotency-Key", idempotencyKey}}),
       lines({"VELK-DEVICE-SIG-1", kOrigin, "POST", "/v2/evaluations", kKeyID, "1765987200123",
              "0f8fad5b-d9cb-469f-a165-70867728950e", idempotencyKey, kJobBodyDigest, kInstallation,
              kVersion}),
       {{"Idempotency-Key", idempotencyKey}},
       {{"Accept", "application/json"}, {"Content-Type", "application/json"}},
       kJobBody},
      {"poll",
       request("GET", std::string("/v2/evaluations/") + kJobID),
       lines({"VELK-DEVICE-SIG-1", kOrigin, "GET", std::string("/v2/evaluations/") + kJobID, kKeyID,
              "1765987200123", "0f8fad5b-d9cb-469f-a165-70867728950e", "", kEmptyDigest,
              kInstallation, kVersion}),
       {},
       {{"Accept", "application/json"}},
       std::nullopt},
      {"poll without a method",
       request("", std::string("/v2/evaluations/") + kJobID),
       lines({"VELK-DEVICE-SIG-1", kOrigin, "GET", std::string("/v2/evaluations/") + kJobID, kKeyID,
              "1765987200123", "0f8fad5b-d9cb-469f-a165-70867728950e", "", kEmptyDigest,
              kInstallation, kVersion}),
       {},
       {{"Accept", "application/json"}},
       std::nullopt},
      {"retire",
       request("DELETE", "/v2/devices/self"),
       lines({"VELK-DEVICE-SIG-1", kOrigin, "DELETE", "/v2/devices/self", kKeyID, "1765987200123",
              "0f8fad5b-d9cb-469f-a165-70867728950e", "", kEmptyDigest, kInstallation, kVersion}),
       {},
       {{"Accept", "application/json"}},
       std::nullopt},
      {"enrol",
       std::nullopt,
       lines({"VELK-DEVICE-SIG-1", kOrigin, "POST", "/v2/devices", kKeyID, "1765987200123",
              "0f8fad5b-d9cb-469f-a165-70867728950e", "", kEnrolmentDigest, kInstallation,
              kVersion}),
       {},
       {{"Accept", "application/json"}, {"Content-Type", "application/json"}},
       enrolmentBody},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Signer signer;
    signer.store->key = unhex(kRawKeyHex);
    auto outcome = c.toSign ? signer.authentication.sign(*c.toSign)
                            : signer.authentication.enrollmentRequest();
    // The outcome must be asserted before `std::get`, which would throw on an error alternative
    // and hide which case failed.
    ASSERT_TRUE(std::holds_alternative<AiServiceRequest>(outcome));
    const auto& signedRequest = std::get<AiServiceRequest>(outcome);
    // `sizeof kOrigin` counts the terminating zero, so less 1 it is the 19 characters of the
    // origin, and `substr` leaves the path.
    EXPECT_EQ(signedRequest.url,
              std::string(kOrigin) +
                  (c.toSign ? c.toSign->url.substr(sizeof kOrigin - 1) : "/v2/devices"));
    EXPECT_EQ(signedRequest.body, c.body);
    EXPECT_EQ(signedRequest.timeoutSeconds, 30);

    // Asserted, not merely expected, because the signature is fetched by index below. A submit has
    // 1 + 5 + 1 + 2 = 9 headers, a poll 0 + 5 + 1 + 1 = 7.
    ASSERT_EQ(signedRequest.headers.size(), c.headersBeforeSignature.size() + identity.size() + 1 +
                                                c.headersAfterSignature.size());
    Headers expected = c.headersBeforeSignature;
    expected.insert(expected.end(), identity.begin(), identity.end());
    // The signature is copied from the result, so the comparison checks only its name and place:
    // index 6 for a submit, 5 for the others. Its value is judged by openssl further down.
    expected.emplace_back("Velk-Signature", signedRequest.headers[expected.size()].second);
    expected.insert(expected.end(), c.headersAfterSignature.begin(), c.headersAfterSignature.end());
    EXPECT_EQ(signedRequest.headers, expected);

    const std::string signature = *signedRequest.header("Velk-Signature");
    // 64 bytes are 512 bits, which take 86 characters of 6 bits without padding.
    EXPECT_EQ(signature.size(), 86u);
    EXPECT_EQ(signature.find_first_not_of(
                  "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);
    const auto [verified, said] =
        opensslVerifies(c.text, unbase64url(signature), unhex(kPublicHex));
    EXPECT_TRUE(verified) << said;
    EXPECT_NE(said.find("Verified OK"), std::string::npos) << said;
    // The same signature over a text one byte off is refused by the same tool.
    std::string altered = c.text;
    // The text ends in the version, whose last character '1' (0x31) becomes '0' (0x30). That the
    // change is noticed also shows that the last line is covered by the signature.
    altered.back() ^= 1;
    EXPECT_FALSE(opensslVerifies(altered, unbase64url(signature), unhex(kPublicHex)).first);
  }
}

TEST(AiRequestSigningTest, HelpersMatchTheirVectors) {
  // Only the length is checked here; the scheme's wording is fixed by the first line of the signed
  // texts in the test above.
  EXPECT_EQ(std::string_view(kAiSigningScheme).size(), 17u);
  EXPECT_EQ(aiHex(aiSha256("")), kEmptyDigest);
  EXPECT_EQ(aiHex(aiSha256(kJobBody)), kJobBodyDigest);
  EXPECT_EQ(aiBase64Url(unhex(kPublicHex)), kPublicBase64Url);
  // The three tails of Base64 and both substituted characters.
  EXPECT_EQ(aiBase64Url("\xfb\xff"), "-_8");
  // The bits of fb ff bf split into 62, 63, 62, 63, which are `-_-_` in this alphabet. With fb ff
  // alone the last group is 1111 filled up with two zeros, which is 60 or '8', as in the line
  // before.
  EXPECT_EQ(aiBase64Url("\xfb\xff\xbf"), "-_-_");
  EXPECT_EQ(aiBase64Url("a"), "YQ");
  EXPECT_EQ(aiBase64Url(""), "");
  // The raw form is the 32-byte private scalar alone. The public point is derived from it and
  // compared with the vector, and the scalar must come back unchanged.
  auto key = AiP256Key::fromRaw(unhex(kRawKeyHex));
  ASSERT_TRUE(key);
  EXPECT_EQ(aiHex(key->publicX963()), kPublicHex);
  EXPECT_EQ(aiHex(key->raw()), kRawKeyHex);
}

TEST(AiRequestSigningTest, ThePolicySignsOnlyTheThreeRequestsWithinTheirBounds) {
  const std::string okKey = "abcdefgh";
  // Parentheses matter here: they give one 'x', whereas braces would make a string of two
  // characters, the first with the value 1.
  const std::string body(1, 'x');
  struct Case {
    const char* name;
    AiServiceRequest request;
    bool signs;
  };
  // `request` puts the origin in front of whatever path it gets, so cases about the scheme, user,
  // host or port replace the finished URL instead.
  auto withUrl = [](AiServiceRequest r, std::string url) {
    r.url = std::move(url);
    return r;
  };
  const std::string poll = std::string("/v2/evaluations/") + kJobID;
  std::string upperJob = poll;
  // "/v2/evaluations/" is 16 characters long, so only the job id is changed; `toupper` leaves its
  // digits and hyphens alone. The path itself stays correct, so the refusal can only come from the
  // id.
  for (size_t i = 16; i < upperJob.size(); ++i)
    upperJob[i] = static_cast<char>(toupper(upperJob[i]));
  // Pairs of cases stand on either side of each limit: a key of 8 to 128 characters (the longest
  // is 10 + 118) and a body of 1 to 49,152 bytes. Most refused cases differ from an accepted one
  // in a single respect, so that a refusal points to one rule; a new case should keep to that.
  const Case cases[] = {
      {"submit, 8-character key, 1-byte body",
       request("POST", "/v2/evaluations", body, {{"Idempotency-Key", okKey}}), true},
      {"submit, 128-character key of every allowed kind, 49,152-byte body",
       request("POST", "/v2/evaluations", std::string(49152, 'b'),
               {{"Idempotency-Key", "AZaz09._:-" + std::string(118, 'k')}}),
       true},
      {"submit, 7-character key",
       request("POST", "/v2/evaluations", body, {{"Idempotency-Key", "abcdefg"}}), false},
      {"submit, 129-character key",
       request("POST", "/v2/evaluations", body, {{"Idempotency-Key", std::string(129, 'k')}}),
       false},
      {"submit, key with a blank",
       request("POST", "/v2/evaluations", body, {{"Idempotency-Key", "abcd efgh"}}), false},
      {"submit, key with a line feed",
       request("POST", "/v2/evaluations", body, {{"Idempotency-Key", "abcdefgh\nX-A: b"}}), false},
      {"submit, no key", request("POST", "/v2/evaluations", body), false},
      {"submit, 49,153-byte body",
       request("POST", "/v2/evaluations", std::string(49153, 'b'), {{"Idempotency-Key", okKey}}),
       false},
      {"submit, empty body",
       request("POST", "/v2/evaluations", std::string(), {{"Idempotency-Key", okKey}}), false},
      {"submit, no body",
       request("POST", "/v2/evaluations", std::nullopt, {{"Idempotency-Key", okKey}}), false},
      {"submit, query on the URL",
       request("POST", "/v2/evaluations?x=1", body, {{"Idempotency-Key", okKey}}), false},
      {"submit, fragment on the URL",
       request("POST", "/v2/evaluations#x", body, {{"Idempotency-Key", okKey}}), false},
      {"submit, trailing slash",
       request("POST", "/v2/evaluations/", body, {{"Idempotency-Key", okKey}}), false},
      {"submit with a Cookie header",
       request("POST", "/v2/evaluations", body, {{"Idempotency-Key", okKey}, {"cookie", "a=b"}}),
       false},
      {"submit with Authorization",
       request("POST", "/v2/evaluations", body,
               {{"Idempotency-Key", okKey}, {"Authorization", "x"}}),
       false},
      {"submit with Proxy-Authorization",
       request("POST", "/v2/evaluations", body,
               {{"Idempotency-Key", okKey}, {"Proxy-Authorization", "x"}}),
       false},
      {"submit with Content-Encoding",
       request("POST", "/v2/evaluations", body,
               {{"Idempotency-Key", okKey}, {"Content-Encoding", "gzip"}}),
       false},
      {"retire", request("DELETE", "/v2/devices/self"), true},
      {"retire with a body", request("DELETE", "/v2/devices/self", body), false},
      {"retire with a key",
       request("DELETE", "/v2/devices/self", std::nullopt, {{"Idempotency-Key", okKey}}), false},
      {"retire by POST", request("POST", "/v2/devices/self"), false},
      {"poll", request("GET", poll), true},
      {"poll, upper-case job id", request("GET", upperJob), false},
      {"poll, version-1 job id",
       request("GET", "/v2/evaluations/3b241101-e2bb-1255-8caf-4136c566a962"), false},
      {"poll, job id and more", request("GET", poll + "/x"), false},
      {"poll, no job id", request("GET", "/v2/evaluations/"), false},
      {"poll with a body", request("GET", poll, body), false},
      {"poll by HEAD", request("HEAD", poll), false},
      {"enrolment is not signed through the policy", request("POST", "/v2/devices", body), false},
      {"another path", request("GET", "/v2/devices"), false},
      {"a port", withUrl(request("DELETE", ""), std::string(kOrigin) + ":443/v2/devices/self"),
       false},
      {"a user", withUrl(request("DELETE", ""), "https://me@ai.velk.app/v2/devices/self"), false},
      {"another host",
       withUrl(request("DELETE", ""), std::string(kOrigin) + ".evil.example/v2/devices/self"),
       false},
      {"plain http", withUrl(request("DELETE", ""), "http://ai.velk.app/v2/devices/self"), false},
      {"no URL", withUrl(request("DELETE", ""), ""), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Signer signer;
    // A usable key is present even for the cases to be refused, so a refusal cannot be put down to
    // a missing one.
    signer.store->key = unhex(kRawKeyHex);
    auto outcome = signer.authentication.sign(c.request);
    if (c.signs) {
      EXPECT_TRUE(std::holds_alternative<AiServiceRequest>(outcome));
    } else {
      ASSERT_TRUE(std::holds_alternative<AiDeviceAuthenticationError>(outcome));
      // Each breach of the policy gives the same kind; the trace name tells which case it was.
      EXPECT_EQ(std::get<AiDeviceAuthenticationError>(outcome).kind, Kind::invalidRequest);
      // Refused before the key is even looked at.
      EXPECT_EQ(signer.store->loads, 0);
    }
  }
}

TEST(AiRequestSigningTest, MetadataRules) {
  struct Case {
    std::string installation;
    std::string version;
    bool accepted;
  };
  // The accepted versions have two to four numbers of up to five digits, then at times a suffix
  // after '-' or '+'. A suffix of 43 characters passes and one of 44 does not. The refused
  // installations are upper case, have a version digit of 1, have a fourth group starting with c,
  // lack hyphens or end in a blank.
  const Case cases[] = {
      {kInstallation, "1.2", true},
      {kInstallation, "10.0.3-beta.1", true},
      {kInstallation, "2.0+build.7", true},
      {kInstallation, "1.2.3-beta.1", true},
      {kInstallation, "99999.0.0.1", true},
      {kInstallation, "1.2-" + std::string(43, 'a'), true},
      {kInstallation, "1", false},
      {kInstallation, "1.2.3.4.5", false},
      {kInstallation, "v1.2", false},
      {kInstallation, "123456.1", false},
      {kInstallation, "1.2-", false},
      {kInstallation, "1.2--a", false},
      {kInstallation, "1.2-" + std::string(44, 'a'), false},
      {kInstallation, "1.2.3+" + std::string(59, 'a'), false},  // 65 bytes
      {kInstallation, "1.2\n", false},
      {kInstallation, "", false},
      {"6EC0BD7F-11C0-43DA-975E-2A8AD9EBAE0B", "1.2", false},
      {"6ec0bd7f-11c0-13da-975e-2a8ad9ebae0b", "1.2", false},
      {"6ec0bd7f-11c0-43da-c75e-2a8ad9ebae0b", "1.2", false},
      {"6ec0bd7f11c043da975e2a8ad9ebae0b", "1.2", false},
      {std::string(kInstallation) + " ", "1.2", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.installation + " / " + c.version);
    auto made = AiInstallationMetadata::make(c.installation, c.version);
    if (c.accepted) {
      ASSERT_TRUE(std::holds_alternative<AiInstallationMetadata>(made));
      // The version must come back exactly as given, with no trimming or rewriting, because it
      // goes into both a header and the signed text.
      EXPECT_EQ(std::get<AiInstallationMetadata>(made).clientVersion(), c.version);
    } else {
      ASSERT_TRUE(std::holds_alternative<AiDeviceAuthenticationError>(made));
      EXPECT_EQ(std::get<AiDeviceAuthenticationError>(made).kind, Kind::invalidRequest);
    }
  }
}

// Enrolment may be repeated: the first call creates and stores a key, and later calls reuse it, so
// that the device keeps one id. The key is random here, so the expected id and body are worked out
// from what the store holds.
TEST(AiRequestSigningTest, EnrolmentMakesOneKeyAndTheStoredKeyWins) {
  Signer signer;
  auto first = signer.authentication.enrollmentRequest();
  ASSERT_TRUE(std::holds_alternative<AiServiceRequest>(first));
  ASSERT_TRUE(signer.store->key);
  EXPECT_EQ(signer.store->stores, 1);
  const auto key = AiP256Key::fromRaw(*signer.store->key);
  ASSERT_TRUE(key);
  // The device id is the SHA-256 of the 65-byte public point in hex, the same derivation that ties
  // `kKeyID` to `kPublicHex`.
  const std::string device = aiHex(aiSha256(key->publicX963()));
  EXPECT_EQ(std::get<AiServiceRequest>(first).header("Velk-Device"), device);
  EXPECT_EQ(std::get<AiServiceRequest>(first).body,
            R"({"public_key":")" + aiBase64Url(key->publicX963()) + R"("})");

  auto second = signer.authentication.enrollmentRequest();
  ASSERT_TRUE(std::holds_alternative<AiServiceRequest>(second));
  EXPECT_EQ(std::get<AiServiceRequest>(second).header("Velk-Device"), device);
  // The count is still 1 after the second call, so the key was read back and not written again.
  EXPECT_EQ(signer.store->stores, 1);

  // Another client stores its key between this one's look-up and its add.
  Signer raced;
  // The store is empty when looked up, but holds this key by the time the new one is added. The
  // request must then name `kKeyID`, the id of the key that was there first, and the freshly made
  // key must be discarded.
  raced.store->storedMeanwhile = unhex(kRawKeyHex);
  auto won = raced.authentication.enrollmentRequest();
  ASSERT_TRUE(std::holds_alternative<AiServiceRequest>(won));
  EXPECT_EQ(std::get<AiServiceRequest>(won).header("Velk-Device"), kKeyID);
  EXPECT_EQ(raced.store->key, unhex(kRawKeyHex));
}

TEST(AiRequestSigningTest, SigningRefusals) {
  // This request has no body and needs no idempotency key, and the policy accepts it as it is.
  // Whatever refuses it below must therefore be the stored key, the clock or the nonce.
  const AiServiceRequest retire = request("DELETE", "/v2/devices/self");
  struct Case {
    const char* name;
    std::optional<std::string> storedKey;
    int64_t time;
    std::string nonce;
    Kind expected;
  };
  const std::string good = "0f8fad5b-d9cb-469f-a165-70867728950e";
  // A missing key and a damaged one are told apart: the first is `identityUnavailable`, the second
  // `invalidIdentity`. A scalar must lie between 1 and the group order less 1, so 32 zero bytes
  // and 32 bytes of 0xff are both out, although their length is right.
  const Case cases[] = {
      {"no key stored", std::nullopt, kTime, good, Kind::identityUnavailable},
      {"31-byte key", unhex(kRawKeyHex).substr(1), kTime, good, Kind::invalidIdentity},
      {"33-byte key", unhex(kRawKeyHex) + "x", kTime, good, Kind::invalidIdentity},
      {"zero scalar", std::string(32, '\0'), kTime, good, Kind::invalidIdentity},
      {"scalar past the group order", std::string(32, '\xff'), kTime, good, Kind::invalidIdentity},
      {"clock before 2001-09-09", unhex(kRawKeyHex), 999'999'999'999, good, Kind::invalidRequest},
      {"clock at 10^13 ms", unhex(kRawKeyHex), 10'000'000'000'000, good, Kind::invalidRequest},
      {"version-1 nonce", unhex(kRawKeyHex), kTime, "0f8fad5b-d9cb-169f-a165-70867728950e",
       Kind::invalidRequest},
      {"nonce not a UUID", unhex(kRawKeyHex), kTime, "nonce", Kind::invalidRequest},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Signer signer;
    signer.store->key = c.storedKey;
    signer.time = c.time;
    signer.nonce = c.nonce;
    auto outcome = signer.authentication.sign(retire);
    ASSERT_TRUE(std::holds_alternative<AiDeviceAuthenticationError>(outcome));
    EXPECT_EQ(std::get<AiDeviceAuthenticationError>(outcome).kind, c.expected);
    // Signing never makes or stores a key.
    EXPECT_EQ(signer.store->stores, 0);
    // A damaged key is left in the store as it was, neither removed nor replaced.
    EXPECT_EQ(signer.store->key, c.storedKey);
  }
  // The earliest and the latest time of 13 digits sign.
  for (int64_t time : {int64_t{1'000'000'000'000}, int64_t{9'999'999'999'999}}) {
    Signer signer;
    signer.store->key = unhex(kRawKeyHex);
    signer.time = time;
    auto outcome = signer.authentication.sign(retire);
    ASSERT_TRUE(std::holds_alternative<AiServiceRequest>(outcome));
    EXPECT_EQ(std::get<AiServiceRequest>(outcome).header("Velk-Timestamp"), std::to_string(time));
  }
  // A stop asked for before signing is a cancellation, not a refusal.
  Signer signer;
  // With a valid key, clock and nonce in place, only the requested stop can keep these calls from
  // succeeding.
  signer.store->key = unhex(kRawKeyHex);
  std::stop_source stop;
  stop.request_stop();
  EXPECT_TRUE(std::holds_alternative<AiServiceCancelled>(
      signer.authentication.sign(retire, stop.get_token())));
  EXPECT_TRUE(std::holds_alternative<AiServiceCancelled>(
      signer.authentication.enrollmentRequest(stop.get_token())));
}

}  // namespace
}  // namespace velk::app::ai
