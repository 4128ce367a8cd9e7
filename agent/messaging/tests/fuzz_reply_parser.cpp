// Feeds arbitrary datagrams to the reply parser, as received and with the first byte
// forced to each of the clear and encrypted forms.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "agent/messaging/ProtocolParser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  {
    CKestavoProtocolParser parser;
    parser.Parse(data, size, "UTM Resp: ");
  }
  if (size == 0) return 0;
  for (uint8_t first : {uint8_t{0}, uint8_t{1}}) {
    // An exact-size copy, so any read past the end is caught.
    std::vector<uint8_t> copy(data, data + size);
    copy[0] = first;
    CKestavoProtocolParser parser;
    parser.Parse(copy.data(), copy.size(), "UTM Resp: ");
  }
  return 0;
}
