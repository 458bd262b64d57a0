#include "LiveArchive.h"

#include <cstdio>
#include <ctime>

std::int64_t LiveArchive::originFor(int lead) {
  return static_cast<std::int64_t>(std::time(nullptr)) - lead;
}

LiveArchive::LiveArchive(const ArchiveServer& archive, int lead, std::int64_t origin,
                         LiveFault fault) {
  windows.otherwise([this, &archive, lead, origin, fault](
                        const testsupport::ReceivedRequest& request) {
    long long start = 0, step = 0;
    if (std::sscanf(request.path.c_str(), "/archive/%lld-%lld.m3u8", &start, &step) != 2) {
      return testsupport::UpstreamReply::text(404, "");
    }
    const int mediaStart = static_cast<int>(start - origin);
    const double since =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const bool faulty = since >= 20 && since < 30;
    if (faulty && fault == LiveFault::serverDown) {
      testsupport::UpstreamReply reset;
      reset.reset = true;
      return reset;
    }
    if ((since >= 20 && fault == LiveFault::errors && errorsLeft-- > 0) ||
        (fault == LiveFault::failingWindow && mediaStart == 30)) {
      return testsupport::UpstreamReply::text(500, "");
    }
    const double edge = lead + (faulty && fault == LiveFault::stopsPublishing ? 20 : since);
    std::string text = archive.windowText(mediaStart, static_cast<int>(step), edge);
    if (fault == LiveFault::cutWindows) text += "#EXT-X-ENDLIST\n";
    auto reply = testsupport::UpstreamReply::text(200, text, "application/vnd.apple.mpegurl");
    // 2, 3, 4, 5 s late in turn.
    if (fault == LiveFault::lateAnswers) reply.delay = std::chrono::seconds(2 + answers++ % 4);
    return reply;
  });
}
