/*
 * Answers the status paths: it checks path and client first, gathers one report, and sends it in
 * the form the path names. A false return means nothing was sent, so the request is still the
 * caller's to answer.
 */
#include "front/StatusRequests.h"

#include "front/ProxyState.h"
#include "front/StatusFormats.h"
#include "front/StatusReport.h"
#include "http/ResponseWriter.h"
#include "net/Connection.h"

bool isStatusPath(std::string_view path) {
  return path == "/status" || path == "/status.json" || path == "/metrics";
}

bool answerStatusRequest(ProxyState& state, net::Connection* conn, const net::HttpMessage& msg) {
  if (!isStatusPath(msg.uri) || !state.status.allowed.allows(conn->peer)) return false;
  const StatusReport report = gatherStatus(state);
  // The body is written for HEAD too, since sendDocument takes the Content-Length from it.
  const bool headOnly = msg.method == "HEAD";
  if (msg.uri == "/metrics") {
    sendDocument(conn, kMetricsType, writeMetrics(report), headOnly);
  } else if (msg.uri == "/status.json") {
    sendDocument(conn, kStatusJsonType, writeStatusJson(report), headOnly);
  } else {
    sendDocument(conn, kStatusHtmlType, writeStatusHtml(report), headOnly);
  }
  return true;
}
