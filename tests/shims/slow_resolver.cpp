// Preloaded into the proxy by the slow-resolver tests: getaddrinfo takes
// 100 seconds for names ending in ".slow" and then finds nothing, as a name
// server that does not answer would; every other name goes to the C library.
#include <dlfcn.h>
#include <netdb.h>
#include <unistd.h>

#include <cstring>

namespace {

using GetAddrInfo = int (*)(const char*, const char*, const addrinfo*, addrinfo**);

bool isSlow(const char* node) {
  if (node == nullptr) return false;
  const std::size_t length = std::strlen(node);
  return length >= 5 && std::strcmp(node + length - 5, ".slow") == 0;
}

}  // namespace

extern "C" int getaddrinfo(const char* node, const char* service, const addrinfo* hints,
                           addrinfo** result) {
  if (isSlow(node)) {
    ::sleep(100);
    return EAI_NONAME;
  }
  void* next = ::dlsym(RTLD_NEXT, "getaddrinfo");
  GetAddrInfo real = nullptr;
  std::memcpy(&real, &next, sizeof real);
  return real ? real(node, service, hints, result) : EAI_FAIL;
}
