#include "LiveArchive.h"

#include <cstdio>

LiveArchive::LiveArchive(const ArchiveServer& archive, int lead) {
  windows.otherwise([this, &archive, lead](const testsupport::ReceivedRequest& request) {
    int start = 0, step = 0;
    if (std::sscanf(request.path.c_str(), "/archive/%d-%d.m3u8", &start, &step) != 2) {
      return testsupport::UpstreamReply::text(404, "");
    }
    const double edge =
        lead + std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return testsupport::UpstreamReply::text(200, archive.windowText(start, step, edge),
                                            "application/vnd.apple.mpegurl");
  });
}
