/*
 * Runs a TLS server on loopback that presents a certificate for the maker's host name, issued by
 * an authority created in a temporary folder. start() must succeed before reach() is useful,
 * because it fills in the folder and port; stop() ends the thread and deletes the folder.
 * dispatch() records each request, checks its device signature and passes it to the best matching
 * route. `lock_` guards the routes, devices and recorded requests, which the test and the server's
 * threads share.
 */
#include "app/ai/testing/loopback_maker_service.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <stdlib.h>

#include <cstdio>
#include <fstream>

namespace velk::app::ai::testing {
namespace {

// The origin must contain "://", since the name is taken from just behind it; a port would stay in
// the result.
std::string hostOf(std::string_view origin) {
  return std::string(origin.substr(origin.find("://") + 3));
}

// Lower case, high half first: the byte 0xAF gives "af". Device ids are compared as text, so the
// case matters.
std::string hex(const unsigned char* bytes, size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < size; ++i) {
    out.push_back(kDigits[bytes[i] >> 4]);
    out.push_back(kDigits[bytes[i] & 15]);
  }
  return out;
}

std::string sha256Hex(const std::string& bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  return hex(digest, sizeof digest);
}

std::string fromBase64Url(std::string text) {
  for (char& c : text) c = c == '-' ? '+' : c == '_' ? '/' : c;
  // Restores the padding the URL form leaves out. A 65-byte key arrives as 87 characters, gets one
  // "=" and becomes 88.
  const size_t padding = (4 - text.size() % 4) % 4;
  text.append(padding, '=');
  std::string out(text.size(), '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  // EVP_DecodeBlock returns -1 for bad input and counts the padding as decoded bytes. The 88
  // characters give 66, and taking off the one padding byte leaves 65.
  if (n < static_cast<int>(padding)) return {};
  out.resize(static_cast<size_t>(n) - padding);
  return out;
}

// ECDSA P-256 over SHA-256 of `text`, the signature as r then s.
bool verifies(const std::string& point, const std::string& text, const std::string& signature) {
  // An uncompressed P-256 point is one tag byte and two 32-byte coordinates; the signature is two
  // 32-byte numbers. The fixed reads at `raw` and `raw + 32` rely on this check.
  if (point.size() != 65 || signature.size() != 64) return false;
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, const_cast<char*>("prime256v1"),
                                       0),
      OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, const_cast<char*>(point.data()),
                                        point.size()),
      OSSL_PARAM_construct_end()};
  EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
  EVP_PKEY* key = nullptr;
  const bool made = context && EVP_PKEY_fromdata_init(context) > 0 &&
                    EVP_PKEY_fromdata(context, &key, EVP_PKEY_PUBLIC_KEY, params) > 0;
  EVP_PKEY_CTX_free(context);
  if (!made) return false;
  const auto* raw = reinterpret_cast<const unsigned char*>(signature.data());
  ECDSA_SIG* sig = ECDSA_SIG_new();
  // set0 hands both numbers over to `sig`, so freeing `sig` frees them too.
  ECDSA_SIG_set0(sig, BN_bin2bn(raw, 32, nullptr), BN_bin2bn(raw + 32, 32, nullptr));
  unsigned char* der = nullptr;
  // EVP verification expects the DER form, so the raw pair is encoded first. With `der` null,
  // OpenSSL allocates the buffer, which is released below with OPENSSL_free.
  const int length = i2d_ECDSA_SIG(sig, &der);
  ECDSA_SIG_free(sig);
  EVP_MD_CTX* digest = EVP_MD_CTX_new();
  const bool ok =
      length > 0 && digest &&
      EVP_DigestVerifyInit_ex(digest, nullptr, "SHA256", nullptr, nullptr, key, nullptr) > 0 &&
      EVP_DigestVerify(digest, der, static_cast<size_t>(length),
                       reinterpret_cast<const unsigned char*>(text.data()), text.size()) == 1;
  EVP_MD_CTX_free(digest);
  OPENSSL_free(der);
  EVP_PKEY_free(key);
  return ok;
}

}  // namespace

