// libcurl is opened by the first call into it, not by the program's start.
#include <curl/curl.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "base/url.h"

namespace {

bool CurlLoaded() {
  void* h = dlopen("libcurl.so.4", RTLD_NOW | RTLD_NOLOAD);
  if (h) dlclose(h);
  return h != nullptr;
}

TEST(CurlLoader, OpensLibcurlOnFirstUseAndForwardsEveryArgumentKind) {
  ASSERT_FALSE(CurlLoaded()) << "libcurl is linked into the program again";
  qv::Url u;
  ASSERT_TRUE(qv::ParseUrl("https://example.org:8443/a?b=c", u));
  EXPECT_EQ(u.port, "8443");
  EXPECT_TRUE(CurlLoaded());

  // One option of each argument kind, read back where libcurl can report it.
  CURL* h = curl_easy_init();
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(curl_easy_setopt(h, CURLOPT_URL, "http://127.0.0.1:9/"), CURLE_OK);              // pointer
  EXPECT_EQ(curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, 5L), CURLE_OK);                          // long
  EXPECT_EQ(curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, curl_off_t{1} << 40), CURLE_OK);  // off_t
  auto sink = +[](char*, size_t size, size_t n, void*) -> size_t { return size * n; };
  EXPECT_EQ(curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, sink), CURLE_OK);  // function
  EXPECT_EQ(curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http"), CURLE_OK);
  EXPECT_NE(curl_easy_perform(h), CURLE_OK);  // nothing listens on the discard port
  char* url = nullptr;
  ASSERT_EQ(curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &url), CURLE_OK);
  EXPECT_STREQ(url, "http://127.0.0.1:9/");
  long code = -1;
  EXPECT_EQ(curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code), CURLE_OK);
  EXPECT_EQ(code, 0);
  EXPECT_STRNE(curl_easy_strerror(CURLE_COULDNT_CONNECT), "");
  curl_easy_cleanup(h);
}

}  // namespace
