// Fuzz entry for the client and upstream address rules: every textual form of
// an address classifies as its parsed form does. The input is a text taken
// as an address literal, and its last byte as a prefix length.
//
// IpAddress::parse must accept exactly what inet_pton accepts (no NUL), and
// give the bytes inet_pton gives, a mapped IPv6 address as IPv4. Its
// classification (loopback, unspecified, the home ranges) must match a
// reference written on those bytes; the other forms of the same address
// (mapped, expanded, upper case, a socket address) must parse to it and
// classify alike; a network of it must contain it and follow the prefix bit
// by bit.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/IpAddress.h"
#include "front/ClientNetworks.h"
#include "upstream/ConnectedAddressGuard.h"

namespace {

void require(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "address rule invariant broken: %s\n", what);
    std::abort();
  }
}

// What glibc reads: 4 bytes or 16, the family, nothing when not a literal.
struct Reference {
  bool v4 = false;
  std::array<std::uint8_t, 16> bytes{};
};

std::optional<Reference> readByGlibc(const std::string& text) {
  if (text.find('\0') != std::string::npos) return std::nullopt;
  Reference ref;
  if (inet_pton(AF_INET, text.c_str(), ref.bytes.data()) == 1) {
    ref.v4 = true;
    return ref;
  }
  if (inet_pton(AF_INET6, text.c_str(), ref.bytes.data()) != 1) return std::nullopt;
  static const std::uint8_t mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::memcmp(ref.bytes.data(), mapped, 12) == 0) {
    std::memmove(ref.bytes.data(), ref.bytes.data() + 12, 4);
    std::memset(ref.bytes.data() + 4, 0, 12);
    ref.v4 = true;
  }
  return ref;
}

struct Classes {
  bool loopback, unspecified, home;
  bool operator==(const Classes& o) const {
    return loopback == o.loopback && unspecified == o.unspecified && home == o.home;
  }
};

Classes classify(const Reference& r) {
  const auto* b = r.bytes.data();
  const std::size_t size = r.v4 ? 4 : 16;
  bool zero = true;
  for (std::size_t i = 0; i < size; ++i) zero = zero && b[i] == 0;
  if (r.v4) {
    const bool loopback = b[0] == 127;
    const bool home = loopback || b[0] == 10 || (b[0] == 172 && (b[1] & 0xf0) == 16) ||
                      (b[0] == 192 && b[1] == 168) || (b[0] == 169 && b[1] == 254) ||
                      (b[0] == 100 && (b[1] & 0xc0) == 64);
    return {loopback, zero, home};
  }
  bool one = b[15] == 1;
  for (std::size_t i = 0; i < 15; ++i) one = one && b[i] == 0;
  const bool home = one || (b[0] & 0xfe) == 0xfc || (b[0] == 0xfe && (b[1] & 0xc0) == 0x80);
  return {one, zero, home};
}

// The fixed home ranges (no interface networks: the result must not depend
// on the machine).
ClientNetworks& homeRanges() {
  static ClientNetworks ranges = ClientNetworks::listed(
      {"10.0.0.0/8", "172.16.0.0/12", "192.168.0.0/16", "fc00::/7", "169.254.0.0/16", "fe80::/10",
       "100.64.0.0/10"});
  return ranges;
}

Classes classify(const IpAddress& a) {
  require(reachesLoopback(a) == (a.isLoopback() || a.isUnspecified()),
          "reachesLoopback is loopback or unspecified");
  return {a.isLoopback(), a.isUnspecified(), homeRanges().allows(a)};
}

bool sameAddress(const IpAddress& a, const Reference& r) {
  return (a.family() == IpAddress::Family::V4) == r.v4 &&
         std::memcmp(a.bytes(), r.bytes.data(), a.size()) == 0;
}

