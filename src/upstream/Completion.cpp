// PLACEHOLDER until transfer completion lands.
#include "app/ProxyCore.h"

void ProxyCore::processTransfers() {
  int running = 0;
  curl_multi_perform(curlMulti.multi, &running);
}
