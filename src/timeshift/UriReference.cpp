#include "timeshift/UriReference.h"

#include <algorithm>
#include <optional>

#include "base/ProxyForm.h"
#include "base/Text.h"

namespace {

// The five components of a URI reference (RFC 3986, appendix B), as views
// into its text; an absent component differs from an empty one.
struct UriParts {
  std::optional<std::string_view> scheme;
  std::optional<std::string_view> authority;
  std::string_view path;
  std::optional<std::string_view> query;
  std::optional<std::string_view> fragment;
};

// A resolved URI: views into the base and the reference, and its own path.
struct TargetParts {
  std::optional<std::string_view> scheme;
  std::optional<std::string_view> authority;
  std::string path;
  std::optional<std::string_view> query;
  std::optional<std::string_view> fragment;
};

UriParts split(std::string_view text) {
  UriParts parts;
  std::size_t schemeEnd = text.find_first_of(":/?#");
  if (schemeEnd != std::string_view::npos && schemeEnd > 0 && text[schemeEnd] == ':') {
    parts.scheme = text.substr(0, schemeEnd);
    text.remove_prefix(schemeEnd + 1);
  }
  if (text.substr(0, 2) == "//") {
    std::size_t end = text.find_first_of("/?#", 2);
    parts.authority = text.substr(2, end == std::string_view::npos ? end : end - 2);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end);
  }
  std::size_t hash = text.find('#');
  if (hash != std::string_view::npos) {
    parts.fragment = text.substr(hash + 1);
    text = text.substr(0, hash);
  }
  std::size_t question = text.find('?');
  if (question != std::string_view::npos) {
    parts.query = text.substr(question + 1);
    text = text.substr(0, question);
  }
  parts.path = text;
  return parts;
}

// Removes the last segment and its preceding "/" from output. Only the
// removed bytes are looked at, so the whole removal stays linear.
void dropLastSegment(std::string& output) {
  std::size_t slash = output.rfind('/');
  output.erase(slash == std::string::npos ? 0 : slash);
}

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// RFC 3986, section 5.2.4. The input is consumed from the front through a
// view, never erased: erasing moved the rest of a long path once per segment.
std::string removeDotSegments(std::string_view input) {
  // Every dot segment starts the path or follows a "/": without either,
  // the path is its own result.
  if (input.find("/.") == std::string_view::npos && (input.empty() || input.front() != '.')) {
    return std::string(input);
  }
  std::string output;
  output.reserve(input.size());
  while (!input.empty()) {
    if (startsWith(input, "../")) {
      input.remove_prefix(3);
    } else if (startsWith(input, "./") || startsWith(input, "/./")) {
      input.remove_prefix(2);
    } else if (input == "/.") {
      input = "/";
    } else if (startsWith(input, "/../")) {
      input.remove_prefix(3);
      dropLastSegment(output);
    } else if (input == "/..") {
      input = "/";
      dropLastSegment(output);
    } else if (input == "." || input == "..") {
      input = std::string_view();
    } else {
      std::size_t end = input.find('/', 1);
      if (end == std::string_view::npos) end = input.size();
      output.append(input.substr(0, end));
      input.remove_prefix(end);
    }
  }
  return output;
}

// RFC 3986, section 5.2.3.
std::string mergePaths(const UriParts& base, std::string_view referencePath) {
  std::string merged;
  if (base.authority && base.path.empty()) {
    merged = "/";
  } else if (std::size_t slash = base.path.rfind('/'); slash != std::string_view::npos) {
    merged = base.path.substr(0, slash + 1);
  }
  merged += referencePath;
  return merged;
}

// RFC 3986, section 5.3, after prefix, in one allocation.
std::string recompose(const TargetParts& parts, std::string_view prefix) {
  const auto sizeOf = [](const std::optional<std::string_view>& part) {
    return part ? part->size() + 2 : 0;
  };
  std::string text;
  text.reserve(prefix.size() + sizeOf(parts.scheme) + sizeOf(parts.authority) +
               parts.path.size() + sizeOf(parts.query) + sizeOf(parts.fragment));
  text += prefix;
  if (parts.scheme) text.append(*parts.scheme).append(":");
  if (parts.authority) text.append("//").append(*parts.authority);
  text += parts.path;
  if (parts.query) text.append("?").append(*parts.query);
  if (parts.fragment) text.append("#").append(*parts.fragment);
  return text;
}

// The target URI of reference against base (RFC 3986, section 5.2.2), after
// prefix.
std::string resolve(std::string_view base, std::string_view reference, std::string_view prefix) {
  const UriParts b = split(base);
  const UriParts r = split(reference);
  TargetParts t;
  if (r.scheme) {
    t.scheme = r.scheme;
    t.authority = r.authority;
    t.path = removeDotSegments(r.path);
    t.query = r.query;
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
      } else if (r.path.front() == '/') {
        t.path = removeDotSegments(r.path);
        t.query = r.query;
      } else {
        t.path = removeDotSegments(mergePaths(b, r.path));
        t.query = r.query;
      }
    }
  }
  t.fragment = r.fragment;
  return recompose(t, prefix);
}

}  // namespace

bool hasUriScheme(std::string_view reference) {
  return split(reference).scheme.has_value();
}

std::string resolveUriReference(std::string_view base, std::string_view reference) {
  return resolve(base, reference, std::string_view());
}

// The proxy form ("/" + URL) is built in place, without copying the URL.
std::string proxyFormUri(std::string_view base, std::string_view reference, bool resolveRelative) {
  if (isProxyForm(reference)) return std::string(reference);
  const UriParts parts = split(reference);
  if (parts.scheme) {
    const std::string_view scheme = *parts.scheme;
    if (!equalsIgnoringCase(scheme, "http") && !equalsIgnoringCase(scheme, "https")) {
      return std::string(reference);
    }
    std::string uri;
    uri.reserve(reference.size() + 1);
    uri += '/';
    for (char c : scheme) uri += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    uri += reference.substr(scheme.size());
    return uri;
  }
  const bool fromRoot = !reference.empty() && reference.front() == '/';
  if (!fromRoot && !resolveRelative) return std::string(reference);
  return resolve(base, reference, "/");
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
