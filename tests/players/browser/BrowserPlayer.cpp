/*
 * Runs play.js under Node as a child process, waits for its end and sorts the lines it prints into
 * a BrowserPlayback by their first word.
 */
#include "BrowserPlayer.h"

#include <optional>
#include <sstream>
#include <stdexcept>

#include "ChildProcess.h"

BrowserPlayback playInBrowser(const std::string& playlistUrl, std::chrono::seconds duration,
                              int pagePort, ViewerPause pause) {
  ChildProcess script({"node", HLSGATE_SOURCE_DIR "/tests/players/browser/play.js", "--url",
                       playlistUrl, "--seconds", std::to_string(duration.count()), "--port",
                       std::to_string(pagePort), "--hls",
                       HLSGATE_BROWSER_MODULES "/hls.js/dist/hls.min.js", "--pause-after",
                       std::to_string(pause.after.count()), "--pause-for",
                       std::to_string(pause.length.count())});
  const std::optional<int> status = script.waitExit(duration + std::chrono::seconds(60));
  BrowserPlayback playback;
  // Kept before the status check, so that the exception can carry what the script printed up to
  // the failure.
  playback.report = script.output();
  if (status != 0) {
    throw std::runtime_error("play.js " + (status ? "exited with " + std::to_string(*status)
                                                   : std::string("did not end")) +
                             ":\n" + playback.report + script.errors());
  }
  std::istringstream lines(playback.report);
  std::string kind, rest;
  // "jump 4 6" gives kind "jump" and rest "4 6". std::ws skips line ends too, so a line with a
  // kind alone would take the next line as its rest.
  while (lines >> kind && std::getline(lines >> std::ws, rest)) {
    if (kind == "played") playback.played = std::stod(rest);
    if (kind == "wall") playback.wall = std::stod(rest);
    // "none" is no number and std::stod would throw on it; startup then keeps its -1.
    if (kind == "startup" && rest != "none") playback.startup = std::stod(rest);
    if (kind == "fatal") playback.fatalErrors.push_back(rest);
    if (kind == "error") playback.errors.push_back(rest);
    if (kind == "jump") playback.jumps.push_back(rest);
    if (kind == "fragment") playback.fragments.push_back(rest);
    if (kind == "cors-blocked") playback.corsBlocked.push_back(rest);
    if (kind == "paused") playback.pauses.push_back(rest);
  }
  return playback;
}
