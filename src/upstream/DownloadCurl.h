// A transfer that keeps the whole response body in memory (playlist windows).
#pragma once

#include <cstddef>
#include <functional>

#include "upstream/MyCurl.h"

class DownloadCurl : public MyCurl {
 public:
  // A playlist window larger than this, once decoded, ends the transfer.
  static constexpr std::size_t kMaxBody = 16 * 1024 * 1024;

  // What becomes of the body: the one who starts the download decides.
  using Completion = std::function<void(DownloadCurl& download, CURLcode result, long httpCode)>;

  // Asks upstream for the content codings libcurl decodes; throws
  // CurlEasyException when an option cannot be set.
  DownloadCurl(const std::string& url, net::Connection* client, Completion onComplete);

  // Appends to body; past kMaxBody it sets tooLarge and refuses the bytes,
  // which ends the transfer.
  void writeData(const char* data, std::size_t length) override;
  // Hands the download to its completion.
  void complete(CURLcode result, long httpCode) override;

  std::string body;
  bool tooLarge = false;

 private:
  Completion onComplete;
};