// Other texts of the same address.
std::vector<std::string> otherForms(const Reference& r) {
  const auto* b = r.bytes.data();
  std::vector<std::string> forms;
  char text[96];
  if (r.v4) {
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
    const std::string dotted = text;
    forms.push_back(dotted);
    forms.push_back("::ffff:" + dotted);
    forms.push_back("::FFFF:" + dotted);
    forms.push_back("0:0:0:0:0:ffff:" + dotted);
    std::snprintf(text, sizeof text, "::ffff:%x:%x", b[0] << 8 | b[1], b[2] << 8 | b[3]);
    forms.push_back(text);
    std::snprintf(text, sizeof text, "0000:0000:0000:0000:0000:FFFF:%02X%02X:%02X%02X", b[0], b[1],
                  b[2], b[3]);
    forms.push_back(text);
    return forms;
  }
  std::string full, compact;
  for (int g = 0; g < 8; ++g) {
    std::snprintf(text, sizeof text, "%s%02X%02X", g ? ":" : "", b[2 * g], b[2 * g + 1]);
    full += text;
    std::snprintf(text, sizeof text, "%s%x", g ? ":" : "", b[2 * g] << 8 | b[2 * g + 1]);
    compact += text;
  }
  forms.push_back(full);
  forms.push_back(compact);
  return forms;
}

void checkSocketAddress(const IpAddress& parsed, const Reference& r) {
  sockaddr_storage storage{};
  if (r.v4) {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    v4->sin_family = AF_INET;
    std::memcpy(&v4->sin_addr, r.bytes.data(), 4);
  } else {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    v6->sin6_family = AF_INET6;
    std::memcpy(&v6->sin6_addr, r.bytes.data(), 16);
  }
  std::optional<IpAddress> of = IpAddress::of(reinterpret_cast<sockaddr*>(&storage));
  require(of && *of == parsed, "a socket address reads as its text");
}

// text/prefix: accepted exactly when the prefix fits the form, and then the
// network holds the address and follows the prefix bit by bit.
void checkNetwork(const std::string& text, const IpAddress& address, unsigned prefix) {
  const std::string networkText = text + "/" + std::to_string(prefix);
  std::optional<IpNetwork> network = IpNetwork::parse(networkText);
  const bool v4 = address.family() == IpAddress::Family::V4;
  const bool mappedText = v4 && text.find(':') != std::string::npos;
  const unsigned bits = v4 ? 32 : 128;
  const bool fits = mappedText ? prefix >= 96 && prefix <= 128 : prefix <= bits;
  require(network.has_value() == fits, "a prefix is accepted when it fits the form");
  if (!network) return;
  const unsigned length = mappedText ? prefix - 96 : prefix;
  require(network->prefixLength == length, "the prefix counts the address's own bits");
  require(network->contains(address), "a network holds its own address");
  require(ClientNetworks::listed({networkText}).allows(address), "a listed network is served");
  std::array<std::uint8_t, 16> bytes{};
  std::memcpy(bytes.data(), address.bytes(), address.size());
  for (unsigned bit = 0; bit < bits; ++bit) {
    std::array<std::uint8_t, 16> flipped = bytes;
    flipped[bit / 8] ^= static_cast<std::uint8_t>(0x80 >> (bit % 8));
    char literal[INET6_ADDRSTRLEN];
    inet_ntop(v4 ? AF_INET : AF_INET6, flipped.data(), literal, sizeof literal);
    std::optional<IpAddress> other = IpAddress::parse(literal);
    require(other.has_value(), "inet_ntop's text parses");
    if (other->family() != address.family()) continue;  // flipped into the mapped range
    require(network->contains(*other) == (bit >= length), "only bits past the prefix are free");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 128) return 0;
  const unsigned prefix = data[size - 1];
  const std::string text(reinterpret_cast<const char*>(data), size - 1);

  const std::optional<IpAddress> parsed = IpAddress::parse(text);
  const std::optional<Reference> reference = readByGlibc(text);
  require(parsed.has_value() == reference.has_value(), "a literal is what inet_pton reads");
  // A network's address part is read the same way.
  if (text.find('/') == std::string::npos) {
    require(IpNetwork::parse(text).has_value() == parsed.has_value(),
            "an address alone is a network");
  }
  if (!parsed) return 0;

  require(sameAddress(*parsed, *reference), "the bytes are inet_pton's, mapped as IPv4");
  const Classes classes = classify(*parsed);
  require(classes == classify(*reference), "classified as its bytes say");
  std::optional<IpAddress> again = IpAddress::parse(parsed->text());
  require(again && *again == *parsed, "its own text reads back");
  for (const std::string& form : otherForms(*reference)) {
    std::optional<IpAddress> other = IpAddress::parse(form);
    require(other && *other == *parsed, "every form parses to the same address");
    require(classify(*other) == classes, "every form classifies alike");
  }
  checkSocketAddress(*parsed, *reference);
  checkNetwork(text, *parsed, prefix);
  return 0;
}
