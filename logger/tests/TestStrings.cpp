// A string library for the LogId tests.
#include <cstdint>

extern "C" __attribute__((visibility("default"))) const char* ZRLoggerStringTable(uint32_t id) {
  switch (id) {
    case 1: return "Template %d of %s";
    case 2: return "";
    default: return nullptr;
  }
}
