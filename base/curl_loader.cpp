// libcurl, loaded on the first call of one of its functions instead of at
// program start. The distribution's libcurl brings some thirty libraries
// (OpenSSL, GnuTLS, Kerberos, LDAP, SSH, RTMP ...) whose loading and
// relocation cost start-up time and several megabytes of resident memory,
// while the program's first transfer comes seconds after start, on a worker.
//
// The program links these definitions in place of libcurl; each forwards to
// the library's own function, looked up once. A function of libcurl that is
// not listed here fails at link time: add it to the table below.
#define CURL_DISABLE_TYPECHECK  // the definitions below are the functions themselves
#include <curl/curl.h>
#include <dlfcn.h>

#include <cstdarg>
#include <type_traits>

#include "base/diag.h"

namespace {

// name, return type, parameters (the variadic two are written out below).
#define QV_CURL_FUNCTIONS(X)                                                                    \
  X(curl_global_init, CURLcode, (long flags), (flags))                                          \
  X(curl_easy_init, CURL*, (void), ())                                                          \
  X(curl_easy_perform, CURLcode, (CURL * h), (h))                                               \
  X(curl_easy_cleanup, void, (CURL * h), (h))                                                   \
  X(curl_easy_escape, char*, (CURL * h, const char* s, int n), (h, s, n))                       \
  X(curl_free, void, (void* p), (p))                                                            \
  X(curl_slist_append, curl_slist*, (curl_slist * l, const char* s), (l, s))                    \
  X(curl_slist_free_all, void, (curl_slist * l), (l))                                           \
  X(curl_url, CURLU*, (void), ())                                                               \
  X(curl_url_cleanup, void, (CURLU * u), (u))                                                   \
  X(curl_url_get, CURLUcode, (CURLU * u, CURLUPart w, char** p, unsigned f), (u, w, p, f))      \
  X(curl_url_set, CURLUcode, (CURLU * u, CURLUPart w, const char* p, unsigned f), (u, w, p, f)) \
  X(curl_mime_init, curl_mime*, (CURL * h), (h))                                                \
  X(curl_mime_free, void, (curl_mime * m), (m))                                                 \
  X(curl_mime_addpart, curl_mimepart*, (curl_mime * m), (m))                                    \
  X(curl_mime_name, CURLcode, (curl_mimepart * p, const char* n), (p, n))                       \
  X(curl_mime_filedata, CURLcode, (curl_mimepart * p, const char* f), (p, f))                   \
  X(curl_mime_data, CURLcode, (curl_mimepart * p, const char* d, size_t n), (p, d, n))

struct CurlApi {
#define QV_FIELD(name, ret, params, args) ret(*name) params = nullptr;
  QV_CURL_FUNCTIONS(QV_FIELD)
#undef QV_FIELD
  CURLcode (*curl_easy_setopt)(CURL*, CURLoption, ...) = nullptr;
  CURLcode (*curl_easy_getinfo)(CURL*, CURLINFO, ...) = nullptr;
  const char* (*curl_easy_strerror)(CURLcode) = nullptr;
};

// nullptr when the library or one of its functions is missing; then every
// call fails the way libcurl reports failure (null handle, error code).
const CurlApi* Api() {
  static const CurlApi* api = []() -> const CurlApi* {
    void* lib = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
      const char* why = dlerror();
      qv::Diag("Quorvane libcurl could not be loaded: %s\n", why ? why : "");
      return nullptr;
    }
    static CurlApi table;
    bool complete = true;
    auto find = [&](auto& slot, const char* name) {
      slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(dlsym(lib, name));
      if (!slot) {
        qv::Diag("Quorvane libcurl has no %s\n", name);
        complete = false;
      }
    };
#define QV_FIND(name, ret, params, args) find(table.name, #name);
    QV_CURL_FUNCTIONS(QV_FIND)
#undef QV_FIND
    find(table.curl_easy_setopt, "curl_easy_setopt");
    find(table.curl_easy_getinfo, "curl_easy_getinfo");
    find(table.curl_easy_strerror, "curl_easy_strerror");
    return complete ? &table : nullptr;
  }();
  return api;
}

// What a function returns when libcurl is missing.
template <typename T>
T Failed() {
  if constexpr (std::is_same_v<T, CURLcode>) {
    return CURLE_FAILED_INIT;
  } else if constexpr (std::is_same_v<T, CURLUcode>) {
    return CURLUE_OUT_OF_MEMORY;
  } else if constexpr (std::is_pointer_v<T>) {
    return nullptr;
  } else {
    static_assert(std::is_void_v<T>);
  }
}

}  // namespace

extern "C" {

#define QV_FORWARD(name, ret, params, args) \
  ret name params {                         \
    const CurlApi* api = Api();             \
    if (!api) return Failed<ret>();         \
    return api->name args;                  \
  }
QV_CURL_FUNCTIONS(QV_FORWARD)
#undef QV_FORWARD

// The option number says the type of the one argument that follows.
CURLcode curl_easy_setopt(CURL* h, CURLoption option, ...) {
  const CurlApi* api = Api();
  if (!api) return CURLE_FAILED_INIT;
  va_list ap;
  va_start(ap, option);
  CURLcode r;
  if (option < CURLOPTTYPE_OBJECTPOINT) {
    r = api->curl_easy_setopt(h, option, va_arg(ap, long));
  } else if (option < CURLOPTTYPE_FUNCTIONPOINT) {
    r = api->curl_easy_setopt(h, option, va_arg(ap, void*));
  } else if (option < CURLOPTTYPE_OFF_T) {
    using AnyFunction = void (*)();
    r = api->curl_easy_setopt(h, option, va_arg(ap, AnyFunction));
  } else if (option < CURLOPTTYPE_BLOB) {
    r = api->curl_easy_setopt(h, option, va_arg(ap, curl_off_t));
  } else {
    r = api->curl_easy_setopt(h, option, va_arg(ap, curl_blob*));
  }
  va_end(ap);
  return r;
}

// Every kind of information is returned through a pointer.
CURLcode curl_easy_getinfo(CURL* h, CURLINFO info, ...) {
  const CurlApi* api = Api();
  if (!api) return CURLE_FAILED_INIT;
  va_list ap;
  va_start(ap, info);
  const CURLcode r = api->curl_easy_getinfo(h, info, va_arg(ap, void*));
  va_end(ap);
  return r;
}

const char* curl_easy_strerror(CURLcode code) {
  const CurlApi* api = Api();
  return api ? api->curl_easy_strerror(code) : "libcurl could not be loaded";
}

}  // extern "C"
