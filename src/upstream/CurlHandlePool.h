// Idle libcurl easy handles kept for later transfers, with the options every
// transfer shares still set.
#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <vector>

// A new easy handle costs about 7k instructions to make, 6k to clean up and
// 2k for the shared options: a small request pays that once more than its
// own work. A handle kept here keeps its options (libcurl keeps every option
// until curl_easy_reset, which would drop them all), so a transfer that
// takes one sets only its own. The pool made last is the one
// transfers use (one per Transfers, normally one per process); without one,
// every transfer makes and cleans up its own handle.
class CurlHandlePool {
 public:
  // An idle handle holds about 5.4 KB: as many as a burst of players
  // finishes in one turn.
  static constexpr std::size_t kMaxIdle = 16;

  CurlHandlePool();
  // Cleans every kept handle up; it must go before curl_global_cleanup.
  ~CurlHandlePool();
  CurlHandlePool(const CurlHandlePool&) = delete;
  CurlHandlePool& operator=(const CurlHandlePool&) = delete;

  // The pool in use, or null when none lives.
  static CurlHandlePool* inUse();

  // A kept handle, the last given back, or null when none is kept.
  CURL* take();
  // Keeps a handle that has left every multi and share handle, or cleans it
  // up when kMaxIdle are kept already.
  void giveBack(CURL* handle);
  std::size_t idle() const { return handles.size(); }

 private:
  std::vector<CURL*> handles;
};
