#include "upstream/CurlEasy.h"

namespace {

// Redirects and the first request may only use these schemes.
constexpr const char* kAllowedProtocols = "http,https";
// A redirect loop ends the transfer after this many hops.
constexpr long kMaxRedirects = 30;
// libcurl reads at most this much per receive call. A relay turn then takes
// one receive and one send (the turn yields after as much). 16 times
// libcurl's default costs 240 KiB more per transfer; against 64 KiB it saves
// a quarter of the CPU time per relayed byte, 64 KiB saved a third against
// the default.
constexpr long kReceiveBuffer = 256 * 1024;
// A cached upstream connection idle longer than this is closed instead of
// reused.
constexpr long kMaxIdleSeconds = 60;

}  // namespace

CurlEasy::CurlEasy(const std::string& url) : handle(curl_easy_init()) {
  errorBuffer[0] = 0;
  // The destructor does not run for a half-built object: release the handle
  // here when an option cannot be set.
  try {
    check(curl_easy_setopt(handle, CURLOPT_URL, url.c_str()));
    check(curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &CurlEasy::headerCallback));
    check(curl_easy_setopt(handle, CURLOPT_HEADERDATA, this));
    check(curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &CurlEasy::writeCallback));
    check(curl_easy_setopt(handle, CURLOPT_WRITEDATA, this));
    check(curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L));
    check(curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorBuffer));
    check(curl_easy_setopt(handle, CURLOPT_FAILONERROR, 1L));
    check(curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, kAllowedProtocols));
    check(curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, kAllowedProtocols));
    check(curl_easy_setopt(handle, CURLOPT_MAXREDIRS, kMaxRedirects));
    // The program ignores SIGPIPE from its start, so libcurl need not install
    // and restore a handler around every call.
    check(curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L));
    check(curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, kReceiveBuffer));
    // Players speak HTTP/1.1 to us and get the upstream status line as it
    // came; HTTP/2's stream window would also hold megabytes per paused
    // transfer inside libcurl, past the back-pressure bound.
    check(curl_easy_setopt(handle, CURLOPT_HTTP_VERSION, long{CURL_HTTP_VERSION_1_1}));
    // Removing a transfer whose name is still being resolved must not wait
    // for the resolver thread: that would stall every other stream.
    check(curl_easy_setopt(handle, CURLOPT_QUICK_EXIT, 1L));

    // Reuse of upstream connections and of TLS state.
    check(curl_easy_setopt(handle, CURLOPT_MAXAGE_CONN, kMaxIdleSeconds));
    // Trust comes from the CA bundle file alone: libcurl keeps the store it
    // loads from a file for the multi handle's later connections, but loads
    // it afresh for every connection when a CA directory is configured too,
    // as this system's libcurl is built to.
    check(curl_easy_setopt(handle, CURLOPT_CAPATH, nullptr));
  } catch (...) {
    curl_easy_cleanup(handle);
    throw;
  }
}

CurlEasy::~CurlEasy() {
  if (requestHeaders) curl_slist_free_all(requestHeaders);
  curl_easy_cleanup(handle);
}

void CurlEasy::writeData(const char*, std::size_t) {}

int CurlEasy::readData(char*, std::size_t) { return 0; }

void CurlEasy::writeHeader(const char*, std::size_t) {}

std::size_t CurlEasy::writeCallback(char* data, std::size_t size, std::size_t count, void* user) {
  std::size_t length = size * count;
  if (length == 0 || !user) return length;
  auto* transfer = static_cast<CurlEasy*>(user);
  // No exception may unwind through libcurl: a failure ends the transfer with
  // a short write (CURLE_WRITE_ERROR), as does a transfer that refuses more.
  try {
    transfer->writeData(data, length);
  } catch (...) {
    return 0;
  }
  return transfer->refuseData ? 0 : length;
}

std::size_t CurlEasy::headerCallback(char* data, std::size_t size, std::size_t count, void* user) {
  std::size_t length = size * count;
  try {
    static_cast<CurlEasy*>(user)->writeHeader(data, length);
  } catch (...) {
    return 0;
  }
  return length;
}

void CurlEasy::check(CURLcode result) {
  code = result;
  if (result != CURLE_OK) throw CurlEasyException(errorBuffer, result);
}
