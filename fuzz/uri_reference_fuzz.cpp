// Fuzz entry for the resolution of segment URIs from an upstream window
// against the URL that served it. Input: the base's text after "http://" up
// to the first line feed, then the reference as the playlist holds it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "timeshift/UriReference.h"

namespace {

void require(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "URI reference invariant broken: %s\n", what);
    std::abort();
  }
}

// The path of an absolute URI "scheme://authority/path?query#fragment".
std::string_view pathOf(std::string_view uri) {
  std::size_t start = uri.find("://");
  start = start == std::string_view::npos ? 0 : uri.find_first_of("/?#", start + 3);
  if (start == std::string_view::npos || uri[start] != '/') return "";
  std::size_t end = uri.find_first_of("?#", start);
  return uri.substr(start, end == std::string_view::npos ? end : end - start);
}

bool hasDotSegment(std::string_view path) {
  std::size_t begin = 0;
  while (begin <= path.size()) {
    std::size_t end = path.find('/', begin);
    if (end == std::string_view::npos) end = path.size();
    std::string_view segment = path.substr(begin, end - begin);
    if (segment == "." || segment == "..") return true;
    begin = end + 1;
  }
  return false;
}

// The base's scheme and authority with the "/" after them, when it has a path.
std::string_view origin(std::string_view uri) {
  std::size_t end = uri.find_first_of("/?#", uri.find("://") + 3);
  return uri.substr(0, end);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t newline = input.find('\n');
  if (newline == std::string_view::npos) return 0;
  const std::string base = "http://" + std::string(input.substr(0, newline));
  const std::string_view reference = input.substr(newline + 1);
  require(hasUriScheme(base), "the base is absolute");

  const std::string target = resolveUriReference(base, reference);
  if (!hasUriScheme(reference) && reference.substr(0, 2) != "//") {
    require(target.rfind(origin(base), 0) == 0, "a relative reference stays at the base's origin");
  }
  // A reference without a path keeps the base's path as it is; libcurl's
  // effective URLs, the bases in use, have their dot segments removed.
  if (target.rfind("http://", 0) == 0 && !hasDotSegment(pathOf(base))) {
    require(!hasDotSegment(pathOf(target)), "no dot segment is left in the path");
    require(resolveUriReference(base, target) == target, "resolving the result again keeps it");
  }
  return 0;
}
