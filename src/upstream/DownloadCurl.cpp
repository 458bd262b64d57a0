#include "upstream/DownloadCurl.h"

DownloadCurl::DownloadCurl(const std::string& url, net::Connection* client) : MyCurl(url, client) {}

void DownloadCurl::writeData(const char* data, std::size_t length) {
  if (length > kMaxBody - body.size()) {
    tooLarge = true;
    refuseData = true;
    return;
  }
  body.append(data, length);
}
