// Fuzz entry for the metrics writer: for any report, with any text in its
// channel, client, version, listen address and failure texts and any number
// in its figures (NaN and infinities among them), what writeMetrics writes
// follows the Prometheus text format 0.0.4 as checked here: valid UTF-8,
// every line a HELP, a TYPE or a sample; names and label names of their
// alphabets; label values quoted with only \\, \" and \n escaped, and read
// back they give the text the report held (as valid UTF-8); values that
// read as numbers; one HELP and one TYPE per family, before its samples,
// which stand together and never repeat a label set; counters end in
// "_total" and do not go below 0.
//
// Input: a run of fields, each taken from the bytes in turn (a missing byte
// reads as 0): texts as a length byte and that many bytes, numbers as 8
// bytes (a double's bit pattern, or an unsigned integer).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "front/StatusFormats.h"
#include "front/StatusReport.h"

namespace {

void require(bool condition, const char* what, std::string_view line = "") {
  if (!condition) {
    const std::string shown(line);
    std::fprintf(stderr, "metrics text invariant broken: %s\n  %s\n", what, shown.c_str());
    std::abort();
  }
}

class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data(data), size(size) {}
  std::uint8_t byte() { return at < size ? data[at++] : 0; }
  std::uint64_t integer() {
    std::uint64_t value = 0;
    for (int i = 0; i < 8; ++i) value = value << 8 | byte();
    return value;
  }
  double real() {
    const std::uint64_t bits = integer();
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
  }
  std::string text() {
    std::string out;
    for (std::size_t n = byte(); n > 0 && at < size; --n) out += static_cast<char>(byte());
    return out;
  }

 private:
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at = 0;
};

StatusReport reportOf(Input& in) {
  static const char* const states[] = {"waiting", "growing", "complete", "skipped"};
  StatusReport report;
  report.version = in.text();
  report.listenAddress = in.text();
  report.uptimeSeconds = static_cast<std::int64_t>(in.integer());
  report.clientsConnected = in.byte();
  for (auto& count : report.counters.requests) count = in.integer();
  for (auto& count : report.counters.responses) count = in.integer();
  report.counters.clientSentBytes = in.integer();
  // As gatherStatus lists them: each code once, in code order.
  int code = -1;
  for (int n = in.byte() % 5; n > 0; --n) {
    code += 1 + in.byte() % 32;
    report.failures.push_back({code, in.text(), in.integer()});
  }
  for (int n = in.byte() % 9; n > 0; --n) {
    SessionStatus session;
    session.channel = in.text();
    session.client = in.text();
    session.startTime = static_cast<std::int64_t>(in.integer());
    session.windowState = states[in.byte() % 4];
    session.heldSeconds = in.real();
    session.playedSeconds = in.real();
    report.sessions.push_back(session);
  }
  return report;
}

bool isNameByte(char c, bool first, bool colon) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_') return true;
  if (colon && c == ':') return true;
  return !first && c >= '0' && c <= '9';
}

// The name at the front of text, taken off it.
std::string takeName(std::string_view& text, bool colon) {
  std::size_t length = 0;
  while (length < text.size() && isNameByte(text[length], length == 0, colon)) ++length;
  std::string name(text.substr(0, length));
  text.remove_prefix(length);
  return name;
}

bool isNumber(std::string_view text) {
  if (text == "NaN" || text == "+Inf" || text == "-Inf") return true;
  const std::string copy(text);
  char* end = nullptr;
  std::strtod(copy.c_str(), &end);
  return !copy.empty() && end == copy.c_str() + copy.size() && copy.find_first_of("iInN") ==
                                                                      std::string::npos;
}

struct Sample {
  std::string name;
  std::map<std::string, std::string> labels;  // values read back
  std::string value;
};

Sample readSample(std::string_view line) {
  Sample sample;
  std::string_view rest = line;
  sample.name = takeName(rest, true);
  require(!sample.name.empty(), "a sample starts with a metric name", line);
  if (!rest.empty() && rest[0] == '{') {
    rest.remove_prefix(1);
    while (!rest.empty() && rest[0] != '}') {
      const std::string label = takeName(rest, false);
      require(!label.empty() && rest.substr(0, 2) == "=\"", "a label is name=\"value\"", line);
      rest.remove_prefix(2);
      std::string value;
      while (!rest.empty() && rest[0] != '"') {
        if (rest[0] == '\\') {
          require(rest.size() > 1 && std::string_view("\\\"n").find(rest[1]) != std::string::npos,
                  "only \\\\, \\\" and \\n are escaped", line);
          value += rest[1] == 'n' ? '\n' : rest[1];
          rest.remove_prefix(2);
        } else {
          value += rest[0];
          rest.remove_prefix(1);
        }
      }
      require(!rest.empty(), "a label value ends with its quote", line);
      rest.remove_prefix(1);
      require(sample.labels.emplace(label, value).second, "no label twice in a sample", line);
      if (!rest.empty() && rest[0] == ',') rest.remove_prefix(1);
    }
    require(!rest.empty(), "the labels end with }", line);
    rest.remove_prefix(1);
  }
  require(!rest.empty() && rest[0] == ' ', "one blank before the value", line);
  sample.value = std::string(rest.substr(1));
  require(isNumber(sample.value), "the value is a number", line);
  return sample;
}

