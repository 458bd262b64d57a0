#include "timeshift/TimeshiftSession.h"

#include <algorithm>
#include <cstring>

#include "net/QueryVar.h"
#include "timeshift/ProxyRequest.h"

void TimeshiftSession::reset() {
  key.clear();
  headerBlock.clear();
  playlist.clear();
  startTime = 0;
  lastRequestTime = 0;
  playedDuration = 0.0f;
  advance = false;
}

std::string TimeshiftSession::windowUrl(const ProxyRequest& request) const {
  const std::string& url = request.url;
  std::size_t name = url.find(kTimeshiftPlaylistName);
  if (name == std::string::npos) name = url.size();  // routing never sends such a url
  std::size_t rest = std::min(url.size(), name + std::strlen(kTimeshiftPlaylistName));

  std::string window = url.substr(0, name);
  window += std::to_string(startTime) + "-" +
            std::to_string(request.params.at("step_time").number) + ".m3u8";
  window += url.substr(rest);
  auto token = request.params.find("token");
  // Encoded as in the transparent proxy, so that "&", "+", "#" or blanks in a
  // token do not change the meaning of the upstream URL.
  if (token != request.params.end()) window += "?token=" + net::percentEncode(token->second.text);
  return window;
}
