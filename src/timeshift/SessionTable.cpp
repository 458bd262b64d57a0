/*
 * Gives each pair of playlist key and client a session of its own, kept in a slot. A playlist
 * request finds its slot or takes a free one, and a session that begins goes through started,
 * which ends the least recently used one when there are too many. Starts and timeouts divide the
 * bound on held segments anew. Segment requests are credited to the sessions that hold the
 * segment.
 */
#include "timeshift/SessionTable.h"

#include <algorithm>
#include <iostream>

#include "base/FreedMemory.h"
#include "base/LogText.h"
#include "net/Connection.h"
#include "timeshift/PlaylistRefresh.h"
#include "timeshift/TimeshiftHandler.h"
#include "timeshift/WindowDownload.h"

namespace {

// The timeshift URL a player asks for, with its query, as a log line shows it.
std::string channelForLog(const ProxyRequest& request, const net::HttpMessage& message) {
  std::string channel = request.url;
  if (!message.queryString.empty()) channel += "?" + std::string(message.queryString);
  return urlForLog(channel);
}

}  // namespace

void SessionTable::handleRequest(Transfers& transfers, ProxyRequest& request,
                                 const net::HttpMessage& message, const WindowClocks& clocks) {
  const std::string client = request.client ? request.client->peer.text() : std::string();
  Slot* slot = findSlot(request.key, client);
  const bool known = slot != nullptr;
  if (!known) {
    slot = &freeSlot(transfers);
    slot->client = client;
    slot->channel = channelForLog(request, message);
  }
  slot->lastUse = ++requests;
  ++slot->playlistRequestCount;
  try {
    handleTimeshiftRequest(slot->session, transfers, request, message,
                           slot->playlistRequestCount, clocks);
  } catch (...) {
    // A failed download start leaves the session started.
    if (!known && slot->inUse()) started(*slot, transfers);
    throw;
  }
  if (known) return;
  if (!slot->inUse()) {  // refused: nothing started
    slot->client.clear();
    slot->channel.clear();
    slot->playlistRequestCount = 0;
    return;
  }
  started(*slot, transfers);
}

void SessionTable::segmentFetched(std::string_view client, std::string_view path,
                                  std::string_view query,
                                  std::optional<std::uint64_t> rangeStart) {
  // Goes on after a hit, since several sessions may hold the same segment, and clears the request
  // count of each that does.
  const auto attribute = [&](bool ofClient) {
    bool held = false;
    for (Slot& slot : slots) {
      if (!slot.inUse() || (slot.client == client) != ofClient) continue;
      if (!slot.session.segmentFetched(path, query, rangeStart)) continue;
      slot.playlistRequestCount = 0;
      held = true;
    }
    return held;
  };
  // Sessions of the same client come first; those of other clients are tried only when none of
  // them holds the segment.
  if (attribute(true) || attribute(false)) return;
  // No session holds the segment, so it cannot be tied to one: the counts of all the client's
  // sessions start again.
  for (Slot& slot : slots) {
    if (slot.inUse() && slot.client == client) slot.playlistRequestCount = 0;
  }
}

void SessionTable::expire(Transfers& transfers, std::int64_t now) {
  bool ended = false;
  for (Slot& slot : slots) {
    if (!slot.inUse() || now - slot.session.lastRequestTime <= kSessionTimeout) continue;
    std::clog << "Session timed out" << std::endl;
    end(slot, transfers, "timed out");
    ended = true;
  }
  // Once, after the loop: with three sessions of which two time out, the one left gets the whole
  // bound directly.
  if (ended) shareHeldSegments();
}

void SessionTable::playerGone(const net::Connection* client) {
  // Slots not in use are included, as a window may still be running in one (see freeSlot).
  for (Slot& slot : slots) windowPlayerGone(slot.session, client);
}

void SessionTable::answerOverdueWaits(WindowInProgress::Deadline now) {
  for (Slot& slot : slots) ::answerOverdueWaits(slot.session, now);
}

