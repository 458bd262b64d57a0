// Fuzz entry for query-variable lookup and decoding: queryVar against a
// plainly written reference, its length limit, and the round trip through
// percentEncode.
//
// Input: byte 0 is the length limit, byte 1 the length of the name (taken
// modulo 16), then the name, then the query. "&" and "=" in the name are
// replaced by "_": names of the proxy never hold them.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/QueryVar.h"

namespace {

// A name, a query and a length limit are cut from the input, and the lookup result must equal that
// of reference, which splits the query with fields, matches names through folded and decodes with
// decodeForm. A value that is found is looked up again with limits of exactly its size and one
// less. The encoding round trip runs on that value and also on the raw query, so percentEncode is
// exercised even when the lookup finds nothing.
void require(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "query variable invariant broken: %s\n", what);
    std::abort();
  }
}

// ASCII letters only, whatever the locale: 'T' (84) becomes 't' (116), and other bytes stay as
// they are.
char folded(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

std::vector<std::string_view> fields(std::string_view query) {
  std::vector<std::string_view> out;
  for (;;) {
    std::size_t amp = query.find('&');
    // Pushed before the end test, so the last field is kept too. An empty query gives one empty
    // field, and "a&&b" gives "a", "" and "b".
    out.push_back(query.substr(0, amp));
    if (amp == std::string_view::npos) return out;
    query.remove_prefix(amp + 1);
  }
}

int hexDigit(char c) {
  const std::string_view digits = "0123456789abcdef";
  // The position in the digit string is the digit's value: 'B' folds to 'b' and gives 11.
  std::size_t at = digits.find(folded(c));
  return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

// Form decoding written out directly: the decoded bytes, or nothing for a
// broken escape.
std::optional<std::string> decodeForm(std::string_view value) {
  std::string out;
  std::size_t i = 0;
  while (i < value.size()) {
    if (value[i] == '%') {
      // Both digits must lie inside the value: "%4" has size 2 and fails, "%41" has size 3 and
      // passes.
      if (i + 2 >= value.size()) return std::nullopt;
      int high = hexDigit(value[i + 1]), low = hexDigit(value[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      // "%41" gives 4 * 16 + 1 = 65, the letter A.
      out += static_cast<char>(high * 16 + low);
      i += 3;
    } else {
      // Only a literal plus turns into a space; "%2B" goes through the branch above and stays a
      // plus.
      out += value[i] == '+' ? ' ' : value[i];
      i += 1;
    }
  }
  return out;
}

// The first field that is name (any case) followed by "=" decides.
std::optional<std::string> reference(std::string_view query, std::string_view name,
                                     std::size_t maxLength) {
  for (std::string_view field : fields(query)) {
    // The size test comes first because it makes the index valid. For the name "x", the field "x"
    // is skipped and "x=" goes on.
    if (field.size() <= name.size() || field[name.size()] != '=') continue;
    bool same = true;
    for (std::size_t i = 0; i < name.size(); ++i) same = same && folded(field[i]) == folded(name[i]);
    if (!same) continue;
    std::string_view value = field.substr(name.size() + 1);
    // The search ends here instead of trying later fields: "x=&x=1" gives nothing.
    if (value.empty()) return std::nullopt;
    std::optional<std::string> decoded = decodeForm(value);
    // The limit applies to decoded bytes, so "%41%42" counts as 2, not 6.
    if (!decoded || decoded->size() > maxLength) return std::nullopt;
    return decoded;
  }
  return std::nullopt;
}

bool isUnreserved(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

void checkEncoding(const std::string& text) {
  const std::string encoded = net::percentEncode(text);
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    if (encoded[i] == '%') {
      require(i + 2 < encoded.size(), "an escape has two digits");
      for (char digit : encoded.substr(i + 1, 2)) {
        require((digit >= '0' && digit <= '9') || (digit >= 'A' && digit <= 'F'),
                "escape digits are upper-case hex");
      }
      // Together with the loop's own step this passes the whole three-character escape.
      i += 2;
    } else {
      require(isUnreserved(encoded[i]), "only unreserved bytes stay unescaped");
    }
  }
  // Empty text is left out because the lookup reports an empty value as nothing. For the rest, a
  // limit of exactly the text's size must be enough.
  if (!text.empty()) {
    auto back = net::queryVar("x=" + encoded, "x", text.size());
    require(back && *back == text, "percentEncode then queryVar gives the text back");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t maxLength = data[0];
  const std::size_t nameLength = data[1] % 16;
  if (size - 2 < nameLength) return 0;
  std::string name(reinterpret_cast<const char*>(data) + 2, nameLength);
  for (char& c : name) {
    if (c == '&' || c == '=') c = '_';
  }
  const std::string_view query(reinterpret_cast<const char*>(data) + 2 + nameLength,
                               size - 2 - nameLength);

  const std::optional<std::string> value = net::queryVar(query, name, maxLength);
  require(value == reference(query, name, maxLength), "queryVar agrees with the reference");
  if (value) {
    require(!value->empty() && value->size() <= maxLength, "a value is not empty and fits");
    require(net::queryVar(query, name, value->size()) == value, "a limit of its own size keeps it");
    // The subtraction cannot wrap, since the value was just required to be non-empty; for a
    // one-byte value the limit becomes 0.
    require(!net::queryVar(query, name, value->size() - 1), "one byte less refuses it");
    checkEncoding(*value);
  }
  checkEncoding(std::string(query));
  return 0;
}
