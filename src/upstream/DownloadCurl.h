// A transfer that keeps the whole response body in memory (playlist windows).
#pragma once

#include "upstream/MyCurl.h"

class DownloadCurl : public MyCurl {
 public:
  DownloadCurl(const std::string& url, net::Connection* client);

  void writeData(const char* data, std::size_t length) override;

  std::string body;
};
