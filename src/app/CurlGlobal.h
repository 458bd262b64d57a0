// libcurl's process-wide set-up, held by one static object of the program.
#pragma once

class CurlGlobal {
 public:
  CurlGlobal();   // curl_global_init(CURL_GLOBAL_ALL)
  ~CurlGlobal();  // curl_global_cleanup
  CurlGlobal(const CurlGlobal&) = delete;
  CurlGlobal& operator=(const CurlGlobal&) = delete;
};
