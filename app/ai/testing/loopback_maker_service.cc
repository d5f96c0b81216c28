#include "app/ai/testing/loopback_maker_service.h"

#include <stdlib.h>

#include <cstdio>
#include <fstream>

namespace velk::app::ai::testing {
namespace {

std::string hostOf(std::string_view origin) {
  return std::string(origin.substr(origin.find("://") + 3));
}

}  // namespace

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
  return found == headers.end() ? std::string() : found->second;
}

std::string LoopbackMakerService::start(bool foreignAuthority) {
  char folder[] = "/tmp/velk-maker-service-XXXXXX";
  if (!mkdtemp(folder)) return "mkdtemp failed";
  folder_ = folder;
  const std::string dir = folder_.string() + "/";
  const std::string host = hostOf(kAiMakerServiceOrigin);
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
  const std::string issuer = foreignAuthority ? "foreign" : "trusted";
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
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) return "no loopback port";
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return {};
}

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
  routes_[{method, pathPrefix}] = std::move(handler);
}

std::vector<LoopbackMakerService::Seen> LoopbackMakerService::seen() const {
  std::lock_guard<std::mutex> hold(lock_);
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
    seen_.push_back(Seen{request.method, request.path, request.headers, request.body});
    size_t best = 0;
    for (const auto& [key, candidate] : routes_) {
      if (key.first == request.method && request.path.rfind(key.second, 0) == 0 &&
          key.second.size() >= best) {
        best = key.second.size();
        handler = candidate;
      }
    }
  }
  if (!handler) {
    response.status = 404;
    return;
  }
  handler(request, response);
}

}  // namespace velk::app::ai::testing
