/*
 * Stacks idle handles for reuse and publishes the newest pool through one file-wide pointer.
 */
#include "upstream/CurlHandlePool.h"

namespace {

CurlHandlePool* current = nullptr;

}  // namespace

CurlHandlePool::CurlHandlePool() {
  // giveBack runs in CurlEasy's destructor, where a throwing reallocation would end the program.
  handles.reserve(kMaxIdle);
  current = this;
}

CurlHandlePool::~CurlHandlePool() {
  // An older pool's end must not unset a newer one.
  if (current == this) current = nullptr;
  for (CURL* handle : handles) curl_easy_cleanup(handle);
}

CurlHandlePool* CurlHandlePool::inUse() { return current; }

CURL* CurlHandlePool::take() {
  if (handles.empty()) return nullptr;
  CURL* handle = handles.back();
  handles.pop_back();
  return handle;
}

void CurlHandlePool::giveBack(CURL* handle) {
  if (handles.size() >= kMaxIdle) {
    curl_easy_cleanup(handle);
    return;
  }
  handles.push_back(handle);  // reserved: never throws
}
