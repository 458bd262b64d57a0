#include "timeshift/UriReference.h"

#include <algorithm>
#include <optional>

#include "base/ProxyForm.h"
#include "base/Text.h"

namespace {

// The five components of a URI reference (RFC 3986, appendix B); an absent
// component differs from an empty one.
struct UriParts {
  std::optional<std::string> scheme;
  std::optional<std::string> authority;
  std::string path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;
};

UriParts split(std::string_view text) {
  UriParts parts;
  std::size_t schemeEnd = text.find_first_of(":/?#");
  if (schemeEnd != std::string_view::npos && schemeEnd > 0 && text[schemeEnd] == ':') {
    parts.scheme = std::string(text.substr(0, schemeEnd));
    text.remove_prefix(schemeEnd + 1);
  }
  if (text.substr(0, 2) == "//") {
    std::size_t end = text.find_first_of("/?#", 2);
    parts.authority = std::string(text.substr(2, end == std::string_view::npos ? end : end - 2));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end);
  }
  std::size_t hash = text.find('#');
  if (hash != std::string_view::npos) {
    parts.fragment = std::string(text.substr(hash + 1));
    text = text.substr(0, hash);
  }
  std::size_t question = text.find('?');
  if (question != std::string_view::npos) {
    parts.query = std::string(text.substr(question + 1));
    text = text.substr(0, question);
  }
  parts.path = std::string(text);
  return parts;
}

// Removes the last segment and its preceding "/" from output.
void dropLastSegment(std::string& output) {
  std::size_t slash = output.rfind('/');
  output.erase(slash == std::string::npos ? 0 : slash);
}

// RFC 3986, section 5.2.4.
std::string removeDotSegments(std::string input) {
  std::string output;
  while (!input.empty()) {
    if (input.compare(0, 3, "../") == 0) {
      input.erase(0, 3);
    } else if (input.compare(0, 2, "./") == 0) {
      input.erase(0, 2);
    } else if (input.compare(0, 3, "/./") == 0) {
      input.erase(0, 2);
    } else if (input == "/.") {
      input = "/";
    } else if (input.compare(0, 4, "/../") == 0) {
      input.erase(0, 3);
      dropLastSegment(output);
    } else if (input == "/..") {
      input = "/";
      dropLastSegment(output);
    } else if (input == "." || input == "..") {
      input.clear();
    } else {
      std::size_t end = input.find('/', 1);
      if (end == std::string::npos) end = input.size();
      output.append(input, 0, end);
      input.erase(0, end);
    }
  }
  return output;
}

// RFC 3986, section 5.2.3.
std::string mergePaths(const UriParts& base, const std::string& referencePath) {
  if (base.authority && base.path.empty()) return "/" + referencePath;
  std::size_t slash = base.path.rfind('/');
  if (slash == std::string::npos) return referencePath;
  return base.path.substr(0, slash + 1) + referencePath;
}

// RFC 3986, section 5.3.
std::string recompose(const UriParts& parts) {
  std::string text;
  if (parts.scheme) text += *parts.scheme + ":";
  if (parts.authority) text += "//" + *parts.authority;
  text += parts.path;
  if (parts.query) text += "?" + *parts.query;
  if (parts.fragment) text += "#" + *parts.fragment;
  return text;
}

}  // namespace

bool hasUriScheme(std::string_view reference) {
  return split(reference).scheme.has_value();
}

std::string resolveUriReference(std::string_view base, std::string_view reference) {
  const UriParts b = split(base);
  const UriParts r = split(reference);
  UriParts t;
  if (r.scheme) {
    t = r;
    t.path = removeDotSegments(r.path);
  } else {
    t.scheme = b.scheme;
    if (r.authority) {
      t.authority = r.authority;
      t.path = removeDotSegments(r.path);
      t.query = r.query;
    } else {
      t.authority = b.authority;
      if (r.path.empty()) {
        t.path = b.path;
        t.query = r.query ? r.query : b.query;
      } else {
        t.path = removeDotSegments(r.path.front() == '/' ? r.path : mergePaths(b, r.path));
        t.query = r.query;
      }
    }
  }
  t.fragment = r.fragment;
  return recompose(t);
}

std::string proxyFormUri(std::string_view base, std::string_view reference, bool resolveRelative) {
  if (isProxyForm(reference)) return std::string(reference);
  const UriParts parts = split(reference);
  if (parts.scheme) {
    const std::string& scheme = *parts.scheme;
    if (!equalsIgnoringCase(scheme, "http") && !equalsIgnoringCase(scheme, "https")) {
      return std::string(reference);
    }
    std::string lower;
    for (char c : scheme) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return toProxyForm(lower + std::string(reference.substr(scheme.size())));
  }
  const bool fromRoot = !reference.empty() && reference.front() == '/';
  if (!fromRoot && !resolveRelative) return std::string(reference);
  return toProxyForm(resolveUriReference(base, reference));
}

std::string playerTarget(std::string_view playlistPath, std::string_view reference) {
  reference = reference.substr(0, reference.find('#'));
  if (hasUriScheme(reference)) return std::string();
  // Plain relative paths without dot segments, the common case, need no
  // full resolution: they follow the playlist's directory.
  const bool plain = !reference.empty() && reference[0] != '/' && reference[0] != '.' &&
                     reference[0] != '?' && reference.find("/.") == std::string_view::npos;
  if (plain) {
    std::string target(playlistPath.substr(0, playlistPath.rfind('/') + 1));
    return target.append(reference);
  }
  // Any host will do: only the path and the query are kept.
  const std::string origin = "http://proxy";
  std::string resolved = resolveUriReference(origin + std::string(playlistPath), reference);
  return resolved.substr(std::min(origin.size(), resolved.size()));
}
