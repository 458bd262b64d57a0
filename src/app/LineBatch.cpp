#include "app/LineBatch.h"

void LineBatch::flush() {
  if (gathered.empty()) return;
  // A target that takes less (a full disk) loses the rest, as a direct
  // write would.
  target->sputn(gathered.data(), static_cast<std::streamsize>(gathered.size()));
  target->pubsync();
  gathered.clear();
}

LineBatch::int_type LineBatch::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  gathered.push_back(traits_type::to_char_type(c));
  if (gathered.size() > kMaxGathered) flush();
  return c;
}

std::streamsize LineBatch::xsputn(const char* data, std::streamsize count) {
  gathered.append(data, static_cast<std::size_t>(count));
  if (gathered.size() > kMaxGathered) flush();
  return count;
}
