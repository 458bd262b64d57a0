// The single timeshift session: the held playlist and the played-duration clock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "playlist/Playlist.h"

struct ProxyRequest;

struct TimeshiftSession {
  // Held segments beyond this many are trimmed from the front, whatever
  // keep_time says and whatever the player fetched last.
  static constexpr std::size_t kMaxHeldSegments = 100000;
  // Downloads of one window that may fail before the session moves past it.
  static constexpr int kWindowAttempts = 3;

  TimeshiftSession() {
    playlist.maxItems = kMaxHeldSegments;
    reset();
  }
  // Empties the session and starts a new generation.
  void reset();

  // The upstream playlist of the window that starts at startTime and is the
  // request's step_time long: the request's url with "timeshift.m3u8"
  // replaced by "<startTime>-<step_time>.m3u8", then "?token=" and the
  // percent-encoded token when the request carries one.
  std::string windowUrl(const ProxyRequest& request) const;

  // Marks request as the download of the window at startTime in this
  // generation of the session.
  void startWindowDownload(ProxyRequest& request) const;
  // Whether the session that request's download was started for has been
  // replaced since; such a download must not touch this session.
  bool isReplacedFor(const ProxyRequest& request) const;
  // A processed refresh; it had segment lines or it had none.
  void windowProcessed(bool hadSegments);
  // A window download that was not processed (error status, libcurl error,
  // unreadable playlist): the same window is asked for again, until
  // kWindowAttempts have failed; then the session moves past it.
  void windowDownloadFailed(const ProxyRequest& request);

  // A segment request through the pass-through mode for target (path and
  // query): when it names a held segment, trimming keeps that one and all
  // after it.
  void segmentFetched(const std::string& target);
  // The index of the held segment fetched last, or the number of segments
  // held when none is known.
  std::size_t lastFetchedIndex() const;

  std::string key;
  std::string headerBlock;  // kept upstream header lines, resent to the player
  Playlist playlist;
  std::int32_t startTime = 0;
  std::int32_t lastRequestTime = 0;
  float playedDuration = 0.0f;
  bool advance = false;
  std::uint64_t generation = 0;  // grows with every reset
  int failedAttempts = 0;        // failed downloads of the window at startTime
  std::string lastFetchedUri;    // held segment fetched last, or empty
};