// UTF-8 as RFC 3629 has it (no overlong form, no surrogate, nothing beyond
// U+10FFFF), without control characters: written out here on its own.
bool wellFormed(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      if (lead < 0x20 || lead == 0x7F) return false;
      ++i;
      continue;
    }
    const int more = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : -1;
    if (more < 0 || lead > 0xF4 || i + static_cast<std::size_t>(more) >= text.size()) return false;
    std::uint32_t point = lead & (0x3F >> more);
    for (int k = 1; k <= more; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      point = point << 6 | (next & 0x3F);
    }
    const std::uint32_t least[] = {0, 0x80, 0x800, 0x10000};
    if (point < least[more] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) {
      return false;
    }
    i += static_cast<std::size_t>(more) + 1;
  }
  return true;
}

struct Family {
  std::string type;
  bool help = false;
  bool ended = false;  // another family's samples came after its own
  std::set<std::map<std::string, std::string>> labelSets;
};

// The label values the report put into the text, as they must read back.
std::multiset<std::string> expectedTexts(const StatusReport& report) {
  std::multiset<std::string> texts{validUtf8(report.version), validUtf8(report.listenAddress)};
  for (const UpstreamFailure& failure : report.failures) texts.insert(validUtf8(failure.error));
  for (const SessionStatus& session : report.sessions) {
    texts.insert(validUtf8(session.channel));
    texts.insert(validUtf8(session.client));
  }
  return texts;
}

void check(const std::string& text, const StatusReport& report) {
  require(!text.empty() && text.back() == '\n', "the text ends with a line end");
  std::map<std::string, Family> families;
  std::string current;
  std::multiset<std::string> texts;
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::string_view line = rest.substr(0, rest.find('\n'));
    rest.remove_prefix(line.size() + 1);
    require(wellFormed(line), "every line is valid UTF-8 without controls", line);
    if (line.substr(0, 2) == "# ") {
      std::string_view words = line.substr(2);
      const bool isType = words.substr(0, 5) == "TYPE ";
      require(isType || words.substr(0, 5) == "HELP ", "a comment is HELP or TYPE", line);
      words.remove_prefix(5);
      const std::string name = takeName(words, true);
      require(!name.empty() && !words.empty() && words[0] == ' ', "HELP and TYPE name a metric",
              line);
      Family& family = families[name];
      require(family.labelSets.empty(), "HELP and TYPE come before the samples", line);
      if (isType) {
        require(family.type.empty(), "one TYPE a family", line);
        family.type = std::string(words.substr(1));
        require(family.type == "counter" || family.type == "gauge",
                "the writer's types are counter and gauge", line);
        const bool total = name.size() > 6 && name.compare(name.size() - 6, 6, "_total") == 0;
        require(family.type != "counter" || total, "a counter ends in _total", line);
      } else {
        require(!family.help, "one HELP a family", line);
        family.help = true;
        require(words.find('\\') == std::string_view::npos, "help texts need no escapes", line);
      }
      if (!current.empty() && current != name) families[current].ended = true;
      current = name;
      continue;
    }
    const Sample sample = readSample(line);
    auto found = families.find(sample.name);
    require(found != families.end() && !found->second.type.empty() && sample.name == current,
            "a sample follows the TYPE of its family", line);
    Family& family = found->second;
    require(!family.ended, "a family's samples stand together", line);
    require(family.labelSets.insert(sample.labels).second, "no label set twice in a family",
            line);
    if (family.type == "counter") {
      require(sample.value == "NaN" || std::strtod(sample.value.c_str(), nullptr) >= 0,
              "counters are not negative", line);
    }
    for (const auto& [label, value] : sample.labels) {
      if (label == "version" || label == "address" || label == "error" || label == "channel" ||
          label == "client") {
        texts.insert(value);
      }
    }
  }
  for (const auto& [name, family] : families) {
    require(family.help && !family.type.empty(), "every family has HELP and TYPE", name);
  }
  require(texts == expectedTexts(report), "label values read back as the report's texts");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input input(data, size);
  const StatusReport report = reportOf(input);
  check(writeMetrics(report), report);
  return 0;
}