std::optional<WindowInProgress::Deadline> SessionTable::nextWindowDeadline() const {
  std::optional<WindowInProgress::Deadline> next;
  for (const Slot& slot : slots) {
    const std::optional<WindowInProgress::Deadline> due = slot.session.window.nextDeadline();
    if (due && (!next || *due < *next)) next = due;
  }
  return next;
}

const TimeshiftSession* SessionTable::find(std::string_view key, std::string_view client) const {
  // findSlot changes nothing.
  const Slot* slot = const_cast<SessionTable*>(this)->findSlot(key, client);
  return slot ? &slot->session : nullptr;
}

std::size_t SessionTable::size() const {
  return static_cast<std::size_t>(
      std::count_if(slots.begin(), slots.end(), [](const Slot& slot) { return slot.inUse(); }));
}

std::size_t SessionTable::heldSegments() const {
  std::size_t held = 0;
  for (const Slot& slot : slots) held += slot.session.playlist.items.size();
  return held;
}

SessionTable::Slot* SessionTable::findSlot(std::string_view key, std::string_view client) {
  for (Slot& slot : slots) {
    if (slot.inUse() && slot.session.key == key && slot.client == client) return &slot;
  }
  return nullptr;
}

SessionTable::Slot& SessionTable::freeSlot(Transfers& transfers) {
  for (Slot& slot : slots) {
    // A slot without a session can still have a window running, and a new session must not be put
    // on top of it.
    if (!slot.inUse() && !slot.session.window.running()) return slot;
  }
  // Not reached while every start goes through started(); kept sound anyway.
  Slot& oldest = *std::min_element(slots.begin(), slots.end(), [](const Slot& a, const Slot& b) {
    return a.lastUse < b.lastUse;
  });
  end(oldest, transfers, "replaced");
  return oldest;
}

void SessionTable::started(Slot& slot, Transfers& transfers) {
  const std::size_t sessions = size();
  if (sessions > 1) {
    std::clog << "Timeshift session started for " << slot.client << ": " << slot.channel
              << std::endl;
    // Remembers that the start was logged, so that end logs this session even when it is the only
    // one left.
    slot.named = true;
  }
  // The new session is already counted but is passed over in the search, so it is not the one
  // replaced. One is ended before the sharing below, which then divides among those that remain.
  if (sessions > kMaxSessions) {
    Slot* oldest = nullptr;
    for (Slot& other : slots) {
      if (&other == &slot || !other.inUse()) continue;
      if (!oldest || other.lastUse < oldest->lastUse) oldest = &other;
    }
    end(*oldest, transfers, "replaced");
  }
  shareHeldSegments();
}

void SessionTable::end(Slot& slot, Transfers& transfers, const char* why) {
  // Tested before the slot is reset: size() still counts this session, so more than 1 means there
  // are others.
  if (slot.named || size() > 1) {
    std::clog << "Timeshift session ended (" << why << ") for " << slot.client << ": "
              << slot.channel << std::endl;
  }
  // The download works for the session that is about to be overwritten, so it is stopped first.
  abortWindowDownload(slot.session, transfers);
  // A fresh session in its place frees the playlist's memory, not only its
  // items; the generation goes on, so that nothing started for the old one
  // is taken for the new.
  const std::uint64_t generation = slot.session.generation;
  slot = Slot();
  // A session of generation 7 leaves 8 behind for the next one in this slot.
  slot.session.generation = generation + 1;
  returnFreedMemory();
}

void SessionTable::shareHeldSegments() {
  const std::size_t sessions = size();
  if (sessions == 0) return;
  for (Slot& slot : slots) {
    // Whole division: a bound of 10000 among 3 sessions, say, gives 3333 each, so the shares never
    // add up to more than the bound.
    if (slot.inUse()) capHeldSegments(slot.session, kMaxHeldSegments / sessions);
  }
}
