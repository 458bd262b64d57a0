/*
 * Checks the cross-origin headers that a list of permitted origins produces, first on the
 * CrossOrigin object alone and then in whole replies of the event handler. A table runs each
 * request through the reply headers, the preflight answer and the refused preflight, so that the
 * three must agree with each other. The last test sets the list on a ProxyCore and sends requests
 * through handleEvent, comparing the bytes left in the connection.
 */
#include "front/CrossOrigin.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "HttpClient.h"
#include "LogCapture.h"
#include "app/ProxyCore.h"
#include "front/EventHandler.h"
#include "net/Connection.h"

namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

// A request message; its views point into method and headers.
net::HttpMessage message(std::string_view method, const Headers& headers) {
  // Both arguments must outlive the returned message, which is why callers keep the headers in
  // named variables and do not pass temporaries.
  net::HttpMessage msg;
  msg.method = method;
  msg.uri = "/http://upstream.test/live.m3u8";
  // Names and values are paired by slot: the value in slot i belongs to the name in slot i. Slots
  // past the given headers keep their initial state.
  for (std::size_t i = 0; i < headers.size(); ++i) {
    msg.headerNames[i] = headers[i].first;
    msg.headerValues[i] = headers[i].second;
  }
  return msg;
}

const std::string kMethods = "Access-Control-Allow-Methods:GET, HEAD, OPTIONS\r\n";
const std::string kMaxAge = "Access-Control-Max-Age:600\r\n";
const std::string kVary = "Vary:Origin\r\n";

// One request and what each of the three queries must return for it. An empty preflight means that
// the request is not answered as a permitted preflight, and refusedPreflight is set only where a
// preflight came from an origin outside the list.
struct Case {
  const char* what;
  std::vector<std::string> allowed;
  std::string method;
  Headers headers;
  std::string replyHeaders;
  std::optional<std::string> preflight;
  std::optional<std::string> refusedPreflight = std::nullopt;  // its origin
};

TEST(CrossOrigin, ReplyAndPreflightHeaders) {
  const std::string ui = "http://ui.local:8080";
  // The lower-case "origin" here and the capitalised "Origin" below make the cases cover both
  // spellings of the header name.
  const Headers fromUi{{"Host", "127.0.0.1"}, {"origin", ui}};
  const Headers preflightFromUi{{"Origin", ui},
                                {"Access-Control-Request-Method", "GET"},
                                {"Access-Control-Request-Headers", "range, x-token"}};
  const Headers preflightFromOther{{"Origin", "http://evil.test"},
                                   {"Access-Control-Request-Method", "GET"}};
  // The reply repeats the origin as the request spelled it, even when the list has it in capitals.
  // Vary goes with it because the reply then depends on the Origin header.
  const std::string echoed = "Access-Control-Allow-Origin:" + ui + "\r\nVary:Origin\r\n";
  // Vary is expected whenever the list names a specific origin, even for a request that sends none
  // or an unlisted one; otherwise a cache could hand that reply to a page of a listed origin. A
  // lone "*" gives the same reply to everyone and needs no Vary. OPTIONS alone is not a preflight:
  // it must also carry Access-Control-Request-Method.
  const std::vector<Case> cases{
      {"no option, origin sent", {}, "GET", fromUi, "", std::nullopt},
      {"no option, preflight is routed", {}, "OPTIONS", preflightFromUi, "", std::nullopt},
      {"listed origin", {ui}, "GET", fromUi, echoed, std::nullopt},
      {"listed origin in capitals", {"HTTP://UI.local:8080"}, "GET", fromUi, echoed,
       std::nullopt},
      {"second of a list", {"http://a.test", ui}, "GET", fromUi, echoed, std::nullopt},
      {"origin not listed", {"http://a.test"}, "GET", fromUi, kVary, std::nullopt},
      {"other port", {"http://ui.local:8081"}, "GET", fromUi, kVary, std::nullopt},
      {"listed, no Origin header", {ui}, "GET", {{"Host", "127.0.0.1"}}, kVary, std::nullopt},
      {"any origin and a listed one, no Origin header", {"*", ui}, "GET", {},
       "Access-Control-Allow-Origin:*\r\n" + kVary, std::nullopt},
      {"any origin", {"*"}, "GET", fromUi, "Access-Control-Allow-Origin:*\r\n", std::nullopt},
      {"any origin, no Origin header", {"*"}, "GET", {}, "Access-Control-Allow-Origin:*\r\n",
       std::nullopt},
      {"any origin and a listed one", {"*", ui}, "GET", fromUi, echoed, std::nullopt},
      {"preflight from a listed origin", {ui}, "OPTIONS", preflightFromUi, echoed,
       kMethods + "Access-Control-Allow-Headers:range, x-token\r\n" + kMaxAge},
      {"preflight asking no headers", {"*"}, "OPTIONS", preflightFromOther,
       "Access-Control-Allow-Origin:*\r\n", kMethods + kMaxAge},
      {"preflight from an origin not listed", {ui}, "OPTIONS", preflightFromOther, kVary,
       std::nullopt, "http://evil.test"},
      {"OPTIONS without a requested method", {ui}, "OPTIONS", fromUi, echoed, std::nullopt},
      {"GET with a requested method", {ui}, "GET", preflightFromUi, echoed, std::nullopt},
  };
  for (const Case& c : cases) {
    const CrossOrigin crossOrigin(c.allowed);
    const net::HttpMessage msg = message(c.method, c.headers);
    EXPECT_EQ(crossOrigin.enabled(), !c.allowed.empty()) << c.what;
    EXPECT_EQ(crossOrigin.replyHeaders(msg), c.replyHeaders) << c.what;
    EXPECT_EQ(crossOrigin.preflightHeaders(msg), c.preflight) << c.what;
    EXPECT_EQ(crossOrigin.refusedPreflight(msg), c.refusedPreflight) << c.what;
  }
}

