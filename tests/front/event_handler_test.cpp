/*
 * Drives the event handler with made-up connections and messages and checks what it logs, what it
 * leaves in the connection's output and what it does to the transfer tables. Request events go
 * through the client check, the Host check and then routing; the tests pin that order by the log
 * line and status that come back. Close events must abort the transfer serving that connection and
 * leave the others alone. Probe transfers, registered by hand, show when they are destroyed.
 */
#include "front/EventHandler.h"

#include <gtest/gtest.h>

#include <new>
#include <regex>
#include <stdexcept>
#include <string>

#include "LogCapture.h"
#include "app/ProxyCore.h"
#include "base/Exceptions.h"
#include "net/Connection.h"
#include "upstream/MyCurl.h"

namespace {

// A transfer that reports its destruction.
struct ProbeTransfer : MyCurl {
  // The flag is held by reference and must outlive the transfer. It lives outside because the code
  // under test deletes the transfer, after which the object itself can no longer be asked.
  explicit ProbeTransfer(bool& destroyedFlag)
      : MyCurl("http://127.0.0.1:1/", nullptr), destroyed(destroyedFlag) {}
  ~ProbeTransfer() override { destroyed = true; }
  void complete(CURLcode, long) override {}
  bool& destroyed;
};

// Members are destroyed in reverse order, so the log capture outlives the core and is still in
// place while the core is torn down.
class EventHandlerTest : public ::testing::Test {
 protected:
  void request(net::Connection& conn, std::string_view method, std::string_view path,
               std::string_view query = {}) {
    // The message lives only for this call, so whatever the handler wants to keep past it has to
    // be copied.
    net::HttpMessage msg;
    msg.method = method;
    msg.uri = path;
    msg.queryString = query;
    handleEvent(core, &conn, net::EventType::Request, &msg);
  }
  void close(net::Connection& conn) {
    // A close event carries no message.
    handleEvent(core, &conn, net::EventType::Close, nullptr);
  }
  // Registers a transfer serving conn the way the transfer start does.
  ProbeTransfer* serve(net::Connection& conn, bool& destroyed, bool inMulti = true) {
    // Nothing in the test deletes this object: closing the connection does, so each connection
    // passed here has to be closed before the test ends.
    auto* transfer = new ProbeTransfer(destroyed);
    // A running transfer is known in three places: by its connection, by its request record, which
    // points back to the client, and in the curl multi handle. Passing inMulti as false leaves out
    // the last, to build a half-registered transfer.
    core.transfers.connections[&conn] = transfer;
    core.transfers.requests[transfer].client = &conn;
    if (inMulti) core.transfers.curlMulti.add(transfer);
    return transfer;
  }
  static std::string statusLine(const net::Connection& conn) {
    std::string_view out = conn.pendingOutput();
    // Without a line end, find gives npos and the whole output is returned, so an unanswered
    // connection yields an empty string.
    return std::string(out.substr(0, out.find("\r\n")));
  }

