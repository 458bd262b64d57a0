// hls.js in headless Chromium as a player for tests: play.js serves a page
// from a loopback origin of its own that plays a playlist URL with hls.js
// and reports its progress back. Reusable by any player test.
#pragma once

#include <chrono>
#include <string>
#include <vector>

struct BrowserPlayback {
  double played = 0;    // media seconds shown
  double wall = 0;      // seconds since the page started the player
  double startup = -1;  // seconds from then to the first picture; -1: never played
  std::vector<std::string> fatalErrors;  // "<type>/<details> <url>"
  std::vector<std::string> errors;       // errors hls.js recovered from
  std::vector<std::string> jumps;        // "<from> <to>": media skipped forward
  std::vector<std::string> fragments;    // URLs of the fragments loaded, in order
  std::vector<std::string> corsBlocked;  // Chromium's CORS console lines
  std::vector<std::string> pauses;       // "<media s> <s>": the viewer paused
  std::string report;                    // play.js's whole output
};

// A viewer who pauses once, `after` the first picture, for `length`.
struct ViewerPause {
  std::chrono::seconds after{0};
  std::chrono::seconds length{0};
};

// Plays playlistUrl for duration, or until a fatal hls.js error, from a page
// served on pagePort (any free port when 0), pausing as pause says (not at
// all by default). Throws std::runtime_error when Chromium or the page did
// not run.
BrowserPlayback playInBrowser(const std::string& playlistUrl, std::chrono::seconds duration,
                              int pagePort = 0, ViewerPause pause = {});
