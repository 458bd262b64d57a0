// The attribute lists of M3U8 tags: NAME=VALUE pairs separated by commas.
#pragma once

#include <string>
#include <vector>

struct Attribute {
  std::string name;
  std::string value;  // a quoted string without its quotes
};

// The pairs of text in their order. A quoted value runs to its closing
// quote, commas included; a pair without "=" ends the list.
std::vector<Attribute> parseAttributeList(const std::string& text);

// The value of the first attribute called name (ASCII case ignored), or "".
std::string attributeValue(const std::vector<Attribute>& attributes, const char* name);
