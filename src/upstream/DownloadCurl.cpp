#include "upstream/DownloadCurl.h"

#include <utility>

DownloadCurl::DownloadCurl(const std::string& url, net::Connection* client, Completion onComplete)
    : MyCurl(url, client), onComplete(std::move(onComplete)) {
  // Asks for every content coding libcurl can decode and hands writeData the
  // decoded bytes: the playlist is read as text, and the body bound applies
  // to what it expands to.
  check(curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, ""));
}

void DownloadCurl::writeData(const char* data, std::size_t length) {
  // The bound is tested by subtraction: body never exceeds kMaxBody, so the difference cannot
  // wrap, whereas a sum could.
  if (length > kMaxBody - body.size()) {
    tooLarge = true;
    refuseData = true;
    return;
  }
  body.append(data, length);
}

void DownloadCurl::complete(CURLcode result, long httpCode) { onComplete(*this, result, httpCode); }
