#include "base/LogText.h"

#include <algorithm>

#include "base/Text.h"

namespace {

bool needsEscape(unsigned char byte) { return byte < 0x20 || byte == 0x7F; }

constexpr std::string_view kTokenName = "token=";

// Whether a "token=" parameter starts at pos of url: right after the "?"
// of a query or an "&" in one.
bool tokenStartsAt(std::string_view url, std::size_t pos, bool inQuery) {
  return inQuery && pos > 0 && (url[pos - 1] == '?' || url[pos - 1] == '&') &&
         startsWithIgnoringCase(url.substr(pos), kTokenName);
}

// url with the value of every "token" query parameter as "***", or of every
// query parameter when allValues.
std::string hideValues(std::string_view url, bool allValues) {
  std::string out;
  out.reserve(url.size());
  bool inQuery = false;
  for (std::size_t pos = 0; pos < url.size();) {
    const bool tokenHere = tokenStartsAt(url, pos, inQuery);
    if (tokenHere || (allValues && inQuery && url[pos] == '=')) {
      const std::size_t valueAt = tokenHere ? pos + kTokenName.size() : pos + 1;
      out.append(url.substr(pos, valueAt - pos));
      const std::size_t end = std::min(url.find('&', valueAt), url.size());
      if (end > valueAt) out += "***";
      pos = end;
      continue;
    }
    inQuery = inQuery || url[pos] == '?';
    out += url[pos++];
  }
  return out;
}

}  // namespace

std::string forLog(std::string_view text) {
  static const char hex[] = "0123456789ABCDEF";
  const bool cut = text.size() > logTextLimit;
  const std::string_view shown = cut ? text.substr(0, logTextLimit) : text;
  std::string out;
  out.reserve(shown.size() + 3);
  for (char c : shown) {
    const auto byte = static_cast<unsigned char>(c);
    if (needsEscape(byte)) {
      out += "\\x";
      out += hex[byte >> 4];
      out += hex[byte & 0xF];
    } else {
      out += c;
    }
  }
  if (cut) out += "...";
  return out;
}

std::string urlForLog(std::string_view url) { return forLog(hideValues(url, false)); }

std::string urlWithoutQueryValues(std::string_view url) { return forLog(hideValues(url, true)); }