// Returns an empty string on success, otherwise the arguments and what the tool printed. The
// arguments pass through the shell as they are, so paths and names in them must not need quoting.
std::string runOpenssl(const std::string& arguments) {
  const std::string command = "openssl " + arguments + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return "popen failed";
  std::string output;
  char buffer[256];
  while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  return pclose(pipe) == 0 ? std::string() : "openssl " + arguments + ": " + output;
}

std::string LoopbackMakerService::Seen::header(const std::string& name) const {
  const auto found = headers.find(name);
  // A missing header reads as empty, which leaves an empty line in the text dispatch() rebuilds.
  return found == headers.end() ? std::string() : found->second;
}

std::string LoopbackMakerService::start(bool foreignAuthority) {
  // mkdtemp writes the chosen name over the X's, so this has to be a writable array.
  char folder[] = "/tmp/velk-maker-service-XXXXXX";
  if (!mkdtemp(folder)) return "mkdtemp failed";
  // Kept at once, so stop() can remove the folder even if a later step fails.
  folder_ = folder;
  const std::string dir = folder_.string() + "/";
  const std::string host = hostOf(kAiMakerServiceOrigin);
  // The temporary stream closes at the end of this statement, so the file is complete before
  // openssl reads it. The name in it is the maker's host, because clients check that name although
  // they connect to loopback.
  std::ofstream(dir + "server.ext")
      << "subjectAltName=DNS:" << host << "\nbasicConstraints=CA:FALSE\n";
  // The trusted authority, and the other one when the server is to show its certificate.
  for (const char* name : {"trusted", "foreign"}) {
    if (auto failed = runOpenssl("req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes "
                                 "-days 2 -subj /CN=velk-test-" +
                                 std::string(name) + " -keyout " + dir + name + ".key -out " + dir +
                                 name + ".pem");
        !failed.empty()) {
      return failed;
    }
  }
  // reach() names trusted.pem in either case, so with the foreign issuer a client that checks
  // certificates must reject the server.
  const std::string issuer = foreignAuthority ? "foreign" : "trusted";
  // The order matters: the first command writes the key and signing request that the second one
  // turns into a certificate.
  for (const std::string& step :
       {"req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=" + host + " -keyout " +
            dir + "server.key -out " + dir + "server.csr",
        "x509 -req -days 2 -in " + dir + "server.csr -CA " + dir + issuer + ".pem -CAkey " + dir +
            issuer + ".key -CAcreateserial -extfile " + dir + "server.ext -out " + dir +
            "server.pem"}) {
    if (auto failed = runOpenssl(step); !failed.empty()) return failed;
  }
  server_ = std::make_unique<httplib::SSLServer>((dir + "server.pem").c_str(),
                                                 (dir + "server.key").c_str());
  if (!server_->is_valid()) return "the TLS server did not take its certificate";
  const auto handle = [this](const httplib::Request& request, httplib::Response& response) {
    dispatch(request, response);
  };
  server_->Get(".*", handle);
  server_->Post(".*", handle);
  server_->Delete(".*", handle);
  // Binding happens before the thread starts, so the port is known and any failure can be returned
  // from here.
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) return "no loopback port";
  // start() then waits until the server reports that it is running, so a test's first request
  // finds it listening.
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return {};
}

// Each step checks for its object, so this also works after a failed start() or a second time. The
// thread is joined before the server it runs on is destroyed.
void LoopbackMakerService::stop() {
  if (server_) server_->stop();
  if (thread_.joinable()) thread_.join();
  server_.reset();
  if (!folder_.empty()) std::filesystem::remove_all(folder_);
  folder_.clear();
}

AiDefaultServiceReach LoopbackMakerService::reach() const {
  return AiDefaultServiceReach{(folder_ / "trusted.pem").string(),
                               "127.0.0.1:" + std::to_string(port_)};
}

