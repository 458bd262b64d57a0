/*
 * Takes a snapshot of the running proxy as one StatusReport, which the status replies are then
 * written from. gatherStatus fills it in steps from the status sources, the handle pool, the
 * counters, the transfers and the sessions. The helpers for failures and upstream connections read
 * the counters out of the report itself, so the counters are copied in before either of them runs.
 */
#include "front/StatusReport.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

#include "base/LogText.h"
#include "front/ProxyState.h"
#include "upstream/CurlHandlePool.h"
#include "upstream/MyCurl.h"

#ifndef HLSGATE_VERSION
#define HLSGATE_VERSION "unknown"
#endif

namespace {

const char* windowStateName(WindowShown state) {
  switch (state) {
    case WindowShown::growing:
      return "growing";
    case WindowShown::complete:
      return "complete";
    case WindowShown::skipped:
      return "skipped";
    case WindowShown::waiting:
      // Leaves the switch for the return below, so a value outside the enumerators reads as
      // waiting too.
      break;
  }
  return "waiting";
}

SessionStatus sessionStatus(const TimeshiftSession& session, const std::string& client,
                            const std::string& channel, std::int64_t now) {
  SessionStatus shown;
  // The channel is kept in its log form, tokens hidden: the other query
  // values go too.
  shown.channel = urlWithoutQueryValues(channel);
  shown.client = client;
  shown.startTime = session.requestedStart;
  shown.windowStart = session.startTime;
  shown.windowState = windowStateName(session.windowShown);
  shown.heldSegments = session.playlist.items.size();
  shown.heldSeconds = session.playlist.totalDuration;
  shown.playedSeconds = session.playedDuration;
  shown.failedAttempts = session.progress.failedAttempts();
  shown.sinceRequest = now - session.lastRequestTime;
  return shown;
}

// The slot index serves as libcurl's code: a count of 3 in slot 7 becomes an entry with code 7,
// libcurl's text for 7 and count 3. The last slot is the exception and gets a fixed text instead
// of one from libcurl.
void addFailures(StatusReport& report) {
  const auto& failures = report.counters.upstreamFailures;
  for (std::size_t code = 0; code < failures.size(); ++code) {
    if (failures[code] == 0) continue;
    const bool beyond = code == failures.size() - 1;
    report.failures.push_back(UpstreamFailure{
        static_cast<int>(code),
        beyond ? "Other error" : curl_easy_strerror(static_cast<CURLcode>(code)),
        failures[code]});
  }
}

void addUpstream(StatusReport& report, const Transfers& transfers) {
  report.transfersRunning = transfers.requests.size();
  for (const auto& entry : transfers.requests) {
    // Only startTransfer enters requests, and it takes MyCurl transfers.
    if (static_cast<const MyCurl*>(entry.first)->holdsConnection) ++report.upstreamInUse;
  }
  const Counters& figures = report.counters;
  const std::uint64_t open = figures.upstreamSocketsOpened - figures.upstreamSocketsClosed;
  // Idle is what is open but not held by a transfer: 5 opened and 2 closed leave 3 open, and with
  // 1 in use 2 are idle. The values are unsigned, so the comparison gives 0 where in use exceeds
  // open; a plain subtraction would wrap to a huge number.
  report.upstreamIdle = open > report.upstreamInUse
                            ? static_cast<std::size_t>(open - report.upstreamInUse)
                            : 0;
}

}  // namespace

std::uint64_t residentMemoryBytes() {
  const int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[128];
  // One byte stays free for the terminator that strtoull needs to stop at.
  const ssize_t length = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (length <= 0) return 0;
  text[length] = '\0';
  // "size resident shared ...", in pages.
  char* rest = nullptr;
  // This call only moves rest past the first number; the next one skips the blank and reads the
  // second. With "5000 1200 300" and pages of 4096 bytes the result is 1200 * 4096 = 4915200.
  std::strtoull(text, &rest, 10);
  const unsigned long long pages = std::strtoull(rest, nullptr, 10);
  const long pageSize = ::sysconf(_SC_PAGESIZE);
  return pageSize > 0 ? pages * static_cast<std::uint64_t>(pageSize) : 0;
}

StatusReport gatherStatus(const ProxyState& state) {
  StatusReport report;
  const StatusSources& sources = state.status;
  report.version = HLSGATE_VERSION;
  report.uptimeSeconds = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::steady_clock::now() - sources.startedAt)
                             .count();
  report.startedAt = sources.startedAtWall;
  report.listenAddress = sources.listenAddress;
  const ClientFigures clients = sources.clients();
  report.clientsConnected = clients.connected;
  report.clientLimit = clients.limit;
  report.sendQueued = clients.sendQueued;
  report.sendBudget = clients.sendBudget;
  const CurlHandlePool* pool = CurlHandlePool::inUse();
  report.pooledHandles = pool ? pool->idle() : 0;
  report.counters = counters();
  addFailures(report);
  addUpstream(report, state.transfers);
  report.residentBytes = residentMemoryBytes();
  // Read once, so that the idle times of all sessions are measured against the same instant.
  const std::int64_t now = state.monotonicClock();
  state.sessions.forEachSession(
      [&](const TimeshiftSession& session, const std::string& client, const std::string& channel) {
        report.sessions.push_back(sessionStatus(session, client, channel, now));
      });
  return report;
}
