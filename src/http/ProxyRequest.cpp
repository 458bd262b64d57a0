#include "http/ProxyRequest.h"

#include <cstring>

#include "base/Text.h"
#include "net/Http.h"
#include "net/Md5.h"
#include "net/QueryVar.h"

namespace {

// The recognised query parameters, in the order they are read.
constexpr const char* kParamNames[] = {"start_time", "minimum_time", "step_time", "keep_time",
                                       "token"};
// Longest decoded value that is accepted.
constexpr std::size_t kMaxValueLength = 127;

}  // namespace

QueryParam::QueryParam(const std::string& value)
    : number(value.empty() ? 0 : readClampedInt32(value.c_str())),
      wideNumber(value.empty() ? 0 : readClampedInt64(value.c_str())),
      text(value) {}

ProxyRequest::ProxyRequest() {
  params["minimum_time"] = QueryParam("32");
  params["step_time"] = QueryParam("300");
  params["keep_time"] = QueryParam("900");
}

void ProxyRequest::fill(const net::HttpMessage& message) {
  std::string_view uri = message.uri;
  if (!uri.empty() && uri.front() == '/') uri.remove_prefix(1);
  url.assign(uri);
  for (const char* name : kParamNames) {
    if (auto value = net::queryVar(message.queryString, name, kMaxValueLength)) {
      params[name] = QueryParam(*value);
    }
  }
  isTimeshift = url.find(kTimeshiftPlaylistName) != std::string::npos;
  if (isTimeshift) key = net::md5(url, message.queryString);
}

std::string ProxyRequest::withToken(std::string upstreamUrl) const {
  auto token = params.find("token");
  // Encoded, so that a token holding "&", "+", "#", "%" or blanks reaches the
  // upstream with the value the player sent.
  if (token != params.end()) upstreamUrl += "?token=" + net::percentEncode(token->second.text);
  return upstreamUrl;
}