  LogCapture log;
  ProxyCore core;
};

TEST_F(EventHandlerTest, PathsNamingNoUpstreamAreNotFound) {
  for (const char* path : {"/", "/index.html", "/HTTP://host/a", "/Https://host/a",
                           "/foo/http://bar", "http://host/a", "/http:/host", "/ftp://host/a",
                           "/http//host"}) {
    net::Connection conn;
    request(conn, "GET", path);
    // Taking the log also empties it, so each round sees only its own lines.
    EXPECT_EQ(log.take(),
              std::string("Client request: GET ") + path + "\nURI not found: " + path + "\n");
    EXPECT_EQ(statusLine(conn), "HTTP/1.1 404 Not Found") << path;
    EXPECT_NE(conn.flags & net::Connection::kSendAndClose, 0u) << path;
  }
}

// A page under a rebound name gets a status-only 403 before any routing,
// for an upstream path and for one that would be a 404 alike.
TEST_F(EventHandlerTest, RequestsForANameNotAllowedAreForbidden) {
  for (const char* path : {"/http://127.0.0.1:1/admin", "/index.html"}) {
    net::Connection conn;
    net::HttpMessage msg;
    msg.method = "GET";
    msg.uri = path;
    msg.headerNames[0] = "User-Agent";
    msg.headerValues[0] = "browser";
    // The Host header sits in the second slot under a lower-case name, so the lookup must go
    // through the slots and ignore case. The log shows the name without its port and with the
    // control byte escaped.
    msg.headerNames[1] = "host";
    msg.headerValues[1] = "rebind.test\x1b:8085";
    handleEvent(core, &conn, net::EventType::Request, &msg);
    EXPECT_EQ(log.take(), std::string("Client request: GET ") + path +
                              "\nHost not allowed: rebind.test\\x1B\n");
    EXPECT_EQ(statusLine(conn), "HTTP/1.1 403 Forbidden") << path;
    EXPECT_NE(std::string(conn.pendingOutput()).find("Content-Length:0\r\n\r\n"),
              std::string::npos);
    EXPECT_NE(conn.flags & net::Connection::kSendAndClose, 0u) << path;
    EXPECT_TRUE(core.transfers.connections.empty());
  }
  core.allowedHosts = AllowedHosts({"tv.local"});
  net::Connection conn;
  net::HttpMessage msg;
  msg.method = "GET";
  msg.uri = "/index.html";
  msg.headerNames[0] = "Host";
  msg.headerValues[0] = "tv.local:8085";
  handleEvent(core, &conn, net::EventType::Request, &msg);
  // A 404 here means that the Host check was passed, since routing is what finds no upstream in
  // this path.
  EXPECT_EQ(statusLine(conn), "HTTP/1.1 404 Not Found");  // a name of --allow-host
  log.take();
}

// A client outside the networks served gets a status-only 403 before its
// Host is looked at or anything is routed; one inside them is routed.
TEST_F(EventHandlerTest, ClientsOutsideTheServedNetworksAreForbidden) {
  for (const char* peer : {"203.0.113.9", "2001:db8::9"}) {
    for (const char* path : {"/http://127.0.0.1:1/a.ts", "/index.html"}) {
      net::Connection conn;
      conn.peer = *IpAddress::parse(peer);
      net::HttpMessage msg;
      msg.method = "GET";
      msg.uri = path;
      msg.headerNames[0] = "Host";
      // This name would be refused as well; that the log blames the client proves that the address
      // is checked first.
      msg.headerValues[0] = "rebind.test";
      handleEvent(core, &conn, net::EventType::Request, &msg);
      EXPECT_EQ(log.take(), std::string("Client request: GET ") + path +
                                "\nClient not allowed: " + peer + "\n");
      EXPECT_EQ(statusLine(conn), "HTTP/1.1 403 Forbidden") << peer << path;
      EXPECT_NE(std::string(conn.pendingOutput()).find("Content-Length:0\r\n\r\n"),
                std::string::npos);
      EXPECT_TRUE(core.transfers.connections.empty());
    }
  }
  core.allowedClients = ClientNetworks::listed({"203.0.113.0/24"});
  net::Connection conn;
  // The IPv4-mapped form must match the IPv4 network in the list.
  conn.peer = *IpAddress::parse("::ffff:203.0.113.9");
  request(conn, "GET", "/index.html");
  EXPECT_EQ(statusLine(conn), "HTTP/1.1 404 Not Found");
  log.take();
}

TEST_F(EventHandlerTest, QueryIsLoggedButNotTested) {
  net::Connection conn;
  request(conn, "POST", "/live", "url=/http://host&x");
  EXPECT_EQ(log.take(), "Client request: POST /live?url=/http://host&x\nURI not found: /live\n");
}

// How such a transfer fares is left open, since an empty host or a closed port may fail at once.
// The test asks only that the path was taken as an upstream one, so anything but a 404 will do.
TEST_F(EventHandlerTest, UpstreamPathsAreRouted) {
  for (const char* path : {"/http://127.0.0.1:1/a.ts", "/https://127.0.0.1:1/a.ts", "/http://"}) {
    net::Connection conn;
    request(conn, "HEAD", path);
    std::string logged = log.take();
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(logged.rfind(std::string("Client request: HEAD ") + path + "\n", 0), 0u) << logged;
    EXPECT_EQ(logged.find("URI not found"), std::string::npos) << logged;
    EXPECT_NE(statusLine(conn), "HTTP/1.1 404 Not Found") << path;
    close(conn);  // aborts whatever routing started
    EXPECT_TRUE(core.transfers.connections.empty());
    log.take();
  }
}

// Whatever standard or own exception the route throws must stop in routeGuarded and become a 502
// with its text in the log. A route that returns normally gets nothing written, as its answer
// comes later from elsewhere.
TEST_F(EventHandlerTest, FailedRoutingIsAnswered502) {
  struct Case {
    std::function<void()> route;
    const char* message;
  } cases[] = {
      {[] { throw Exception("no memory for the request"); }, "no memory for the request"},
      {[] { throw std::bad_alloc(); }, "std::bad_alloc"},
      {[] { throw std::out_of_range("map::at"); }, "map::at"},
  };
  for (const auto& c : cases) {
    net::Connection conn;
    EXPECT_NO_THROW(routeGuarded(&conn, c.route));
    EXPECT_EQ(log.take(), std::string("Cannot start upstream request: ") + c.message + "\n");
    EXPECT_EQ(statusLine(conn), "HTTP/1.1 502 Bad Gateway");
  }

  net::Connection answered;
  routeGuarded(&answered, [] {});
  EXPECT_EQ(log.take(), "");
  EXPECT_EQ(answered.pendingBytes(), 0u);
}

TEST_F(EventHandlerTest, BadRequestsGetTheirStatus) {
  struct Case {
    int status;
    const char* line;
    const char* logged;
  } cases[] = {
      {400, "HTTP/1.1 400 Bad Request", "Bad client request: 400 (malformed request)\n"},
      {413, "HTTP/1.1 413 Request Entity Too Large",
       "Bad client request: 413 (request head too large)\n"},
      {408, "HTTP/1.1 408 Request Timeout",
       "Bad client request: 408 (request not complete in time)\n"},
  };
  for (const auto& c : cases) {
    net::Connection conn;
    net::HttpMessage msg;
    // Only the status is set: the reply line and the logged reason must both follow from it,
    // without a method or path.
    msg.errorStatus = c.status;
    handleEvent(core, &conn, net::EventType::BadRequest, &msg);
    EXPECT_EQ(log.take(), c.logged);
    EXPECT_EQ(statusLine(conn), c.line);
    EXPECT_NE(conn.flags & net::Connection::kSendAndClose, 0u);
  }
}

TEST_F(EventHandlerTest, CloseWithoutTransferOnlyLogs) {
  net::Connection conn, other;
  bool destroyed = false;
  // A transfer for another connection is registered so that a close that picked the wrong entry
  // would show.
  serve(other, destroyed);
  close(conn);
  EXPECT_EQ(log.take(), "Connection to client closed\n");
  EXPECT_FALSE(destroyed);
  EXPECT_EQ(core.transfers.connections.size(), 1u);
  close(other);
}

TEST_F(EventHandlerTest, CloseAbortsOnlyItsOwnTransfer) {
  net::Connection conn, other;
  bool destroyed = false, otherDestroyed = false;
  serve(conn, destroyed);
  ProbeTransfer* otherTransfer = serve(other, otherDestroyed);

  close(conn);
  EXPECT_EQ(log.take(), "Connection to client closed\nAborting active upstream connection\n");
  EXPECT_TRUE(destroyed);
  EXPECT_FALSE(otherDestroyed);
  // Each of the three tables must lose the closed connection's entry and keep the other one.
  EXPECT_EQ(core.transfers.connections.count(&conn), 0u);
  EXPECT_EQ(core.transfers.requests.size(), 1u);
  EXPECT_EQ(core.transfers.curlMulti.handles.size(), 1u);
  EXPECT_EQ(core.transfers.curlMulti.handles.count(otherTransfer->handle), 1u);

  close(conn);  // a second close finds nothing left to abort
  EXPECT_EQ(log.take(), "Connection to client closed\n");
  close(other);
  EXPECT_TRUE(otherDestroyed);
  EXPECT_TRUE(core.transfers.connections.empty() && core.transfers.requests.empty() && core.transfers.curlMulti.handles.empty());
}

TEST_F(EventHandlerTest, InconsistentTablesStillAbort) {
  net::Connection conn, detached;
  bool destroyed = false, detachedDestroyed = false;
  ProbeTransfer* transfer = serve(conn, destroyed);
  // Only the request record is removed, while the connection table and the multi handle still know
  // the transfer. The abort must report the gap and still destroy it.
  core.transfers.requests.erase(transfer);
  serve(detached, detachedDestroyed, /*inMulti=*/false);

  close(conn);
  // The logged source line changes whenever Transfers.cpp is edited, so the pattern accepts any
  // number there.
  EXPECT_TRUE(std::regex_match(log.take(), std::regex("Connection to client closed\n"
                                                     "Aborting active upstream connection\n"
                                                     "Bug: request not found, Transfers\\.cpp:[0-9]+\n")));
  EXPECT_TRUE(destroyed);
  EXPECT_TRUE(core.transfers.curlMulti.handles.empty());

  // A transfer that is not in the multi handle is cleaned up without a bug report.
  close(detached);
  EXPECT_EQ(log.take(), "Connection to client closed\nAborting active upstream connection\n");
  EXPECT_TRUE(detachedDestroyed);
  EXPECT_TRUE(core.transfers.connections.empty() && core.transfers.requests.empty());
}

}  // namespace
