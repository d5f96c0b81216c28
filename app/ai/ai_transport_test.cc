/*
 * Runs real sends against small servers on loopback ports and checks both what the caller gets
 * back and what the server received. Most tests start a service, send to a path that plays one
 * behaviour, then compare the result with the noted requests. The server's handlers run on other
 * threads, so the notes and the release flag share one mutex and the hit counters are atomic.
 * Further helpers stand in for a proxy and change environment variables for one scope. Time-out
 * tests also bound the elapsed time, which shows which limit ended the send.
 */
#include "app/ai/ai_transport.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include "app/http/curl_options.h"

namespace velk::app::ai {
namespace {

using namespace std::chrono_literals;
using Kind = AiSendFailure::Kind;

// A chat-completions service of the test's own on a loopback port. Each path plays one
// behaviour; every request it receives is noted.
class LoopbackService {
 public:
  // Binds before the thread starts, so port_ is known by the time url() can be called, and returns
  // only once the server is running, so a test can send straight away.
  LoopbackService() {
    server_.Post("/ok", [this](const httplib::Request& req, httplib::Response& res) {
      note(req);
      // Echoing the body lets a test compare the answer with what it sent, which covers both
      // directions at once.
      res.set_content(req.body, "application/json");
    });
    server_.Post("/redirect", [this](const httplib::Request& req, httplib::Response& res) {
      // The handlers note a request before they answer it, so a test whose send has returned an
      // answer finds the request in requests().
      note(req);
      res.status = 302;
      res.set_header("Location", "/target");
      res.set_content("{}", "application/json");
    });
    // A followed redirect may come back as a POST or, as clients often rewrite it, a GET.
    const auto target = [this](const httplib::Request& req, httplib::Response& res) {
      note(req);
      ++targetHits;
      res.set_content("{}", "application/json");
    };
    server_.Post("/target", target);
    server_.Get("/target", target);
    server_.Post("/stall", [this](const httplib::Request& req, httplib::Response&) {
      note(req);
      std::unique_lock lock(mutex_);
      // Sends nothing while it waits. The destructor's release ends the wait early; 20 s is the
      // upper bound if no release comes.
      released_.wait_for(lock, 20s, [this] { return release_; });
    });
    server_.Post("/trickle", [this](const httplib::Request& req, httplib::Response& res) {
      note(req);
      res.set_chunked_content_provider("application/json", [this](size_t, httplib::DataSink& sink) {
        std::unique_lock lock(mutex_);
        // The wait doubles as the pace: without a release it gives false after 100 ms and one more
        // byte goes out, so a client with an 800 ms limit sees about eight bytes. A release makes
        // it true and ends the answer.
        if (released_.wait_for(lock, 100ms, [this] { return release_; })) {
          sink.done();
          return true;
        }
        return sink.write("x", 1);
      });
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(1ms);
  }
  // The release has to come before stop and join. A handler still waiting in /stall would
  // otherwise hold up the join until its 20 s ran out.
  ~LoopbackService() {
    {
      std::lock_guard lock(mutex_);
      release_ = true;
    }
    released_.notify_all();
    server_.stop();
    thread_.join();
  }

  // An answer of `size` bytes at `path`, with its length declared or sent in chunks.
  void answer(const std::string& path, std::size_t size, bool declared, int status = 200,
              const std::optional<std::string>& contentType = "application/json") {
    // The settings are captured by copy because the handler runs long after this call has
    // returned.
    server_.Post(path, [=, this](const httplib::Request& req, httplib::Response& res) {
      note(req);
      res.status = status;
      const std::string type = contentType.value_or("");
      if (declared) {
        // The body is set directly, not through set_content, so that the Content-Type header can
        // be left out altogether.
        res.body = std::string(size, 'a');
        if (contentType) res.set_header("Content-Type", type);
      } else {
        // The count is shared because the provider is called once for each piece and must remember
        // how far it got. For 131073 bytes it sends 32 pieces of 4000, then one of 3073, and the
        // next call finds 0 left and finishes.
        auto sent = std::make_shared<std::size_t>(0);
        res.set_chunked_content_provider(type, [size, sent](size_t, httplib::DataSink& sink) {
          const std::size_t piece = std::min<std::size_t>(4000, size - *sent);
          if (piece == 0) {
            sink.done();
            return true;
          }
          const std::string bytes(piece, 'a');
          *sent += piece;
          return sink.write(bytes.data(), bytes.size());
        });
      }
    });
  }

  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  // Returns a copy taken under the lock, so a test can look through it while handlers go on adding
  // requests.
  std::vector<httplib::Request> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  std::atomic<int> targetHits{0};

 private:
  // Takes and frees the mutex by itself. A handler that needs the lock later, as /stall does, must
  // call this first, since the mutex cannot be locked twice by one thread.
  void note(const httplib::Request& req) {
    std::lock_guard lock(mutex_);
    requests_.push_back(req);
  }

  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable released_;
  bool release_ = false;
  std::vector<httplib::Request> requests_;
};

// Words a result for assertion messages. It gives the size of an answer, not its text, so a failed
// check on a 131072-byte body stays readable.
std::string describe(const AiSendResult& result) {
  if (const auto* body = std::get_if<std::string>(&result)) {
    return "answer of " + std::to_string(body->size()) + " bytes";
  }
  const auto& failure = std::get<AiSendFailure>(result);
  switch (failure.kind) {
    case Kind::transport:
      return std::string("transport error ") + aiTransportErrorName(failure.error);
    case Kind::cancelled:
      return "cancelled";
    case Kind::timedOut:
      return "timed out: " + failure.detail;
    case Kind::network:
      return "network failure: " + failure.detail;
  }
  return "?";
}

// Builds the expected value for comparisons. Equality of failures covers the kind and, for
// transport, the error, but not httpStatus, so tests that care about the status check it
// separately.
AiSendFailure transportError(AiTransportError error) { return {Kind::transport, error, {}}; }

TEST(AiTransportTest, PostsTheBodyAsJsonAndReturnsTheAnswerBytes) {
  LoopbackService service;
  const std::string body = R"({"model":"m","messages":[]})";
  const AiSendResult result = AiTransport().send(body, service.url("/ok"), std::nullopt);
  ASSERT_TRUE(std::holds_alternative<std::string>(result)) << describe(result);
  EXPECT_EQ(std::get<std::string>(result), body);
  const auto requests = service.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/ok");
  EXPECT_EQ(requests[0].get_header_value("Content-Type"), "application/json");
  EXPECT_EQ(requests[0].get_header_value("Accept"), "application/json");
  EXPECT_FALSE(requests[0].has_header("Cookie"));
  // The transport adds an "Expect:" line with no value, which makes libcurl drop the header; this
  // shows it is really gone from the wire.
  EXPECT_FALSE(requests[0].has_header("Expect"));
}

TEST(AiTransportTest, AuthorizationHeaderExactlyWhenAKeyIsGiven) {
  struct Case {
    std::optional<std::string> key;
    // The value the service must receive; nullopt means the header must be absent, not merely
    // empty.
    std::optional<std::string> header;
  } cases[] = {
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {"sk-test-123", "Bearer sk-test-123"},
      {std::string(kAiMaxApiKeyBytes, 'k'), "Bearer " + std::string(kAiMaxApiKeyBytes, 'k')},
  };
  for (const Case& c : cases) {
    // A fresh service for each case keeps requests[0] the request of that case.
    LoopbackService service;
    const AiSendResult result = AiTransport().send("{}", service.url("/ok"), c.key);
    ASSERT_TRUE(std::holds_alternative<std::string>(result)) << describe(result);
    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), 1u);
    if (c.header) {
      EXPECT_EQ(requests[0].get_header_value("Authorization"), *c.header);
    } else {
      EXPECT_FALSE(requests[0].has_header("Authorization")) << "key " << c.key.value_or("<none>");
    }
  }
}

// One key for each forbidden byte and one a single byte over the limit. The length 7 keeps the
// zero byte and the "test" behind it; without it the string would end at "sk", which is an
// acceptable key.
TEST(AiTransportTest, UnacceptableKeyIsRefusedAndNothingIsSent) {
  for (const std::string& key :
       {std::string("sk\rtest"), std::string("sk\ntest"), std::string("sk\0test", 7),
        std::string(kAiMaxApiKeyBytes + 1, 'k')}) {
    LoopbackService service;
    const AiSendResult result = AiTransport().send("{}", service.url("/ok"), key);
    EXPECT_EQ(std::get<AiSendFailure>(result), transportError(AiTransportError::keychain))
        << describe(result);
    EXPECT_TRUE(service.requests().empty());
  }
}

// Tries both sides of the limit: 65536 bytes must arrive unchanged, and 65537 must be refused
// while the service's request count stays at 1.
TEST(AiTransportTest, RequestSizeLimit) {
  LoopbackService service;
  const std::string largest(kAiMaxRequestBytes, 'b');
  const AiSendResult sent = AiTransport().send(largest, service.url("/ok"), std::nullopt);
  ASSERT_TRUE(std::holds_alternative<std::string>(sent)) << describe(sent);
  ASSERT_EQ(service.requests().size(), 1u);
  EXPECT_EQ(service.requests()[0].body, largest);

  const AiSendResult refused = AiTransport().send(largest + "b", service.url("/ok"), std::nullopt);
  EXPECT_EQ(std::get<AiSendFailure>(refused), transportError(AiTransportError::requestTooLarge))
      << describe(refused);
  EXPECT_EQ(service.requests().size(), 1u) << "the oversized body reached the network";
}

// Tries 131072 and 131073 bytes in both forms. With a declared length the excess can be known from
// the head; in chunks it shows only as the bytes add up, so the two cases need separate proof.
TEST(AiTransportTest, AnswerSizeLimitWithAndWithoutDeclaredLength) {
  for (bool declared : {true, false}) {
    SCOPED_TRACE(declared ? "declared length" : "chunked");
    LoopbackService service;
    service.answer("/largest", kAiMaxAnswerBytes, declared);
    service.answer("/oversized", kAiMaxAnswerBytes + 1, declared);
    const AiSendResult whole = AiTransport().send("{}", service.url("/largest"), std::nullopt);
    ASSERT_TRUE(std::holds_alternative<std::string>(whole)) << describe(whole);
    EXPECT_EQ(std::get<std::string>(whole), std::string(kAiMaxAnswerBytes, 'a'));
    const AiSendResult refused = AiTransport().send("{}", service.url("/oversized"), std::nullopt);
    EXPECT_EQ(std::get<AiSendFailure>(refused), transportError(AiTransportError::responseTooLarge))
        << describe(refused);
  }
}

// The answer is ten letters "a", which is not JSON, and the accepted cases still succeed: the
// transport judges the status and the content type and leaves the body's meaning to its caller.
TEST(AiTransportTest, AnswerHeadChecks) {
  struct Case {
    const char* name;
    int status;
    std::optional<std::string> contentType;
    bool accepted;
  } cases[] = {
      {"json", 200, "application/json", true},
      {"capitals with charset", 200, "APPLICATION/JSON; charset=utf-8", true},
      {"text/json", 200, "text/json", false},
      {"no content type", 200, std::nullopt, false},
      {"status 201", 201, "application/json", false},
      {"status 500", 500, "application/json", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackService service;
    service.answer("/answer", 10, true, c.status, c.contentType);
    const AiSendResult result = AiTransport().send("{}", service.url("/answer"), std::nullopt);
    if (c.accepted) {
      EXPECT_TRUE(std::holds_alternative<std::string>(result)) << describe(result);
    } else {
      ASSERT_TRUE(std::holds_alternative<AiSendFailure>(result)) << describe(result);
      EXPECT_EQ(std::get<AiSendFailure>(result), transportError(AiTransportError::invalidResponse))
          << describe(result);
      // The status is kept for the user's text only when it was not 200.
      EXPECT_EQ(std::get<AiSendFailure>(result).httpStatus, c.status == 200 ? 0 : c.status);
    }
  }
}

// The 302 itself becomes the failure and its status is kept. The target counts both POST and GET,
// so a follow-up by either method would show.
TEST(AiTransportTest, RedirectIsNotFollowed) {
  LoopbackService service;
  const AiSendResult result = AiTransport().send("{}", service.url("/redirect"), "sk-secret");
  EXPECT_EQ(std::get<AiSendFailure>(result), transportError(AiTransportError::invalidResponse))
      << describe(result);
  EXPECT_EQ(std::get<AiSendFailure>(result).httpStatus, 302);
  EXPECT_EQ(service.targetHits.load(), 0);
  EXPECT_EQ(service.requests().size(), 1u);
}

// The service stays silent for up to 20 s and the total limit is 20 s too, so ending within 5 s
// can only be the work of the 300 ms idle limit.
TEST(AiTransportTest, SilentServiceHitsTheIdleTimeOut) {
  LoopbackService service;
  const auto start = std::chrono::steady_clock::now();
  const AiSendResult result =
      AiTransport({.idle = 300ms, .total = 20s}).send("{}", service.url("/stall"), std::nullopt);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(std::holds_alternative<AiSendFailure>(result)) << describe(result);
  EXPECT_EQ(std::get<AiSendFailure>(result).kind, Kind::timedOut) << describe(result);
  EXPECT_EQ(std::get<AiSendFailure>(result).reason, AiNetworkReason::timedOut);
  EXPECT_LT(took, 5s);
}

TEST(AiTransportTest, SlowAnswerHitsTheWholeExchangeTimeOut) {
  LoopbackService service;
  const auto start = std::chrono::steady_clock::now();
  // Bytes keep coming, so only the limit on the whole exchange can end it.
  const AiSendResult result =
      AiTransport({.idle = 20s, .total = 800ms}).send("{}", service.url("/trickle"), std::nullopt);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(std::holds_alternative<AiSendFailure>(result)) << describe(result);
  EXPECT_EQ(std::get<AiSendFailure>(result).kind, Kind::timedOut) << describe(result);
  // The service would trickle on without end and the idle limit is 20 s, so an end within 5 s
  // points to the 800 ms total.
  EXPECT_LT(took, 5s);
}

// The first send gets a token that is already stopped and must not reach the service. The second
// is stopped while the service holds it in /stall.
TEST(AiTransportTest, CancellationBeforeAndDuringASend) {
  LoopbackService service;
  std::stop_source before;
  before.request_stop();
  const AiSendResult early =
      AiTransport().send("{}", service.url("/ok"), std::nullopt, before.get_token());
  EXPECT_EQ(std::get<AiSendFailure>(early).kind, Kind::cancelled) << describe(early);
  EXPECT_TRUE(service.requests().empty());

  std::stop_source during;
  // Waits until the service has noted the request, so the stop falls in the middle of the exchange
  // and not before it.
  std::thread canceller([&] {
    while (service.requests().empty()) std::this_thread::sleep_for(10ms);
    during.request_stop();
  });
  const auto start = std::chrono::steady_clock::now();
  const AiSendResult late =
      AiTransport().send("{}", service.url("/stall"), std::nullopt, during.get_token());
  canceller.join();
  EXPECT_EQ(std::get<AiSendFailure>(late).kind, Kind::cancelled) << describe(late);
  // The default idle limit is 30 s and the stall lasts up to 20 s, so a quick return shows that
  // the stop itself ended the transfer.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST(AiTransportTest, EndpointAndConnectionFailures) {
  const AiSendResult notUrl = AiTransport().send("{}", "not a url", std::nullopt);
  EXPECT_EQ(std::get<AiSendFailure>(notUrl), transportError(AiTransportError::invalidEndpoint))
      << describe(notUrl);

  int port = 0;
  {
    LoopbackService gone;  // a port that was just free and is closed again
    port = std::stoi(gone.url("").substr(std::string("http://127.0.0.1:").size()));
  }
  const AiSendResult refused = AiTransport().send(
      "{}", "http://127.0.0.1:" + std::to_string(port) + "/v1/chat/completions", std::nullopt);
  ASSERT_TRUE(std::holds_alternative<AiSendFailure>(refused)) << describe(refused);
  EXPECT_EQ(std::get<AiSendFailure>(refused).kind, Kind::network) << describe(refused);
  // An address that refuses the connection differs from a name that cannot be found, and the
  // caller is told which one it was.
  EXPECT_EQ(std::get<AiSendFailure>(refused).reason, AiNetworkReason::cannotConnect);

  // The other reasons by libcurl's codes (no name is looked up: the test stays on loopback).
  EXPECT_EQ(aiNetworkReason(CURLE_COULDNT_RESOLVE_HOST), AiNetworkReason::hostNotFound);
  EXPECT_EQ(aiNetworkReason(CURLE_COULDNT_RESOLVE_PROXY), AiNetworkReason::hostNotFound);
  EXPECT_EQ(aiNetworkReason(CURLE_SSL_CONNECT_ERROR), AiNetworkReason::secureChannel);
  EXPECT_EQ(aiNetworkReason(CURLE_OPERATION_TIMEDOUT), AiNetworkReason::timedOut);
  EXPECT_EQ(aiNetworkReason(CURLE_SEND_ERROR), AiNetworkReason::other);

  // Only http and https are spoken.
  const AiSendResult file = AiTransport().send("{}", "file:///etc/passwd", std::nullopt);
  ASSERT_TRUE(std::holds_alternative<AiSendFailure>(file)) << describe(file);
  // The text is a well-formed URL, so it passes the endpoint check and is turned down later by
  // libcurl's protocol list. That is why the kind is network and not transport.
  EXPECT_EQ(std::get<AiSendFailure>(file).kind, Kind::network) << describe(file);
}

// A certificate the transport has no reason to trust: issued by nobody it knows.
TEST(AiTransportTest, UntrustedCertificateIsRefusedBeforeAnythingIsSent) {
  // mkdtemp writes the chosen name over the X characters, so this must be a writable array and not
  // a pointer to a literal.
  char pattern[] = "/tmp/velk-tls-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  const std::string command =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 "
      "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout " +
      dir + "/key.pem -out " + dir + "/cert.pem >/dev/null 2>&1";
  // Without a usable openssl program the test is skipped, not failed, after removing its
  // directory.
  if (std::system(command.c_str()) != 0) {
    std::filesystem::remove_all(dir);
    GTEST_SKIP() << "openssl could not make a test certificate";
  }
  httplib::SSLServer server((dir + "/cert.pem").c_str(), (dir + "/key.pem").c_str());
  ASSERT_TRUE(server.is_valid());
  std::atomic<int> received{0};
  server.Post("/v1/chat/completions", [&](const httplib::Request&, httplib::Response& res) {
    ++received;
    res.set_content("{}", "application/json");
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread thread([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(1ms);

  const AiSendResult result =
      AiTransport().send("{}", "https://127.0.0.1:" + std::to_string(port) + "/v1/chat/completions",
                         "sk-must-not-leave");
  // Shutting down comes before the assertions because a failed ASSERT leaves the function at once,
  // and destroying a thread that was not joined ends the whole program.
  server.stop();
  thread.join();
  std::filesystem::remove_all(dir);
  ASSERT_TRUE(std::holds_alternative<AiSendFailure>(result)) << describe(result);
  EXPECT_EQ(std::get<AiSendFailure>(result).kind, Kind::network) << describe(result);
  EXPECT_EQ(std::get<AiSendFailure>(result).reason, AiNetworkReason::secureChannel)
      << describe(result);
  // The request, with its key, would follow only after a finished handshake, so no handler may
  // have run.
  EXPECT_EQ(received.load(), 0);
}

// A "proxy" on a loopback port that only counts the connections it is offered and closes them.
class RecordingProxy {
 public:
  // Binding with port 0 lets the system choose a free port, and getsockname tells which. If a step
  // fails, port_ stays 0 and no thread starts, so a user must check port() first.
  RecordingProxy() {
    socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (socket_ < 0 || ::bind(socket_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(socket_, 16) != 0 ||
        ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return;
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] {
      while (!stop_) {
        pollfd waiting{socket_, POLLIN, 0};
        // The 20 ms limit on the wait lets the loop look at stop_ again even when nobody connects.
        if (::poll(&waiting, 1, 20) <= 0) continue;
        const int connection = ::accept4(socket_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) continue;
        ++contacts;
        ::close(connection);
      }
    });
  }
  // The thread is joined before the socket is closed, so it cannot poll or accept on a descriptor
  // that is already gone.
  ~RecordingProxy() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (socket_ >= 0) ::close(socket_);
  }
  int port() const { return port_; }
  std::atomic<int> contacts{0};

 private:
  int socket_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Sets an environment variable for one scope (unset: removes it), and puts the old value back.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const char* value) : name_(name) {
    // The old value is copied because the pointer from getenv may no longer hold it once the
    // variable is changed.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  // An unset variable and an empty one are different states, so a variable that did not exist is
  // removed again and not set to an empty string.
  ~ScopedVariable() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; the string literals used here
  // do.
  const char* name_;
  std::optional<std::string> old_;
};

// The accepted hosts cover the whole 127 range, letter case, a trailing dot, subdomains of
// localhost, and IPv6 forms with and without brackets. The refused ones are near misses:
// "localhost.example.org" and "notlocalhost" contain the word but belong to other names, and an
// empty host is not loopback either.
TEST(AiTransportTest, LoopbackHosts) {
  for (const char* host : {"127.0.0.1", "127.8.9.10", "localhost", "LocalHost", "localhost.",
                           "api.localhost", "[::1]", "::1", "[::ffff:127.0.0.1]"}) {
    EXPECT_TRUE(http::loopbackHost(host)) << host;
  }
  for (const char* host : {"128.0.0.1", "10.0.0.1", "example.org", "localhost.example.org", "[::2]",
                           "[fe80::1]", "", "notlocalhost"}) {
    EXPECT_FALSE(http::loopbackHost(host)) << host;
  }
}

// A proxy named by the environment never sees a request for a loopback endpoint, key and all;
// it still sees one for any other host, which shows the environment is in force.
TEST(AiTransportTest, LoopbackEndpointsNeverGoThroughAProxy) {
  RecordingProxy proxy;
  ASSERT_NE(proxy.port(), 0);
  const std::string proxyURL = "http://127.0.0.1:" + std::to_string(proxy.port());
  ScopedVariable http("http_proxy", proxyURL.c_str());
  ScopedVariable https("https_proxy", proxyURL.c_str());
  ScopedVariable all("ALL_PROXY", proxyURL.c_str());
  ScopedVariable allLower("all_proxy", proxyURL.c_str());
  // Exceptions set on the machine running the test are removed, since they could keep loopback
  // requests off the proxy and let the test pass for the wrong reason.
  ScopedVariable noProxy("no_proxy", nullptr);
  ScopedVariable noProxyUpper("NO_PROXY", nullptr);

  LoopbackService service;
  const std::string local = service.url("/ok");
  // Cuts from the last colon to the end, so this holds the path too, for example ":40123/ok".
  const std::string port = local.substr(local.rfind(':'));
  for (const std::string& url : {local, "http://localhost" + port, "http://127.1" + port}) {
    SCOPED_TRACE(url);
    // One service serves all the URLs, so each round compares with the count before it.
    const size_t before = service.requests().size();
    const AiSendResult result = AiTransport().send("{}", url, "sk-stays-here");
    ASSERT_TRUE(std::holds_alternative<std::string>(result)) << describe(result);
    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), before + 1);
    EXPECT_EQ(requests.back().get_header_value("Authorization"), "Bearer sk-stays-here");
  }
  // Connections are counted as they are accepted, so even an attempt that carried no request would
  // show here.
  EXPECT_EQ(proxy.contacts.load(), 0);

  // The control: any other host goes to the environment's proxy (which hangs up on it).
  const AiSendResult elsewhere =
      AiTransport().send("{}", "http://velk-proxy-check.invalid/ok", std::nullopt);
  // Names under .invalid never resolve and the proxy closes each connection, so this send fails
  // either way; the proof is in the contact count below.
  EXPECT_TRUE(std::holds_alternative<AiSendFailure>(elsewhere)) << describe(elsewhere);
  EXPECT_GE(proxy.contacts.load(), 1);
}

}  // namespace
}  // namespace velk::app::ai
