// Incremental parser of one HTTP request head (libhttp-parser underneath).
#pragma once

#include <http_parser.h>

#include <array>
#include <cstddef>
#include <string>

#include "net/Http.h"

namespace net {

class RequestParser {
 public:
  // Longest request head accepted: request line, header lines, empty line.
  static constexpr std::size_t kMaxHeadBytes = 16 * 1024;

  enum class State {
    Reading,   // more bytes are needed
    Complete,  // a whole request (head and body) has arrived
    Malformed,
    TooLarge,  // the head is longer than kMaxHeadBytes
    // More header lines than the message holds: refused rather than passed
    // on with some missing (a Host line among them, for example).
    TooManyHeaders,
  };

  RequestParser();
  RequestParser(const RequestParser&) = delete;
  RequestParser& operator=(const RequestParser&) = delete;

  // Feeds bytes as they arrive. Head bytes are kept so that the message can
  // point into them; body bytes are parsed and dropped. Once the state has
  // left Reading, further bytes are ignored.
  State feed(const char* data, std::size_t length);

  // The request; valid once the state is Complete, until the parser is
  // destroyed.
  HttpMessage message() const;

  // Once Complete: how many bytes of the last feed belong to the request;
  // the rest begins the next one.
  std::size_t taken() const { return lastTaken; }
  // Once Complete: whether the request lets the connection serve another
  // (HTTP/1.1 without "Connection: close", HTTP/1.0 with "keep-alive").
  bool keepAlive() const { return http_should_keep_alive(&parser) != 0; }

  // True once, when the head has asked for "100 Continue" (HTTP/1.1,
  // "Expect: 100-continue"): the client waits for it before sending the body.
  bool takeContinueRequest();

 private:
  struct Span {
    std::size_t offset = 0;
    std::size_t length = 0;
  };
  struct HeaderSpans {
    Span name;
    Span value;
  };
  enum class Element { None, Name, Value };

  static const http_parser_settings& settings();
  static RequestParser& of(http_parser* parser);
  static int onUrl(http_parser* parser, const char* at, std::size_t length);
  static int onHeaderField(http_parser* parser, const char* at, std::size_t length);
  static int onHeaderValue(http_parser* parser, const char* at, std::size_t length);
  static int onHeadersComplete(http_parser* parser);
  static int onMessageComplete(http_parser* parser);

  // Extends span by the piece [at, at + length) of the head buffer.
  void extend(Span& span, const char* at, std::size_t length, bool start) const;
  bool continues(const Span& span, const char* at) const;
  std::string_view view(const Span& span) const;

  http_parser parser;
  State current = State::Reading;
  std::string head;  // the bytes received up to the end of the head
  bool headComplete = false;
  Span url;
  std::array<HeaderSpans, HttpMessage::kHeaderSlots - 1> headers{};
  std::size_t headerCount = 0;  // headers seen, dropped ones included
  Span lastName;                // the latest name and value, also when dropped
  Span lastValue;
  Element last = Element::None;
  bool tooManyHeaders = false;
  bool continueRequested = false;
  std::size_t lastTaken = 0;
};

}  // namespace net
