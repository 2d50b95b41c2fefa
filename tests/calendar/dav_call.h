/*
 * Blocking libcurl helpers for preparing real CalDAV servers in tests. DavCall sends one request
 * with any method, with optional credentials, body and extra headers, and gathers the reply
 * through DavCallCollect. It returns the status code and the body. MkCalendarBody builds the XML
 * body that a MKCALENDAR request carries.
 */
#pragma once
// A plain libcurl call for test set-up (MKCALENDAR, GET) against real servers.
#include <curl/curl.h>

#include <string>
#include <vector>

namespace qv::test {

// status stays 0 when curl_easy_perform fails, so 0 means no HTTP answer was received.
struct DavCallResult {
  long status = 0;
  std::string body;
};

// Returning the full byte count s * n tells curl that every byte was taken, so the transfer
// continues.
inline size_t DavCallCollect(char* p, size_t s, size_t n, void* u) {
  static_cast<std::string*>(u)->append(p, s * n);
  return s * n;
}

inline DavCallResult DavCall(const std::string& method, const std::string& url, const std::string& user,
                             const std::string& password, const std::string& body = "",
                             const std::vector<std::string>& headers = {}) {
  DavCallResult r;
  CURL* h = curl_easy_init();
  curl_slist* list = nullptr;
  for (const std::string& x : headers) list = curl_slist_append(list, x.c_str());
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  // A custom request lets methods such as MKCALENDAR or PROPFIND go out with this handle.
  curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, DavCallCollect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &r.body);
  curl_easy_setopt(h, CURLOPT_TIMEOUT, 120L);
  if (!user.empty()) {
    curl_easy_setopt(h, CURLOPT_USERNAME, user.c_str());
    curl_easy_setopt(h, CURLOPT_PASSWORD, password.c_str());
  }
  if (!body.empty()) {
    // Setting POSTFIELDS makes curl send a body, while the custom method name still replaces POST
    // on the request line.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  }
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, list);
  if (curl_easy_perform(h) == CURLE_OK) curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &r.status);
  curl_slist_free_all(list);
  curl_easy_cleanup(h);
  return r;
}

// MKCALENDAR body with an optional display name and component set.
inline std::string MkCalendarBody(const std::string& displayName, const std::vector<std::string>& comps) {
  std::string prop;
  if (!displayName.empty()) prop += "<D:displayname>" + displayName + "</D:displayname>";
  if (!comps.empty()) {
    prop += "<C:supported-calendar-component-set>";
    // Each name becomes one comp element; with comps {"VEVENT","VTODO"} two elements are written.
    for (const std::string& c : comps) prop += "<C:comp name=\"" + c + "\"/>";
    prop += "</C:supported-calendar-component-set>";
  }
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?><C:mkcalendar xmlns:D=\"DAV:\" "
         "xmlns:C=\"urn:ietf:params:xml:ns:caldav\"><D:set><D:prop>" +
         prop + "</D:prop></D:set></C:mkcalendar>";
}

}  // namespace qv::test
