// The timeshift sessions of the players: one per session key and client
// address, a bounded number at once, each dropped when its player stops
// asking.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "http/ProxyRequest.h"
#include "net/Http.h"
#include "timeshift/TimeshiftSession.h"
#include "timeshift/WindowInProgress.h"
#include "timeshift/WindowProgress.h"
#include "upstream/Transfers.h"

class SessionTable {
 public:
  // Sessions at once: a new one beyond them replaces the one whose last
  // request is oldest.
  static constexpr std::size_t kMaxSessions = 8;
  // Held segments of all sessions together. Each session in the table may
  // hold an equal share: all of it alone, half of it beside another; when a
  // session starts, those holding more than their new share are cut at once.
  static constexpr std::size_t kMaxHeldSegments = TimeshiftSession::kMaxHeldSegments;
  // A session without a request for longer than this many seconds ends.
  static constexpr std::int64_t kSessionTimeout = TimeshiftSession::kTimeout;

  SessionTable() = default;
  SessionTable(const SessionTable&) = delete;
  SessionTable& operator=(const SessionTable&) = delete;

  // The slot a table's first session takes: the session of a device's only
  // player.
  TimeshiftSession& first() { return slots.front().session; }

  // A playlist request, arriving at clocks: goes on with the session of its key and its client's address,
  // or starts one (replacing the oldest when the table is full), counts it
  // towards that session's pause detection and hands it to the session
  // logic (handleTimeshiftRequest).
  void handleRequest(Transfers& transfers, ProxyRequest& request,
                     const net::HttpMessage& message, const WindowClocks& clocks);

  // A request of client (its address) through the pass-through mode for
  // path with query, from rangeStart on: the sessions of that client that
  // hold the segment take it as their player's latest (for trimming) and
  // their players as playing; when none of them holds it, the sessions of
  // other clients that do; when no session holds it, the sessions of that
  // client are taken as playing.
  void segmentFetched(std::string_view client, std::string_view path, std::string_view query,
                      std::optional<std::uint64_t> rangeStart);

  // Ends every session whose last request is more than kSessionTimeout
  // before now, and frees what it held. Called every turn of the main loop,
  // whose wait lasts a second at most.
  void expire(Transfers& transfers, std::int64_t now);

  // client's connection has closed: a player of it waits for no window.
  void playerGone(const net::Connection* client);
  // Answers every session's players whose wait for a window is over by now
  // (answerOverdueWaits).
  void answerOverdueWaits(WindowInProgress::Deadline now);
  // When the next player waiting for a window of any session is due an
  // answer; nothing when none waits.
  std::optional<WindowInProgress::Deadline> nextWindowDeadline() const;

  // Calls visit(session, client address, channel as the log shows it) for
  // each session in the table.
  template <typename Visit>
  void forEachSession(Visit&& visit) const {
    for (const Slot& slot : slots) {
      if (slot.inUse()) visit(slot.session, slot.client, slot.channel);
    }
  }

  // The session of key and client, or null.
  const TimeshiftSession* find(std::string_view key, std::string_view client) const;
  // Sessions in the table, and the segments they hold together.
  std::size_t size() const;
  std::size_t heldSegments() const;

 private:
  struct Slot {
    bool inUse() const { return !session.key.empty(); }

    TimeshiftSession session;
    std::string client;    // the player's address
    std::string channel;   // the timeshift URL and query, for log lines
    std::uint32_t playlistRequestCount = 0;  // since the player last fetched a segment
    std::uint64_t lastUse = 0;  // the table's request count at its last request
    bool named = false;         // its start was logged with client and channel
  };

  Slot* findSlot(std::string_view key, std::string_view client);
  // A slot for a new session: a free one, else the least recently asked,
  // emptied.
  Slot& freeSlot(Transfers& transfers);
  // A session has just started in slot: it is named in the log beside
  // others, and replaces the oldest when the table is over its limit.
  void started(Slot& slot, Transfers& transfers);
  // Ends the session in slot: its window download aborted (503 to its
  // players), its memory freed.
  void end(Slot& slot, Transfers& transfers, const char* why);
  // Gives every session its share of kMaxHeldSegments.
  void shareHeldSegments();

  // One slot more than kMaxSessions: a new session starts in it before the
  // oldest is replaced, so that a request that starts none replaces none.
  std::array<Slot, kMaxSessions + 1> slots;
  std::uint64_t requests = 0;
};
