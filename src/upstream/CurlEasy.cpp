#include "upstream/CurlEasy.h"

#include "base/Counters.h"
#include "upstream/CurlHandlePool.h"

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

// The options every transfer shares, set once when a handle is made; a
// pooled handle keeps them. An option that some transfers set and others do
// not belongs in setTransferOptions instead.
void setSharedOptions(CURL* handle, CurlEasy& transfer) {
  transfer.check(curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &CurlEasy::headerCallback));
  transfer.check(curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &CurlEasy::writeCallback));
  transfer.check(curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L));
  transfer.check(curl_easy_setopt(handle, CURLOPT_FAILONERROR, 1L));
  transfer.check(curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, kAllowedProtocols));
  transfer.check(curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, kAllowedProtocols));
  transfer.check(curl_easy_setopt(handle, CURLOPT_MAXREDIRS, kMaxRedirects));
  // The program ignores SIGPIPE from its start, so libcurl need not install
  // and restore a handler around every call.
  transfer.check(curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L));
  transfer.check(curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, kReceiveBuffer));
  // Players speak HTTP/1.1 to us and get the upstream status line as it
  // came; HTTP/2's stream window would also hold megabytes per paused
  // transfer inside libcurl, past the back-pressure bound.
  transfer.check(curl_easy_setopt(handle, CURLOPT_HTTP_VERSION, long{CURL_HTTP_VERSION_1_1}));
  // Removing a transfer whose name is still being resolved must not wait
  // for the resolver thread: that would stall every other stream.
  transfer.check(curl_easy_setopt(handle, CURLOPT_QUICK_EXIT, 1L));
  // The upstream must show a certificate the CA bundle vouches for.
  transfer.check(curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L));

  // Reuse of upstream connections and of TLS state.
  transfer.check(curl_easy_setopt(handle, CURLOPT_MAXAGE_CONN, kMaxIdleSeconds));
  // Trust comes from the CA bundle file alone: libcurl keeps the store it
  // loads from a file for the multi handle's later connections, but loads
  // it afresh for every connection when a CA directory is configured too,
  // as this system's libcurl is built to.
  transfer.check(curl_easy_setopt(handle, CURLOPT_CAPATH, nullptr));
}

// A handle whose transfer failed before its end (a bad URL, a redirect loop)
// still holds its 256 KiB receive buffer, which curl_easy_reset does not
// free either; libcurl then refuses a new buffer size (43). Setting the size
// it already has is the test, and leaves a free handle as it was.
bool holdsNoReceiveBuffer(CURL* handle) {
  return curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, kReceiveBuffer) == CURLE_OK;
}

CURL* takeHandle(CurlEasy& transfer) {
  CurlHandlePool* pool = CurlHandlePool::inUse();
  if (CURL* kept = pool ? pool->take() : nullptr) {
    ++counters().upstreamHandleReuses;
    return kept;
  }
  CURL* made = curl_easy_init();
  try {
    setSharedOptions(made, transfer);
  } catch (...) {
    curl_easy_cleanup(made);
    throw;
  }
  return made;
}

}  // namespace

CurlEasy::CurlEasy(const std::string& url) : handle(nullptr) {
  errorBuffer[0] = 0;
  handle = takeHandle(*this);
  // The destructor does not run for a half-built object: release the handle
  // here when an option cannot be set.
  try {
    setTransferOptions(url);
  } catch (...) {
    curl_easy_cleanup(handle);
    throw;
  }
}

void CurlEasy::setTransferOptions(const std::string& url) {
  // First, so that libcurl never writes a failure into the buffer of the
  // handle's earlier transfer.
  check(curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorBuffer));
  check(curl_easy_setopt(handle, CURLOPT_URL, url.c_str()));
  check(curl_easy_setopt(handle, CURLOPT_HEADERDATA, this));
  check(curl_easy_setopt(handle, CURLOPT_WRITEDATA, this));
  // startTransfer hands the client's lines; the earlier transfer's list is
  // gone with it.
  check(curl_easy_setopt(handle, CURLOPT_HTTPHEADER, nullptr));
  // Only window downloads ask for content codings, only HEAD requests for
  // the head alone.
  check(curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, nullptr));
  check(curl_easy_setopt(handle, CURLOPT_NOBODY, 0L));
}

CurlEasy::~CurlEasy() {
  if (requestHeaders) curl_slist_free_all(requestHeaders);
  CurlHandlePool* pool = CurlHandlePool::inUse();
  if (pool && ended && holdsNoReceiveBuffer(handle)) {
    pool->giveBack(handle);
  } else {
    curl_easy_cleanup(handle);
  }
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
