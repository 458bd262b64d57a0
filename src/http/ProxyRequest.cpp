#include "http/ProxyRequest.h"

#include <cstring>
#include <iostream>

#include "base/Text.h"
#include "net/Http.h"
#include "net/Md5.h"
#include "net/QueryVar.h"

namespace {

// The recognised query parameters, in the order they are read.
constexpr const char* kParamNames[] = {"start_time", "minimum_time", "step_time", "keep_time",
                                       "token"};
// Longest decoded value that is accepted, but for the token: signed tokens
// run to a few hundred bytes.
constexpr std::size_t kMaxValueLength = 127;
constexpr std::size_t kMaxTokenLength = 4096;

// A token the player sent that cannot be passed on goes unsaid to the
// upstream, which then refuses every request: the log says why, without
// the token itself, which is a secret.
void logTokenNotPassed(net::QueryVarReading::Outcome outcome) {
  using Outcome = net::QueryVarReading::Outcome;
  if (outcome == Outcome::TooLong) {
    std::clog << "Token not passed upstream: longer than " << kMaxTokenLength << " bytes"
              << std::endl;
  } else if (outcome == Outcome::MalformedEscape) {
    std::clog << "Token not passed upstream: malformed percent escape" << std::endl;
  }
}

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
    const bool isToken = std::strcmp(name, "token") == 0;
    const net::QueryVarReading reading =
        net::readQueryVar(message.queryString, name, isToken ? kMaxTokenLength : kMaxValueLength);
    if (reading.outcome == net::QueryVarReading::Outcome::Given) {
      params[name] = QueryParam(reading.value);
    } else if (isToken) {
      logTokenNotPassed(reading.outcome);
    }
  }
  isTimeshift = url.find(kTimeshiftPlaylistName) != std::string::npos;
  headOnly = message.method == "HEAD";
  if (isTimeshift) key = net::md5(url, message.queryString);
}

std::string ProxyRequest::withToken(std::string upstreamUrl) const {
  auto token = params.find("token");
  // Encoded, so that a token holding "&", "+", "#", "%" or blanks reaches the
  // upstream with the value the player sent.
  if (token != params.end()) upstreamUrl += "?token=" + net::percentEncode(token->second.text);
  return upstreamUrl;
}
