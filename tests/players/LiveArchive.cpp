/*
 * Answers window requests with the part of the recorded media that has ended by a running clock.
 * Each request is parsed for start and step, may be met with the configured fault, and otherwise
 * gets the text ArchiveServer produces for the current edge.
 */
#include "LiveArchive.h"

#include <cstdio>
#include <ctime>

std::int64_t LiveArchive::originFor(int lead) {
  return static_cast<std::int64_t>(std::time(nullptr)) - lead;
}

// The handler keeps a reference to archive, which must therefore outlive this object.
LiveArchive::LiveArchive(const ArchiveServer& archive, int lead, std::int64_t origin,
                         LiveFault fault) {
  windows.otherwise([this, &archive, lead, origin, fault](
                        const testsupport::ReceivedRequest& request) {
    long long start = 0, step = 0;
    if (std::sscanf(request.path.c_str(), "/archive/%lld-%lld.m3u8", &start, &step) != 2) {
      return testsupport::UpstreamReply::text(404, "");
    }
    // With origin 1000, a window starting at 1030 begins at media second 30.
    const int mediaStart = static_cast<int>(start - origin);
    const double since =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const bool faulty = since >= 20 && since < 30;
    if (faulty && fault == LiveFault::serverDown) {
      testsupport::UpstreamReply reset;
      reset.reset = true;
      return reset;
    }
    // The order of the tests matters: errorsLeft is counted down only from 20 s on, so earlier
    // requests use up none of the three errors.
    if ((since >= 20 && fault == LiveFault::errors && errorsLeft-- > 0) ||
        (fault == LiveFault::failingWindow && mediaStart == 30)) {
      return testsupport::UpstreamReply::text(500, "");
    }
    // On the epoch axis the archive's clock is the wall clock, as the proxy's.
    const double now =
        origin != 0 ? std::chrono::duration<double>(
                          std::chrono::system_clock::now().time_since_epoch()).count() -
                          static_cast<double>(origin)
                    : lead + since;
    // Stopped publishing: what had ended 20 s after the start, no more.
    const double edge = faulty && fault == LiveFault::stopsPublishing ? now - (since - 20) : now;
    // While publishing is stopped, edge stands still: if now is 80 at 20 s, it is 85 at 25 s and
    // edge is 85 - 5 = 80. From 30 s on edge is now again.
    std::string text = archive.windowText(mediaStart, static_cast<int>(step), edge);
    if (fault == LiveFault::cutWindows) text += "#EXT-X-ENDLIST\n";
    auto reply = testsupport::UpstreamReply::text(200, text, "application/vnd.apple.mpegurl");
    // 2, 3, 4, 5 s late in turn.
    if (fault == LiveFault::lateAnswers) reply.delay = std::chrono::seconds(2 + answers++ % 4);
    return reply;
  });
}
