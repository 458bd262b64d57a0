/*
 * Turns one StatusReport into three texts: Prometheus metrics, a JSON object and an HTML page.
 * Each format has a small writer class (Metrics, Json, Page) that appends to its public string,
 * and functions that feed it one part of the report at a time. Text values pass through validUtf8
 * and then the escaping of their format, while numbers end in number(). The writers keep a little
 * state between calls (the current family, whether a comma is due, whether a table is open), so
 * the order of calls shapes the output. The functions only read the report, so one report can be
 * written in all three formats.
 */
#include "front/StatusFormats.h"

#include <cmath>
#include <cstdio>
#include <iterator>
#include <string_view>

namespace {

// What validUtf8 writes in place of each byte it does not keep.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
// Indexed like Counters::requests, and also the keys of the JSON "requests" object. htmlTraffic
// names the same indexes 0, 1 and 2 by hand, so a change of order has to be made there too.
constexpr const char* kModeNames[kRequestModes] = {"passthrough", "timeshift", "proxy"};
// Indexed by the first digit of the status, with 0 for anything else. The loops over
// Counters::responses use its size as their bound, so that array must not grow beyond these six
// names.
constexpr const char* kClassNames[6] = {"other", "1xx", "2xx", "3xx", "4xx", "5xx"};
// The states that get a metric sample. A session whose state is not in this list would show 0 for
// all of them.
constexpr const char* kWindowStates[] = {"waiting", "growing", "complete", "skipped"};

// The length of the valid UTF-8 sequence at the start of text, 0 when none
// starts there (a stray continuation byte, an overlong form, a surrogate, a
// code point beyond U+10FFFF, a cut sequence).
std::size_t sequenceLength(std::string_view text) {
  const auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  // The text must not be empty, as its first byte is read without a check; the loop in validUtf8
  // sees to that.
  const unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // bounds of the second byte
  // Leads 0xC0 and 0xC1 are left out because they could only start overlong forms, and those from
  // 0xF5 up because they lie beyond U+10FFFF.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // Only the second byte needs tighter bounds. After 0xE0 a value below 0xA0 would be overlong;
    // after 0xED one above 0x9F would be a surrogate, as ED A0 80 would be U+D800.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    // In the same way, F0 80 would begin an overlong form, and F4 90 a code point of U+110000 or
    // more.
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // The size is tested first, so that a sequence cut off at the end of the text is not read past
  // its end.
  if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return length;
}

// Fifteen significant digits keep whole numbers below 10^15 exact and without an exponent:
// 1700000000 stays "1700000000", where plain %g would give "1.7e+09". From 10^15 on the result has
// an exponent and may be rounded. Infinity and NaN have to be handled by the caller, as
// metricValue and jsonNumber do.
std::string number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.15g", value);
  return text;
}

// --- Prometheus text ---

std::string metricValue(double value) {
  // Prometheus spells these values differently from printf, which would write "nan" and "inf".
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  return number(value);
}