void LoopbackMakerService::route(const std::string& method, const std::string& pathPrefix,
                                 Handler handler) {
  std::lock_guard<std::mutex> hold(lock_);
  // The same method and prefix again replaces the earlier handler, also while the server is
  // running.
  routes_[{method, pathPrefix}] = std::move(handler);
}

// Enters a device as if it had enrolled. Its id is the hex SHA-256 of its public key, the value
// dispatch() looks up from the Velk-Device header.
void LoopbackMakerService::knowDevice(const std::string& point) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(point.data()), point.size(), digest);
  std::lock_guard<std::mutex> hold(lock_);
  devices_[hex(digest, sizeof digest)] = point;
}

std::vector<LoopbackMakerService::Seen> LoopbackMakerService::seen() const {
  std::lock_guard<std::mutex> hold(lock_);
  // A copy, so the caller can walk through it while further requests arrive.
  return seen_;
}

size_t LoopbackMakerService::seenCount() const {
  std::lock_guard<std::mutex> hold(lock_);
  return seen_.size();
}

void LoopbackMakerService::dispatch(const httplib::Request& request, httplib::Response& response) {
  Handler handler;
  {
    std::lock_guard<std::mutex> hold(lock_);
    Seen seen{request.method, request.path, request.headers, request.body};
    // The text the service expects signed, rebuilt here from the request as it arrived.
    const std::string device = seen.header("Velk-Device");
    std::string point;
    // An enrolling device is not known yet, so its key comes from the body, which must have
    // exactly this form. The 2 drops the closing quote and brace: with a 15-character prefix and
    // an 87-character key, the body has 104 characters and the key starts at 15.
    if (request.method == "POST" && request.path == "/v2/devices") {
      const std::string prefix = R"({"public_key":")";
      if (request.body.rfind(prefix, 0) == 0 && request.body.size() > prefix.size() + 2) {
        point = fromBase64Url(
            request.body.substr(prefix.size(), request.body.size() - prefix.size() - 2));
      }
    } else if (const auto known = devices_.find(device); known != devices_.end()) {
      point = known->second;
    }
    // Client and service must agree on each of these eleven lines and their order; the last has no
    // newline after it.
    const std::string text = "VELK-DEVICE-SIG-1\n" + std::string(kAiMakerServiceOrigin) + "\n" +
                             request.method + "\n" + request.path + "\n" + device + "\n" +
                             seen.header("Velk-Timestamp") + "\n" + seen.header("Velk-Nonce") +
                             "\n" + seen.header("Idempotency-Key") + "\n" +
                             sha256Hex(request.body) + "\n" + seen.header("Velk-Installation") +
                             "\n" + seen.header("Velk-Client-Version");
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(point.data()), point.size(), digest);
    // The key must be known, hash to the device id the request claims, and verify the signature. A
    // request that fails is still recorded and routed; only this flag tells the test.
    seen.signatureValid = !point.empty() && hex(digest, sizeof digest) == device &&
                          verifies(point, text, fromBase64Url(seen.header("Velk-Signature")));
    // Only a correctly signed enrolment is remembered, and this happens whatever the route's
    // handler then answers.
    if (seen.signatureValid && request.method == "POST" && request.path == "/v2/devices") {
      devices_[device] = point;
    }
    // Recorded before the handler runs, so a test holding the handler at a gate can already see
    // the request.
    seen_.push_back(std::move(seen));
    // The longest matching prefix wins: for "/v2/devices", a route with that full path (11
    // characters) beats "/v2" (3), whichever was added first.
    size_t best = 0;
    for (const auto& [key, candidate] : routes_) {
      if (key.first == request.method && request.path.rfind(key.second, 0) == 0 &&
          key.second.size() >= best) {
        best = key.second.size();
        // Copied, so it stays usable after the lock is released even if route() replaces it
        // meanwhile.
        handler = candidate;
      }
    }
  }
  if (!handler) {
    response.status = 404;
    return;
  }
  // Called without the lock, so a handler may wait for the test or call route() and seen() without
  // a deadlock.
  handler(request, response);
}

}  // namespace velk::app::ai::testing
