/*
 * Applies fixed options to a libcurl handle, then parses the URL to decide whether proxies must be
 * turned off. That decision rests on the host alone, matched as text for localhost names and as
 * address bytes for numeric ones. The outcome lives only in the handle, so the options must be set
 * before the transfer is performed.
 */
#include "app/http/curl_options.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>
#include <memory>

namespace velk::app::http {
namespace {

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

bool endsWith(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

}  // namespace

bool loopbackHost(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  // The copy can be lowered in place, and it gives inet_pton the null-terminated string that a
  // string_view does not promise.
  std::string lower(host);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  while (!lower.empty() && lower.back() == '.') lower.pop_back();
  // "localhost" and its subdomains always name this computer.
  if (lower == "localhost" || endsWith(lower, ".localhost")) return true;
  in_addr v4{};
  if (inet_pton(AF_INET, lower.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, lower.c_str(), &v6) == 1) {
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
    // ::ffff:127.x.x.x reaches the IPv4 loopback.
    return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
  }
  return false;
}

void setStrictTransferOptions(CURL* handle, const std::string& url) {
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(handle, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED));
  curl_easy_setopt(handle, CURLOPT_FRESH_CONNECT, 1L);
  curl_easy_setopt(handle, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);

  std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
  // Stays null unless libcurl allocates the host string, so the one curl_free at the end fits
  // every path.
  char* host = nullptr;
  if (parsed && curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
      curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK && host) {
    if (loopbackHost(host)) {
      // An empty proxy turns off every proxy libcurl would take from the environment
      // (http_proxy, https_proxy, all_proxy); "*" keeps no_proxy from mattering either.
      curl_easy_setopt(handle, CURLOPT_PROXY, "");
      curl_easy_setopt(handle, CURLOPT_NOPROXY, "*");
    }
  }
  curl_free(host);
}

}  // namespace velk::app::http
