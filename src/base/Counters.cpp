#include "base/Counters.h"

Counters& counters() {
  static Counters figures;
  return figures;
}
