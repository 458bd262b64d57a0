// The slots of a hash table with open addressing and linear probing.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

// A Slot is empty when default-constructed, says so with empty(), and gives
// the bits of its hash its home is taken from with bits(). Removal shifts
// the probe run back instead of leaving a tombstone, so none pile up as
// entries come and go. The table grows at three quarters full and shrinks
// below one eighth: a trim after growth does not make the next fill grow it
// again.
template <typename Slot>
class ProbedSlots {
 public:
  static constexpr std::size_t kMinSlots = 16;

  void clear() {
    std::vector<Slot>().swap(slots);
    used = 0;
  }

  // The first slot from the home of bits on that match takes, before an
  // empty one; end() when none.
  template <typename Match>
  std::size_t find(std::uint64_t bits, Match match) const {
    if (slots.empty()) return end();
    for (std::size_t at = home(bits); !slots[at].empty(); at = next(at)) {
      if (match(slots[at])) return at;
    }
    return end();
  }
  std::size_t end() const { return slots.size(); }
  Slot& operator[](std::size_t at) { return slots[at]; }
  const Slot& operator[](std::size_t at) const { return slots[at]; }

  void insert(const Slot& slot) {
    if ((used + 1) * 4 > slots.size() * 3) resize(std::max(kMinSlots, slots.size() * 2));
    place(slot);
    ++used;
  }

  // Later slots of the probe run move back into the hole unless their home
  // lies cyclically after it, up to where they stand.
  void erase(std::size_t hole) {
    for (std::size_t at = next(hole); !slots[at].empty(); at = next(at)) {
      const std::size_t wanted = home(slots[at].bits());
      const bool staysPut = hole <= at ? hole < wanted && wanted <= at
                                       : hole < wanted || wanted <= at;
      if (staysPut) continue;
      slots[hole] = slots[at];
      hole = at;
    }
    slots[hole] = Slot();
    --used;
    if (slots.size() > kMinSlots && used * 8 < slots.size()) resize(slots.size() / 2);
  }

 private:
  std::size_t home(std::uint64_t bits) const { return bits & (slots.size() - 1); }
  std::size_t next(std::size_t at) const { return (at + 1) & (slots.size() - 1); }

  void place(const Slot& slot) {
    std::size_t at = home(slot.bits());
    while (!slots[at].empty()) at = next(at);
    slots[at] = slot;
  }

  void resize(std::size_t capacity) {
    std::vector<Slot> old(capacity);
    old.swap(slots);
    for (const Slot& slot : old) {
      if (!slot.empty()) place(slot);
    }
  }

  std::vector<Slot> slots;  // a power of two in size, or empty
  std::size_t used = 0;
};
