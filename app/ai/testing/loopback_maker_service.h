#pragma once

// A stand-in for the maker's AI service on loopback, over TLS: at start it makes a test
// certificate authority and a server certificate for the service's host with the `openssl`
// tool into a folder of its own, and serves HTTPS with it. The client reaches it through
// `reach()`: the test authority as the only trusted one and the loopback address for the
// service's host, so the host name is checked as usual. Routes answer with whatever a test
// sets; every request is recorded.

#include <httplib.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/ai/ai_default_service.h"

namespace velk::app::ai::testing {

class LoopbackMakerService {
 public:
  struct Seen {
    std::string method;
    std::string path;
    httplib::Headers headers;
    std::string body;
    // Whether the request carried a signature that the device key it names made over the
    // request as it arrived (the enrolment request by the key it registers).
    bool signatureValid = false;
    std::string header(const std::string& name) const;
  };
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  ~LoopbackMakerService() { stop(); }

  // With `foreignAuthority`, the server's certificate is issued by a second authority that
  // `reach()` does not trust. Empty on success, else what failed.
  std::string start(bool foreignAuthority = false);
  void stop();

  // How a client reaches this server instead of the real service.
  AiDefaultServiceReach reach() const;

  // Sets the answer of `method` on every path that starts with `pathPrefix` (the longest
  // prefix wins). Unrouted requests get 404.
  void route(const std::string& method, const std::string& pathPrefix, Handler handler);

  // Registers a device key as if it had been enrolled here (its X9.63 public point).
  void knowDevice(const std::string& point);

  std::vector<Seen> seen() const;
  size_t seenCount() const;

 private:
  void dispatch(const httplib::Request& request, httplib::Response& response);

  std::filesystem::path folder_;
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex lock_;
  std::map<std::pair<std::string, std::string>, Handler> routes_;
  std::vector<Seen> seen_;
  // Device id -> X9.63 public point of every key enrolled here.
  std::map<std::string, std::string> devices_;
};

// Runs the `openssl` tool with `arguments`; empty on success, else its output.
std::string runOpenssl(const std::string& arguments);

}  // namespace velk::app::ai::testing
