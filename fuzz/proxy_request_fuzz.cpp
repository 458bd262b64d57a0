// Fuzz entry for the timeshift request record: a request target (path, then
// "?" and the query) filled into a ProxyRequest, whose URL, parameters and
// session key are checked, and the upstream window URL built from it.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "http/ProxyRequest.h"
#include "net/Http.h"
#include "net/Md5.h"
#include "net/QueryVar.h"
#include "timeshift/TimeshiftSession.h"

namespace {

// Ends the process with abort, which libFuzzer reports as a crash and for which it saves the
// input; unlike assert, the check also stays active when NDEBUG is defined.
void require(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "request record invariant broken: %s\n", what);
    std::abort();
  }
}

// The complete set of names a record may hold: checkParams counts those it finds here, so a
// parameter newly recognised by ProxyRequest must be added or its size check fails.
constexpr const char* kNames[] = {"start_time", "minimum_time", "step_time", "keep_time", "token"};

// Decimal reading in the manner of strtoll, saturated to 64 bits, written
// out digit by digit; text ends at its first NUL as a C string would.
std::int64_t leadingNumber(std::string_view text) {
  text = text.substr(0, text.find('\0'));
  std::size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  std::uint64_t value = 0;
  // 2^63, the magnitude of the smallest 64-bit integer and one more than the largest, so it also
  // serves as the mark for "saturated".
  const std::uint64_t limit = std::uint64_t{std::numeric_limits<std::int64_t>::max()} + 1;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    const std::uint64_t digit = static_cast<std::uint64_t>(text[i] - '0');
    // Testing against limit / 10 first keeps the multiplication from overflowing. With value
    // 922337203685477580 and digit 9 the sum is 9223372036854775809, which min brings down to the
    // limit; further digits then leave it there.
    value = value > limit / 10 ? limit : std::min(limit, value * 10 + digit);
  }
  if (negative) {
    // A magnitude of 2^63 does not fit in int64_t, so the minimum is returned directly instead of
    // being cast and negated.
    return value == limit ? std::numeric_limits<std::int64_t>::min()
                          : -static_cast<std::int64_t>(value);
  }
  return value == limit ? std::numeric_limits<std::int64_t>::max()
                        : static_cast<std::int64_t>(value);
}

std::int32_t clampedTo32Bits(std::int64_t value) {
  // Saturates instead of wrapping: 4294967297 becomes 2147483647, not 1. The explicit template
  // argument is needed because the bounds are 32-bit and value is 64-bit.
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(
      value, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// Looks each name up in the raw query independently of the record: a given value must match in
// text and both numbers, an absent one may only appear as its default.
void checkParams(const ProxyRequest& request, std::string_view query) {
  std::size_t known = 0;
  for (const char* name : kNames) {
    auto param = request.params.find(name);
    const bool isToken = std::string_view(name) == "token";
    const std::optional<std::string> given = net::queryVar(query, name, isToken ? 4096 : 127);
    if (given) {
      // An empty value that queryVar returns still counts as given: its numbers must be 0, not the
      // default.
      require(param != request.params.end(), "a given parameter is held");
      require(param->second.text == *given, "the text is the decoded value");
      require(param->second.wideNumber == leadingNumber(*given),
              "the wide number is the leading integer");
      require(param->second.number == clampedTo32Bits(leadingNumber(*given)),
              "the number is the leading integer within 32 bits");
    } else if (param != request.params.end()) {
      const std::string_view name_(name);
      // start_time and token yield an empty string here, which makes the next check fail if either
      // is held without being given.
      const std::string expected = name_ == "minimum_time" ? "32"
                                   : name_ == "step_time"  ? "300"
                                   : name_ == "keep_time"  ? "900"
                                                           : "";
      require(!expected.empty(), "start_time and token have no default");
      require(param->second.text == expected && param->second.number == std::stoi(expected),
              "a parameter not given keeps its default");
    }
    known += param != request.params.end();
  }
  require(known == request.params.size(), "only the recognised names are held");
}

// The window playlist replaces the name, keeps the rest of the URL and
// carries the token encoded.
void checkWindowUrl(const ProxyRequest& request) {
  TimeshiftSession session;
  auto start = request.params.find("start_time");
  if (start != request.params.end()) session.startTime = start->second.wideNumber;
  const std::string window = session.windowUrl(request);
  // Must be found: the caller runs this only for a URL that contains the playlist name. The first
  // occurrence is the one replaced.
  const std::size_t name = request.url.find(kTimeshiftPlaylistName);
  // Start 1000 and step 300 give "1000-300.m3u8". at() throws if step_time is missing, so this
  // relies on fill having stored a given or default value.
  const std::string expectedName = std::to_string(session.startTime) + "-" +
                                   std::to_string(request.params.at("step_time").number) + ".m3u8";
  std::string expected = request.url.substr(0, name) + expectedName +
                         request.url.substr(name + std::string_view(kTimeshiftPlaylistName).size());
  auto token = request.params.find("token");
  // Of the query only the token goes upstream, and a held but empty one still adds "?token=".
  if (token != request.params.end()) {
    expected += "?token=" + net::percentEncode(token->second.text);
  }
  require(window == expected, "the window URL is the url with the window's name");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view target(reinterpret_cast<const char*>(data), size);
  // Only the first "?" splits the target: "a?b?c" gives the path "a" and the query "b?c".
  const std::size_t question = target.find('?');
  net::HttpMessage message;
  message.method = "GET";
  message.uri = target.substr(0, question);
  if (question != std::string_view::npos) message.queryString = target.substr(question + 1);

  ProxyRequest request;
  request.fill(message);
  std::string_view expectedUrl = message.uri;
  // Just one slash is dropped, so "//a" must become "/a".
  if (!expectedUrl.empty() && expectedUrl.front() == '/') expectedUrl.remove_prefix(1);
  require(request.url == expectedUrl, "url is the path less its leading slash");
  checkParams(request, message.queryString);

  const bool timeshift = request.url.find(kTimeshiftPlaylistName) != std::string::npos;
  require(request.isTimeshift == timeshift, "timeshift exactly when the url names the playlist");
  if (timeshift) {
    // The two are joined without the "?", and the query is taken undecoded, so the same parameters
    // in another order digest different bytes.
    const std::string digested = request.url + std::string(message.queryString);
    require(request.key.size() == 16, "a session key has 16 bytes");
    require(request.key == net::md5(digested), "the key digests url and raw query");
    checkWindowUrl(request);
  } else {
    require(request.key.empty(), "no key outside timeshift");
  }

  // The same request again gives the same record.
  ProxyRequest again;
  again.fill(message);
  require(again.key == request.key && again.url == request.url, "filling is repeatable");
  return 0;
}
