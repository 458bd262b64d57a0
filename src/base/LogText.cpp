#include "base/LogText.h"

namespace {

bool needsEscape(unsigned char byte) { return byte < 0x20 || byte == 0x7F; }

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
