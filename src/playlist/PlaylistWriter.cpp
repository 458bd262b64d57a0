// Playlist::write: the EVENT playlist the player receives, up to a played duration.
#include "playlist/Playlist.h"

std::uint32_t Playlist::write(std::ostream& output, float limit) const {
  output << "#EXTM3U\r\n#EXT-X-ALLOW-CACHE:YES\r\n#EXT-X-PLAYLIST-TYPE:EVENT\r\n";
  // The version is always 3: the output uses nothing newer, whatever upstream declared.
  output << "#EXT-X-TARGETDURATION:" << targetDuration << "\r\n#EXT-X-VERSION:3\r\n";
  output << "#EXT-X-MEDIA-SEQUENCE:" << mediaSequence << "\r\n";
  // The line stands before the first listed segment in every reply, not only
  // after a trim: a segment's discontinuity number (the lines before it) must
  // not change when the front is cut, or players such as hls.js stop for good.
  if (mediaSequence != 0 || !items.empty()) {
    output << "#EXT-X-DISCONTINUITY\r\n";
  }
  float sum = 0.0f;
  std::uint32_t written = 0;
  for (const PlaylistItem& item : items) {
    if (item.byteSize != 0) {
      output << "#EXT-X-BYTE-SIZE:" << static_cast<std::uint32_t>(item.byteSize) << "\r\n";
    }
    output << "#EXTINF:" << static_cast<double>(item.duration) << ",\r\n";
    output << item.uri << "\r\n";
    sum += item.duration;
    ++written;
    // The item that crosses the limit is still written, so the first always is.
    if (sum > limit) {
      break;
    }
  }
  return written;
}
