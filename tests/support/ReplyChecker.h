// The rules every timeshift reply of a test must keep, checked in one place:
// what a player relies on from one reload to the next.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace testsupport {

// Each broken rule is a test failure naming the reply:
// - the target duration is at least every listed duration rounded to the
//   nearest second, and at least what the window that listed each segment
//   declared; it never goes down within a session;
// - after each segment line the keys in force (a key line replaces the key of
//   its format, METHOD=NONE ends every key) equal those the window put in
//   force for that segment, for every segment of a window the checker saw;
// - the media sequence never goes down within a session;
// - a segment (URI and byte range) keeps its media sequence number, and a
//   number its segment, across the replies of a session: no segment comes
//   back at a new number, none is listed twice.
// Windows may be registered from the upstream's threads while replies are
// checked.
class ReplyChecker {
 public:
  // How the proxy writes a window's URI (segment or key) in its reply.
  using Rewrite = std::function<std::string(const std::string&)>;
  // Absolute http and https URIs in the proxy's request form, others as they are.
  static std::string proxyForm(const std::string& uri);

  // A window the archive served. A segment listed by several windows keeps
  // what the first said, as the proxy keeps the first.
  void window(const std::string& text, const Rewrite& rewrite = proxyForm);
  // Checks one reply body of the session named session; a body that is no
  // playlist is left alone.
  void reply(const std::string& body, const std::string& session, const std::string& where = "");
  // The playlist replies checked so far.
  std::size_t checked() const;

 private:
  struct Expected {
    std::string keys;  // the keys in force, in one canonical text
    int declaredTarget = 0;
  };
  struct Session {
    long long mediaSequence = -1;
    int targetDuration = 0;
    std::map<std::string, long long> numberOf;  // segment -> media sequence number
    std::map<long long, std::string> segmentAt;
  };

  mutable std::mutex mutex;
  std::map<std::string, Expected> windows;  // by segment, as the reply writes it
  std::map<std::string, Session> sessions;
  std::size_t replies = 0;
};

}  // namespace testsupport
