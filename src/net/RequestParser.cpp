#include "net/RequestParser.h"

#include "base/Text.h"

namespace net {

namespace {
std::string_view withoutTrailingBlanks(std::string_view value) {
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  return value;
}
}  // namespace

RequestParser::RequestParser() {
  // The library keeps the head limit process-wide; it counts the request
  // line, the header lines and the empty line.
  static const bool limitSet = [] {
    http_parser_set_max_header_size(kMaxHeadBytes);
    return true;
  }();
  (void)limitSet;
  http_parser_init(&parser, HTTP_REQUEST);
  parser.data = this;
}

const http_parser_settings& RequestParser::settings() {
  static const http_parser_settings callbacks = [] {
    http_parser_settings s;
    http_parser_settings_init(&s);
    s.on_url = &RequestParser::onUrl;
    s.on_header_field = &RequestParser::onHeaderField;
    s.on_header_value = &RequestParser::onHeaderValue;
    s.on_headers_complete = &RequestParser::onHeadersComplete;
    s.on_message_complete = &RequestParser::onMessageComplete;
    return s;
  }();
  return callbacks;
}

RequestParser::State RequestParser::feed(const char* data, std::size_t length) {
  if (current != State::Reading || length == 0) return current;
  if (!headComplete && length > kMaxHeadBytes - head.size()) {
    // The bytes up to the head limit are parsed as a run of their own: at the
    // end of a run the library hands over the name or value it holds back, so
    // a fault within the limit is found before anything past it is looked at,
    // however the network cut the bytes.
    const std::size_t within = kMaxHeadBytes - head.size();
    if (within > 0 && feed(data, within) != State::Reading) return current;
    if (!headComplete) {
      current = State::TooLarge;
      std::string().swap(head);
      return current;
    }
    const State rest = feed(data + within, length - within);
    // What was taken counts from the start of these bytes, the first run's too.
    if (rest == State::Complete) lastTaken += within;
    return rest;
  }
  const char* start = data;
  std::size_t offset = 0;  // where these bytes begin in the head
  if (!headComplete) {
    // Keep the head contiguous: the callbacks record offsets into it.
    offset = head.size();
    head.append(data, length);
    start = head.data() + offset;
  }
  const std::size_t parsed = http_parser_execute(&parser, &settings(), start, length);
  if (current == State::Complete) {  // paused after the message
    lastTaken = parsed;
    return current;
  }
  if (current == State::TooManyHeaders) {
    std::string().swap(head);
    return current;
  }
  http_errno error = HTTP_PARSER_ERRNO(&parser);
  // Within a long run of bytes the library may stop at its head limit and
  // report the next byte as malformed instead of the overflow; an error past
  // the limit is the overflow, whichever way the bytes were split.
  const bool pastLimit = !headComplete && offset + parsed > kMaxHeadBytes;
  if (error == HPE_HEADER_OVERFLOW || (error != HPE_OK && pastLimit)) {
    current = State::TooLarge;
  } else if (error != HPE_OK) {
    current = State::Malformed;
  } else if (!headComplete && head.size() > kMaxHeadBytes) {
    current = State::TooLarge;  // in case the library counts differently
  }
  if (current != State::Reading) std::string().swap(head);
  return current;
}

RequestParser& RequestParser::of(http_parser* parser) {
  return *static_cast<RequestParser*>(parser->data);
}

void RequestParser::extend(Span& span, const char* at, std::size_t length, bool start) const {
  std::size_t offset = static_cast<std::size_t>(at - head.data());
  if (start) span.offset = offset;
  // Pieces of one element arrive in order; the span runs to the end of the
  // latest one.
  span.length = offset + length - span.offset;
}

int RequestParser::onUrl(http_parser* parser, const char* at, std::size_t length) {
  RequestParser& self = of(parser);
  self.extend(self.url, at, length, self.url.length == 0);
  return 0;
}

int RequestParser::onHeaderField(http_parser* parser, const char* at, std::size_t length) {
  RequestParser& self = of(parser);
  // Trailers of a chunked body come after the head and are not kept: their
  // bytes are not in the head buffer the spans point into.
  if (self.headComplete) return 0;
  // The library takes blanks into a field name ("Host : x" gives the name
  // "Host "), while a name is a token and a blank before the colon is an
  // error to be answered with 400 (RFC 9112 5.1): such a name would slip
  // past every rule that matches names.
  if (std::string_view(at, length).find_first_of(" \t") != std::string_view::npos) return 1;
  // A name split across reads continues where its last piece ended; any
  // other piece begins the next header (a header with an empty value may
  // report no value at all).
  bool start = self.last != Element::Name || !self.continues(self.lastName, at);
  if (start) ++self.headerCount;
  // Parsing goes on to the end of the head, so that a head too large is told
  // as such whichever way its bytes arrive.
  if (self.headerCount > self.headers.size()) self.tooManyHeaders = true;
  self.last = Element::Name;
  if (start) self.lastName = Span{};
  self.extend(self.lastName, at, length, start);
  if (self.headerCount <= self.headers.size()) self.headers[self.headerCount - 1].name = self.lastName;
  return 0;
}

int RequestParser::onHeaderValue(http_parser* parser, const char* at, std::size_t length) {
  RequestParser& self = of(parser);
  if (self.headComplete) return 0;  // a trailer
  bool start = self.last != Element::Value;
  // A value continued on a folded line would carry the line break into the
  // view; such requests are refused like other malformed ones.
  if (!start && !self.continues(self.lastValue, at)) return 1;
  self.last = Element::Value;
  if (start) self.lastValue = Span{};
  self.extend(self.lastValue, at, length, start);
  if (self.headerCount >= 1 && self.headerCount <= self.headers.size()) {
    self.headers[self.headerCount - 1].value = self.lastValue;
  }
  return 0;
}

int RequestParser::onHeadersComplete(http_parser* parser) {
  RequestParser& self = of(parser);
  self.headComplete = true;
  if (self.tooManyHeaders) {
    self.current = State::TooManyHeaders;
    return -1;  // stops the library
  }
  if (parser->http_major == 1 && parser->http_minor >= 1) {
    for (std::size_t i = 0; i < self.headerCount; ++i) {
      if (equalsIgnoringCase(self.view(self.headers[i].name), "expect") &&
          equalsIgnoringCase(withoutTrailingBlanks(self.view(self.headers[i].value)),
                             "100-continue")) {
        self.continueRequested = true;
      }
    }
  }
  return 0;
}

bool RequestParser::takeContinueRequest() {
  if (!continueRequested || current != State::Reading) return false;
  continueRequested = false;
  return true;
}

int RequestParser::onMessageComplete(http_parser* parser) {
  // One request per parser: stop right after it; what follows is the next.
  of(parser).current = State::Complete;
  http_parser_pause(parser, 1);
  return 0;
}

bool RequestParser::continues(const Span& span, const char* at) const {
  return static_cast<std::size_t>(at - head.data()) == span.offset + span.length;
}

std::string_view RequestParser::view(const Span& span) const {
  return std::string_view(head).substr(span.offset, span.length);
}

HttpMessage RequestParser::message() const {
  HttpMessage msg;
  if (current != State::Complete) return msg;
  msg.method = http_method_str(static_cast<http_method>(parser.method));
  msg.http11 = parser.http_major > 1 || (parser.http_major == 1 && parser.http_minor >= 1);
  std::string_view target = view(url);
  std::size_t question = target.find('?');
  msg.uri = target.substr(0, question);
  if (question != std::string_view::npos) msg.queryString = target.substr(question + 1);
  std::size_t filled = headerCount < headers.size() ? headerCount : headers.size();
  for (std::size_t i = 0; i < filled; ++i) {
    msg.headerNames[i] = view(headers[i].name);
    msg.headerValues[i] = withoutTrailingBlanks(view(headers[i].value));
  }
  return msg;
}

}  // namespace net
