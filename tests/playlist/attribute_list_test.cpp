/*
 * Pins down how parseAttributeList splits the attribute list of an HLS tag into names and values,
 * and how attributeValue then finds a value by name. Malformed text gives a shorter or altered
 * list.
 */
#include <gtest/gtest.h>

#include "playlist/AttributeList.h"

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Keeps order and duplicates, so a comparison shows exactly what the parser produced.
Pairs pairsOf(const std::string& text) {
  Pairs pairs;
  for (const Attribute& attribute : parseAttributeList(text)) {
    pairs.emplace_back(attribute.name, attribute.value);
  }
  return pairs;
}

struct ListCase {
  std::string text;
  Pairs pairs;
};

TEST(AttributeList, SplitsAtCommasOutsideQuotes) {
  // Quotes around a value are dropped and spaces around names and values trimmed. Text between a
  // closing quote and the next comma is skipped: A="x"junk,B=2 still yields B.
  const ListCase cases[] = {
      {"", {}},
      {"METHOD=NONE", {{"METHOD", "NONE"}}},
      {"METHOD=AES-128,URI=\"https://k.test/a,b.key?x=1,2\",IV=0x0A0b",
       {{"METHOD", "AES-128"}, {"URI", "https://k.test/a,b.key?x=1,2"}, {"IV", "0x0A0b"}}},
      {"URI=\"init.mp4\",BYTERANGE=\"720@0\"", {{"URI", "init.mp4"}, {"BYTERANGE", "720@0"}}},
      {"URI=\"\",KEYFORMAT=\"a=b\"", {{"URI", ""}, {"KEYFORMAT", "a=b"}}},  // "=" inside quotes
      {" URI = \"a.key\" , IV = 0x1 ", {{"URI", "a.key"}, {"IV", "0x1"}}},
      {"URI=\"open, never closed", {{"URI", "open, never closed"}}},
      {"A=1,broken,B=2", {{"A", "1"}}},  // a pair without "=" ends the list
      {"A=\"x\"junk,B=2", {{"A", "x"}, {"B", "2"}}},
      {"A=1,", {{"A", "1"}}},
  };
  for (const ListCase& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(pairsOf(c.text), c.pairs);
  }
}

TEST(AttributeList, ValueIsLookedUpWithoutRegardToCase) {
  const std::vector<Attribute> attributes = parseAttributeList("uri=\"a\",URI=\"b\",Iv=0x1");
  EXPECT_EQ(attributeValue(attributes, "URI"), "a");  // the first wins
  EXPECT_EQ(attributeValue(attributes, "IV"), "0x1");
  // An absent name gives "", the same as a value that is present but empty.
  EXPECT_EQ(attributeValue(attributes, "METHOD"), "");
}

}  // namespace
