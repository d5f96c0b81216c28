/*
 * Checks the failure text from both sides of its domain test: curl errors must give fixed wording
 * per kind, and an error of another domain must keep its own message. Each curl error is built
 * once and read under two languages, which shows that the text is not fixed when the error is
 * made.
 */
#include "app/services/location_update_failure.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include "app/model/test_language.h"

namespace velk::app::services {
namespace {

// Carries libcurl's wording as the message, so a text that leaked it would be caught by the search
// below.
PlatformError curlFailure(CURLcode code) {
  return PlatformError{"curl", static_cast<int64_t>(code), curl_easy_strerror(code)};
}

// A broken download is shown in our words for its kind, in the language in force when it is
// shown; libcurl's words never reach the window.
TEST(LocationUpdateFailureTest, NetworkFailuresAreShownInOurWordsInTheLanguageInForce) {
  struct Case {
    CURLcode code;
    const char* chinese;
    const char* english;
  };
  // The last two codes have no case in networkReason, so both fall to `other` and share the
  // general text.
  const Case cases[] = {
      {CURLE_COULDNT_RESOLVE_HOST, "找不到下载服务器的主机。",
       "The download server's host could not be found."},
      {CURLE_COULDNT_CONNECT, "无法连接到下载服务器。",
       "Could not connect to the download server."},
      {CURLE_OPERATION_TIMEDOUT, "下载服务器没有及时响应。",
       "The download server did not respond in time."},
      {CURLE_PEER_FAILED_VERIFICATION, "无法与下载服务器建立安全连接（TLS 握手或证书校验失败）。",
       "No secure connection to the download server could be made (TLS handshake or certificate "
       "check failed)."},
      {CURLE_RECV_ERROR, "下载因网络错误中断。",
       "The download was interrupted by a network error."},
      {CURLE_ABORTED_BY_CALLBACK, "下载因网络错误中断。",
       "The download was interrupted by a network error."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(curl_easy_strerror(c.code));
    const ClientError error = curlFailure(c.code);
    {
      // The inner block destroys this language scope before the English one is made, so the two
      // never overlap.
      ScopedLanguage chinese(UILanguage::kSimplifiedChinese);
      EXPECT_EQ(locationUpdateFailureText(error), c.chinese);
    }
    // The same kept error, shown again after a language change.
    ScopedLanguage english(UILanguage::kEnglish);
    const std::string shown = locationUpdateFailureText(error);
    EXPECT_EQ(shown, c.english);
    EXPECT_EQ(shown.find(curl_easy_strerror(c.code)), std::string::npos);
  }
}

TEST(LocationUpdateFailureTest, OtherErrorsKeepTheirDescription) {
  ScopedLanguage english(UILanguage::kEnglish);
  // Code 5 is also CURLE_COULDNT_RESOLVE_PROXY: without the domain check this file error would be
  // shown as a host that was not found.
  const ClientError file = PlatformError{"velk.file", 5, "cannot write /tmp/x.download"};
  EXPECT_EQ(locationUpdateFailureText(file), "cannot write /tmp/x.download");
}

}  // namespace
}  // namespace velk::app::services