// A label value: backslash, double quote and line feed escaped.
std::string labelValue(std::string_view text) {
  std::string out;
  // Going byte by byte cannot split a character, because the bytes of a multi-byte UTF-8 sequence
  // are all 0x80 or above and so never equal an escaped one. The line feed has to be handled here
  // since validUtf8 lets it through; unescaped it would end the sample line.
  for (char c : validUtf8(text)) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '"') {
      out += "\\\"";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

// Writes the Prometheus text format. Each sample takes its name from the last family() call, so
// all samples of a family have to be written before the next one starts.
class Metrics {
 public:
  // Starts the family name: its HELP and TYPE lines.
  void family(const char* name, const char* type, const char* help) {
    // Only the pointer is kept, so the name must outlive the samples that follow; the callers pass
    // string literals.
    current = name;
    // The help text is written unescaped, so it must hold no line feed or backslash.
    out.append("# HELP ").append(name).append(" ").append(help).append("\n");
    out.append("# TYPE ").append(name).append(" ").append(type).append("\n");
  }
  // A sample of the current family; labels as written by label().
  void sample(double value, const std::string& labels = std::string()) {
    out.append(current);
    if (!labels.empty()) out.append("{").append(labels).append("}");
    out.append(" ").append(metricValue(value)).append("\n");
  }
  // A family of one sample without labels.
  void single(const char* name, const char* type, const char* help, double value) {
    family(name, type, help);
    sample(value);
  }

  std::string out;

 private:
  const char* current = "";
};

// Gives one name="value" pair. Callers join several with a comma, and sample() adds the braces.
std::string label(const char* name, std::string_view value) {
  return std::string(name) + "=\"" + labelValue(value) + "\"";
}

// The number is the position in StatusReport::sessions counted from 1, so index 0 gives
// session="1". It links the samples of one session across families and matches the "Session 1"
// heading of the HTML page. It is no lasting identity: the same session may have another number in
// a later report.
std::string sessionLabel(std::size_t index) { return label("session", std::to_string(index + 1)); }

void writeProcessMetrics(Metrics& m, const StatusReport& r) {
  // A sample holds only a number, so text such as the version travels in a label of a gauge that
  // is always 1.
  m.family("hlsgate_build_info", "gauge", "Always 1; the version of the running proxy.");
  m.sample(1, label("version", r.version));
  m.single("process_start_time_seconds", "gauge", "Start time of the process since the epoch.",
           static_cast<double>(r.startedAt));
  m.single("hlsgate_uptime_seconds", "gauge", "Seconds since the proxy started.",
           static_cast<double>(r.uptimeSeconds));
  m.single("process_resident_memory_bytes", "gauge", "Resident memory size in bytes.",
           static_cast<double>(r.residentBytes));
  m.family("hlsgate_listen_info", "gauge", "Always 1; the address the proxy listens on.");
  m.sample(1, label("address", r.listenAddress));
}

void writeClientMetrics(Metrics& m, const StatusReport& r) {
  const Counters& c = r.counters;
  m.single("hlsgate_clients_connected", "gauge", "Clients served now (connections with a request).",
           static_cast<double>(r.clientsConnected));
  m.single("hlsgate_clients_limit", "gauge", "Clients served at once at most; 0: no limit.",
           static_cast<double>(r.clientLimit));
  m.family("hlsgate_requests_total", "counter", "Client requests by how they were answered.");
  for (std::size_t mode = 0; mode < kRequestModes; ++mode) {
    m.sample(static_cast<double>(c.requests[mode]), label("mode", kModeNames[mode]));
  }
  m.family("hlsgate_responses_total", "counter", "Replies to clients by status class.");
  // Class 0, "other", is written after the loop so that it comes last.
  for (std::size_t cls = 1; cls < c.responses.size(); ++cls) {
    m.sample(static_cast<double>(c.responses[cls]), label("status_class", kClassNames[cls]));
  }
  m.sample(static_cast<double>(c.responses[0]), label("status_class", kClassNames[0]));
  m.single("hlsgate_client_sent_bytes_total", "counter", "Bytes sent to clients.",
           static_cast<double>(c.clientSentBytes));
  m.single("hlsgate_client_kept_connection_requests_total", "counter",
           "Requests that came on a kept client connection.",
           static_cast<double>(c.clientKeptRequests));
  m.single("hlsgate_clients_refused_total", "counter",
           "Requests answered 503 at the client limit.", static_cast<double>(c.clientsRefused));
  m.single("hlsgate_client_send_queue_bytes", "gauge", "Bytes the clients' send queues hold.",
           static_cast<double>(r.sendQueued));
  m.single("hlsgate_client_send_budget_bytes", "gauge",
           "Bytes the clients' send queues may hold together.",
           static_cast<double>(r.sendBudget));
}

void writeUpstreamMetrics(Metrics& m, const StatusReport& r) {
  const Counters& c = r.counters;
  m.single("hlsgate_upstream_transfers", "gauge", "Upstream transfers running now.",
           static_cast<double>(r.transfersRunning));
  m.single("hlsgate_upstream_transfers_started_total", "counter", "Upstream transfers started.",
           static_cast<double>(c.transfersStarted));
  m.single("hlsgate_upstream_pooled_handles", "gauge", "Idle libcurl handles kept for transfers.",
           static_cast<double>(r.pooledHandles));
  m.single("hlsgate_upstream_handle_reuses_total", "counter",
           "Transfers that took a kept libcurl handle.",
           static_cast<double>(c.upstreamHandleReuses));
  m.family("hlsgate_upstream_failures_total", "counter",
           "Upstream transfers that ended with a libcurl error, by error.");
  // With no failures the family still has its HELP and TYPE lines, just no samples.
  for (const UpstreamFailure& failure : r.failures) {
    m.sample(static_cast<double>(failure.count),
             label("code", std::to_string(failure.code)) + "," + label("error", failure.error));
  }
  m.family("hlsgate_upstream_connections", "gauge", "Upstream connections open now, by state.");
  m.sample(static_cast<double>(r.upstreamInUse), label("state", "in_use"));
  m.sample(static_cast<double>(r.upstreamIdle), label("state", "idle"));
  m.single("hlsgate_upstream_connections_opened_total", "counter",
           "Upstream requests sent on a connection made for them.",
           static_cast<double>(c.upstreamConnectionsOpened));
  m.single("hlsgate_upstream_connection_reuses_total", "counter",
           "Upstream requests sent on a kept connection.",
           static_cast<double>(c.upstreamConnectionReuses));
  m.single("hlsgate_upstream_tls_handshakes_total", "counter",
           "TLS handshakes of new upstream connections.", static_cast<double>(c.tlsHandshakes));
  m.single("hlsgate_upstream_tls_resumed_total", "counter",
           "TLS handshakes that resumed a kept session.", static_cast<double>(c.tlsResumed));
}

// One gauge family with a sample per session.
template <typename Figure>
void perSession(Metrics& m, const StatusReport& r, const char* name, const char* help,
                Figure figure) {
  // As with the other families, no sessions means HELP and TYPE lines without samples.
  m.family(name, "gauge", help);
  for (std::size_t i = 0; i < r.sessions.size(); ++i) {
    m.sample(figure(r.sessions[i]), sessionLabel(i));
  }
}

void writeSessionMetrics(Metrics& m, const StatusReport& r) {
  m.single("hlsgate_timeshift_sessions", "gauge", "Timeshift sessions now.",
           static_cast<double>(r.sessions.size()));
  m.family("hlsgate_timeshift_session_info", "gauge",
           "Always 1; the channel (query values as ***) and player of each session.");
  for (std::size_t i = 0; i < r.sessions.size(); ++i) {
    m.sample(1, sessionLabel(i) + "," + label("channel", r.sessions[i].channel) + "," +
                    label("client", r.sessions[i].client));
  }
  using S = const SessionStatus&;
  perSession(m, r, "hlsgate_timeshift_session_start_time_seconds",
             "The start_time the session was started with.",
             [](S s) { return static_cast<double>(s.startTime); });
  perSession(m, r, "hlsgate_timeshift_session_window_start_seconds",
             "Start of the window being read, on the archive's time axis.",
             [](S s) { return static_cast<double>(s.windowStart); });
  m.family("hlsgate_timeshift_session_window_state", "gauge",
           "1 for the state of the window being read, 0 for the others.");
  for (std::size_t i = 0; i < r.sessions.size(); ++i) {
    for (const char* state : kWindowStates) {
      // The string_view makes this a comparison of text, not of pointers. A session in state
      // "growing" gives the samples 0, 1, 0, 0 in the order of kWindowStates.
      m.sample(std::string_view(state) == r.sessions[i].windowState ? 1 : 0,
               sessionLabel(i) + "," + label("state", state));
    }
  }
  perSession(m, r, "hlsgate_timeshift_session_held_segments", "Segments the session holds.",
             [](S s) { return static_cast<double>(s.heldSegments); });
  perSession(m, r, "hlsgate_timeshift_session_held_seconds", "Duration of the held segments.",
             [](S s) { return s.heldSeconds; });
  perSession(m, r, "hlsgate_timeshift_session_played_seconds", "The played position.",
             [](S s) { return s.playedSeconds; });
  perSession(m, r, "hlsgate_timeshift_session_failed_attempts",
             "Failed downloads in a row of the window being read.",
             [](S s) { return static_cast<double>(s.failedAttempts); });
  perSession(m, r, "hlsgate_timeshift_session_idle_seconds",
             "Seconds since the session's player last asked.",
             [](S s) { return static_cast<double>(s.sinceRequest); });
}

// --- JSON ---

std::string jsonString(std::string_view text) {
  static const char hex[] = "0123456789abcdef";
  std::string out = "\"";
  for (char c : validUtf8(text)) {
    const auto byte = static_cast<unsigned char>(c);
    // These two are the printable characters JSON requires to be escaped; other text, non-ASCII
    // included, goes out as UTF-8.
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20) {
      out += "\\u00";
      out += hex[byte >> 4];
      out += hex[byte & 0xF];
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// JSON has no notation for infinity or NaN, so these become null.
std::string jsonNumber(double value) { return std::isfinite(value) ? number(value) : "null"; }

// Builds JSON piece by piece, with one flag in place of a stack of open levels. Opening a level
// sets the flag, so its first member gets no comma. Closing clears it, because the level outside
// now holds at least the one just closed. Nothing checks the nesting: each open() or element()
// needs its own close() with the matching bracket.
class Json {
 public:
  void open(const char* name, char bracket) {
    key(name);
    out += bracket;
    first = true;
  }
  void close(char bracket) {
    out += bracket;
    first = false;
  }
  void field(const char* name, double value) {
    key(name);
    out += jsonNumber(value);
  }
  void field(const char* name, std::string_view text) {
    key(name);
    out += jsonString(text);
  }
  // A new element of an array.
  void element() {
    // Opens an object without a key, which the caller ends with close('}'). Two elements give
    // [{...},{...}]: the first close leaves the flag cleared, so the second element starts with a
    // comma.
    if (!first) out += ',';
    out += '{';
    first = true;
  }

  std::string out;

 private:
  void key(const char* name) {
    if (!first) out += ',';
    first = false;
    // A null name writes no key, only the comma if one is due.
    if (name) out.append(jsonString(name)).append(":");
  }
  bool first = true;
};

// Shortens the many conversions to the double that the writers take. Integers above 2^53 may lose
// their last digits here, which number() with its 15 digits would not show anyway.
template <typename T>
double d(T value) {
  return static_cast<double>(value);
}

void jsonUpstream(Json& j, const StatusReport& r) {
  const Counters& c = r.counters;
  j.open("upstream", '{');
  j.field("transfers_running", d(r.transfersRunning));
  j.field("transfers_started", d(c.transfersStarted));
  j.field("pooled_handles", d(r.pooledHandles));
  j.field("handle_reuses", d(c.upstreamHandleReuses));
  j.open("connections", '{');
  j.field("in_use", d(r.upstreamInUse));
  j.field("idle", d(r.upstreamIdle));
  j.field("opened", d(c.upstreamConnectionsOpened));
  j.field("reused", d(c.upstreamConnectionReuses));
  j.close('}');
  j.open("tls", '{');
  j.field("handshakes", d(c.tlsHandshakes));
  j.field("resumed", d(c.tlsResumed));
  j.close('}');
  // Always written, so a reader finds an empty array and not a missing key when there were no
  // failures.
  j.open("failures", '[');
  for (const UpstreamFailure& failure : r.failures) {
    j.element();
    j.field("code", d(failure.code));
    j.field("error", failure.error);
    j.field("count", d(failure.count));
    j.close('}');
  }
  j.close(']');
  j.close('}');
}

// The array keeps the order of the report, so element 0 is the session that the metrics and the
// HTML page call 1.
void jsonSessions(Json& j, const StatusReport& r) {
  j.open("sessions", '[');
  for (const SessionStatus& s : r.sessions) {
    j.element();
    j.field("channel", s.channel);
    j.field("client", s.client);
    j.field("start_time", d(s.startTime));
    j.field("window_start", d(s.windowStart));
    j.field("window_state", s.windowState);
    j.field("held_segments", d(s.heldSegments));
    j.field("held_seconds", s.heldSeconds);
    j.field("played_seconds", s.playedSeconds);
    j.field("failed_attempts", d(s.failedAttempts));
    j.field("seconds_since_request", d(s.sinceRequest));
    j.close('}');
  }
  j.close(']');
}

// --- HTML ---

std::string html(std::string_view text) {
  std::string out;
  for (char c : validUtf8(text)) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// Writes the page as headings, each followed by a table of two columns. Rows belong to the table
// of the last section(), so a section has to come before the first row, and endTable() after the
// last one.
class Page {
 public:
  void section(const char* title) {
    endTable();
    // The title is written as it is, unlike the cells of row(), which are escaped. Callers pass
    // fixed text or "Session" with a number; text from the report belongs in a row.
    out.append("<h2>").append(title).append("</h2><table>");
    inTable = true;
  }
  void row(std::string_view name, std::string_view value) {
    out.append("<tr><th>").append(html(name)).append("</th><td>").append(html(value))
        .append("</td></tr>");
  }
  void row(std::string_view name, double value) { row(name, number(value)); }
  void endTable() {
    // Does nothing when no table is open, so section() can call it even for the first heading.
    if (inTable) out += "</table>";
    inTable = false;
  }

  std::string out;

 private:
  bool inTable = false;
};

// Expects seconds that are not negative. 93784 gives "1d 02:03:04": one day of 86400, then 26
// hours modulo 24, 1563 minutes modulo 60 and 4 seconds left over.
std::string duration(std::int64_t seconds) {
  char text[48];
  std::snprintf(text, sizeof text, "%lldd %02lld:%02lld:%02lld",
                static_cast<long long>(seconds / 86400), static_cast<long long>(seconds / 3600 % 24),
                static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
  return text;
}

// A byte count with its size in binary units beside it: "13234176 (12.6 MiB)".
std::string bytes(std::uint64_t count) {
  static const char* const units[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  std::string text = std::to_string(count);
  if (count < 1024) return text;
  double size = static_cast<double>(count);
  std::size_t unit = 0;
  // The first division already gives KiB, which is unit 0, so the unit moves up only with each
  // further one. 13234176 becomes 12924 KiB, then 12.6 at unit 1, MiB. The test against the table
  // size keeps the index within it; the largest 64-bit count ends at 16 EiB, the last entry.
  for (size /= 1024; size >= 1024 && unit + 1 < std::size(units); size /= 1024) ++unit;
  char shown[32];
  std::snprintf(shown, sizeof shown, " (%.1f %s)", size, units[unit]);
  return text + shown;
}

void htmlTraffic(Page& p, const StatusReport& r) {
  const Counters& c = r.counters;
  p.section("Clients");
  p.row("Connected now", d(r.clientsConnected));
  // A limit of 0 means no limit, so it is shown as "none" and not as a number.
  p.row("Limit", r.clientLimit == 0 ? std::string("none") : number(d(r.clientLimit)));
  p.row("Bytes sent", bytes(c.clientSentBytes));
  p.row("Requests on kept connections", d(c.clientKeptRequests));
  p.row("Refused at the limit", d(c.clientsRefused));
  p.row("Send queues", bytes(r.sendQueued) + " of " + bytes(r.sendBudget));
  p.section("Requests");
  p.row("Pass-through", d(c.requests[0]));
  p.row("Timeshift", d(c.requests[1]));
  p.row("Answered by the proxy", d(c.requests[2]));
  // Starts at 1, so replies of class 0 get no row; the metrics and the JSON list them as "other".
  for (std::size_t cls = 1; cls < c.responses.size(); ++cls) {
    p.row(std::string("Replies ") + kClassNames[cls], d(c.responses[cls]));
  }
  p.section("Upstream");
  p.row("Transfers running", d(r.transfersRunning));
  p.row("Transfers started", d(c.transfersStarted));
  p.row("Kept libcurl handles", d(r.pooledHandles));
  p.row("Connections in use", d(r.upstreamInUse));
  p.row("Connections idle", d(r.upstreamIdle));
  p.row("New connections", d(c.upstreamConnectionsOpened));
  p.row("Reused connections", d(c.upstreamConnectionReuses));
  p.row("TLS handshakes", d(c.tlsHandshakes));
  p.row("TLS sessions resumed", d(c.tlsResumed));
  for (const UpstreamFailure& failure : r.failures) {
    p.row("Failed: " + failure.error + " (#" + std::to_string(failure.code) + ")",
          d(failure.count));
  }
}

void htmlSessions(Page& p, const StatusReport& r) {
  p.section("Timeshift sessions");
  p.row("Sessions", d(r.sessions.size()));
  for (std::size_t i = 0; i < r.sessions.size(); ++i) {
    const SessionStatus& s = r.sessions[i];
    // The temporary string lives until the end of the statement, which is enough because section()
    // copies the title into the page at once.
    p.section(("Session " + std::to_string(i + 1)).c_str());
    p.row("Channel", s.channel);
    p.row("Player", s.client);
    p.row("start_time", d(s.startTime));
    p.row("Window", number(d(s.windowStart)) + " (" + s.windowState + ")");
    p.row("Held segments", d(s.heldSegments));
    p.row("Held seconds", s.heldSeconds);
    p.row("Played position (s)", s.playedSeconds);
    p.row("Failed attempts", d(s.failedAttempts));
    p.row("Seconds since last request", d(s.sinceRequest));
  }
  // Closes the last table, be it that of a session or, with no sessions, the one holding their
  // count.
  p.endTable();
}

}  // namespace

// Makes any bytes fit for the three formats: what comes out is valid UTF-8 with no ASCII control
// character but the line feed. The escaping functions rely on this and run on its result.
std::string validUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const std::size_t length = sequenceLength(text);
    const auto lead = static_cast<unsigned char>(text[0]);
    // Length 1 means ASCII, where control characters, tab included, are replaced as well.
    if (length == 0 || (length == 1 && ((lead < 0x20 && lead != '\n') || lead == 0x7F))) {
      out += kReplacement;
      // Only one byte is dropped, so that reading picks up again at the next valid character: 0xC3
      // followed by "(" gives one replacement and then "(". A cut sequence of three bytes can thus
      // give two replacements.
      text.remove_prefix(1);
      continue;
    }
    out.append(text.substr(0, length));
    text.remove_prefix(length);
  }
  return out;
}

std::string writeMetrics(const StatusReport& report) {
  Metrics metrics;
  writeProcessMetrics(metrics, report);
  writeClientMetrics(metrics, report);
  writeUpstreamMetrics(metrics, report);
  writeSessionMetrics(metrics, report);
  // A member of a local object is not moved by a plain return, so without std::move the whole text
  // would be copied.
  return std::move(metrics.out);
}

std::string writeStatusJson(const StatusReport& r) {
  const Counters& c = r.counters;
  Json j;
  // The outer brace is written by hand because it has no key. The flag in Json starts out set, so
  // "version" follows without a comma; the last close() below ends this object.
  j.out = "{";
  j.field("version", r.version);
  j.field("uptime_seconds", d(r.uptimeSeconds));
  j.field("start_time_seconds", d(r.startedAt));
  j.field("listen", r.listenAddress);
  j.field("resident_memory_bytes", d(r.residentBytes));
  j.open("clients", '{');
  j.field("connected", d(r.clientsConnected));
  j.field("limit", d(r.clientLimit));
  j.field("sent_bytes", d(c.clientSentBytes));
  j.field("kept_connection_requests", d(c.clientKeptRequests));
  j.field("refused", d(c.clientsRefused));
  j.field("send_queue_bytes", d(r.sendQueued));
  j.field("send_budget_bytes", d(r.sendBudget));
  j.close('}');
  j.open("requests", '{');
  for (std::size_t mode = 0; mode < kRequestModes; ++mode) j.field(kModeNames[mode], d(c.requests[mode]));
  j.close('}');
  j.open("responses", '{');
  for (std::size_t cls = 0; cls < c.responses.size(); ++cls) {
    j.field(kClassNames[cls], d(c.responses[cls]));
  }
  j.close('}');
  jsonUpstream(j, r);
  jsonSessions(j, r);
  j.close('}');
  j.out += "\n";
  return std::move(j.out);
}

std::string writeStatusHtml(const StatusReport& r) {
  Page p;
  // The page loads nothing else: its style is inline, and the empty data: icon keeps browsers from
  // asking the proxy for a favicon. Channels can be long, so cells may break anywhere.
  p.out =
      "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
      "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">"
      "<title>hlsgate status</title><link rel=\"icon\" href=\"data:,\"><style>"
      "body{font-family:sans-serif;margin:0 auto;padding:.5em;max-width:42em}"
      "h1{font-size:1.4em}h2{font-size:1.1em;margin:1em 0 .3em}"
      "table{border-collapse:collapse;width:100%}"
      "th,td{text-align:left;padding:.25em .4em;border-bottom:1px solid #ccc;vertical-align:top}"
      "th{font-weight:normal;color:#444;width:45%}td{overflow-wrap:anywhere}"
      "</style></head><body><h1>hlsgate status</h1>";
  p.section("Proxy");
  p.row("Version", r.version);
  p.row("Uptime", duration(r.uptimeSeconds));
  p.row("Listening on", r.listenAddress);
  p.row("Resident memory", bytes(r.residentBytes));
  // htmlTraffic leaves its last table open, and the first section() of htmlSessions closes it.
  // Anything added after htmlSessions needs a section of its own and another endTable().
  htmlTraffic(p, r);
  htmlSessions(p, r);
  p.out += "</body></html>\n";
  return std::move(p.out);
}
