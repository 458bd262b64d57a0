// A transfer that relays the upstream response to its client as it arrives.
#pragma once

#include "upstream/MyCurl.h"

class TransparentProxyCurl : public MyCurl {
 public:
  TransparentProxyCurl(const std::string& url, net::Connection* client);

  void writeData(const char* data, std::size_t length) override;
};
