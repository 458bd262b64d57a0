/*
 * Reads a tag's attribute text from left to right into pairs, which are then looked up by name.
 * Each round takes a name, then a quoted or bare value, and resumes after the next comma. Broken
 * text raises no error: the pairs already read are kept.
 */
#include "playlist/AttributeList.h"

#include "base/Text.h"

namespace {

// Blanks and tabs only: a CR inside a line is part of the value.
std::string trimBlanks(const std::string& text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

}  // namespace

std::vector<Attribute> parseAttributeList(const std::string& text) {
  std::vector<Attribute> attributes;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t equals = text.find('=', at);
    const std::size_t comma = text.find(',', at);
    // npos is the largest size_t, so a last pair with no comma after it passes.
    if (equals == std::string::npos || comma < equals) break;
    Attribute attribute{trimBlanks(text.substr(at, equals - at)), std::string()};
    std::size_t end = text.find_first_not_of(" \t", equals + 1);
    if (end != std::string::npos && text[end] == '"') {
      const std::size_t close = text.find('"', end + 1);
      // URI="a,b",IV=1 has end 4 and close 8: three characters are taken and the next round starts
      // at 10. An unclosed quote takes the rest.
      attribute.value = text.substr(end + 1, close == std::string::npos ? close : close - end - 1);
      end = close == std::string::npos ? close : text.find(',', close);
    } else {
      end = text.find(',', equals + 1);
      attribute.value = trimBlanks(text.substr(equals + 1, end == std::string::npos
                                                                ? end
                                                                : end - equals - 1));
    }
    attributes.push_back(std::move(attribute));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return attributes;
}

std::string attributeValue(const std::vector<Attribute>& attributes, const char* name) {
  for (const Attribute& attribute : attributes) {
    if (equalsIgnoringCase(attribute.name, name)) return attribute.value;
  }
  // Callers cannot tell a missing attribute from an empty value.
  return std::string();
}