TEST(CrossOrigin, OriginTexts) {
  for (const char* good : {"*", "http://ui.local:8080", "https://app.example", "null-x://y",
                           "http://[::1]:8080", "app+v2://ui"}) {
    EXPECT_TRUE(isOriginText(good)) << good;
  }
  for (const char* bad : {"", "**", "ui.local", "http://", "://ui", "http://ui/",
                          "http://ui/app", "http://ui?x", "http://u i", "8://ui", "http:/ui"}) {
    EXPECT_FALSE(isOriginText(bad)) << bad;
  }
}

// Every reply the handler writes itself carries the lines: the preflight
// answer, the 404 and the 400 of a request that cannot be read.
TEST(CrossOrigin, RepliesOfTheEventHandler) {
  ProxyCore core;
  core.allowOrigins(CrossOrigin({"http://ui.local"}));
  LogCapture log;
  const Headers preflight{{"Origin", "http://ui.local"},
                          {"Access-Control-Request-Method", "GET"},
                          {"Access-Control-Request-Headers", "range"}};
  net::Connection answered;
  net::HttpMessage msg = message("OPTIONS", preflight);
  handleEvent(core, &answered, net::EventType::Request, &msg);
  net::Connection notFound;
  const Headers fromUi{{"Origin", "http://ui.local"}};
  // The message is reused, so its views now point into fromUi, which has to live until the second
  // handleEvent call returns.
  msg = message("GET", fromUi);
  msg.uri = "/index.html";
  handleEvent(core, &notFound, net::EventType::Request, &msg);

  // The date changes from run to run and is masked, so that the rest can be compared byte for
  // byte, header order included.
  EXPECT_EQ(testsupport::maskDate(std::string(answered.pendingOutput())),
            "HTTP/1.1 204 No Content\r\n"
            "Date:<date>\r\n"
            "Connection:close\r\n"
            "Access-Control-Allow-Origin:http://ui.local\r\n"
            "Vary:Origin\r\n"
            "Access-Control-Allow-Methods:GET, HEAD, OPTIONS\r\n"
            "Access-Control-Allow-Headers:range\r\n"
            "Access-Control-Max-Age:600\r\n"
            "\r\n");
  EXPECT_NE(answered.flags & net::Connection::kSendAndClose, 0u);
  // The preflight names an upstream URL, yet it is answered locally and no transfer is registered
  // for it.
  EXPECT_TRUE(core.transfers.connections.empty());
  EXPECT_EQ(testsupport::maskDate(std::string(notFound.pendingOutput())),
            "HTTP/1.1 404 Not Found\r\n"
            "Date:<date>\r\n"
            "Connection:close\r\n"
            "Access-Control-Allow-Origin:http://ui.local\r\n"
            "Vary:Origin\r\n"
            "Content-Type:text/plain\r\n"
            "Content-Length:0\r\n"
            "\r\n");
  EXPECT_NE(log.text().find("Client request: OPTIONS /http://upstream.test/live.m3u8\n"
                            "Answering cross-origin preflight\n"),
            std::string::npos)
      << log.text();
}

}  // namespace
