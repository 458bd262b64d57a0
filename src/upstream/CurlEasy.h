// Owner of one libcurl easy transfer, and the exception of failed libcurl calls.
#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <string>

#include "base/Exceptions.h"

class CurlEasyException : public Exception {
 public:
  CurlEasyException(const std::string& text, int curlCode) : Exception(text), code(curlCode) {}
  int code;
};

class CurlEasy {
 public:
  // Takes a pooled easy handle, or makes one with the options every transfer
  // shares, and sets this transfer's own; throws CurlEasyException when one
  // cannot be set.
  explicit CurlEasy(const std::string& url);
  // Gives the handle back to the pool in use when its transfer ran to its
  // end and it holds no receive buffer; cleans it up otherwise.
  virtual ~CurlEasy();
  CurlEasy(const CurlEasy&) = delete;
  CurlEasy& operator=(const CurlEasy&) = delete;

  // A run of response body bytes arrived.
  virtual void writeData(const char* data, std::size_t length);
  // Source of request-body bytes; never connected: every request is a GET.
  virtual int readData(char* buffer, std::size_t length);
  // One response header line arrived, line end included.
  virtual void writeHeader(const char* data, std::size_t length);

  static std::size_t writeCallback(char* data, std::size_t size, std::size_t count, void* user);
  static std::size_t headerCallback(char* data, std::size_t size, std::size_t count, void* user);

  // Stores result in code and throws CurlEasyException when it is not 0.
  void check(CURLcode result);

  CURL* handle;
  char errorBuffer[CURL_ERROR_SIZE];
  int code = CURLE_OK;
  curl_slist* requestHeaders = nullptr;
  // Set by writeData to end the transfer: the write callback then reports a
  // short write.
  bool refuseData = false;
  // Set by completion: libcurl ran the transfer to its end, so its handle may
  // serve another. An aborted transfer's handle is cleaned up.
  bool ended = false;

 private:
  // The options each transfer sets for itself, whether the handle is new or
  // pooled: what points into this object, the URL, and what only some
  // transfers set (request headers, content codings, the head alone), back
  // to none.
  void setTransferOptions(const std::string& url);
};
