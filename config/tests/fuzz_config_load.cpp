// Any file loads without a fault, and what was loaded saves and loads back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "config/KestavoConfig.h"
#include "platform/testing/FakeHostInfo.h"

namespace {

std::string TempPath(const char* name) {
  static const std::string dir = [] {
    auto path = std::filesystem::temp_directory_path() / ("kestavo_fuzz_config_" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(path);
    return path.string();
  }();
  return dir + "/" + name;
}

bool SameSettings(const CKestavoConfigBase& a, const CKestavoConfigBase& b) {
  return a.m_Port == b.m_Port && a.m_IP == b.m_IP && a.m_BindIP == b.m_BindIP && a.m_SecKey == b.m_SecKey &&
         a.m_Timeout == b.m_Timeout && a.m_Retries == b.m_Retries && a.m_bVerbose == b.m_bVerbose &&
         a.m_MaxLogFileSize == b.m_MaxLogFileSize && a.m_MaxLogUTMFileSize == b.m_MaxLogUTMFileSize;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static platform::FakeHostInfo host;
  host.resolved[host.computerName] = {0x0A000005};
  const std::string in = TempPath("in.xml");
  const std::string out = TempPath("out.xml");
  std::ofstream(in, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data),
                                                              static_cast<std::streamsize>(size));
  KestavoConfigXML loaded(in, SecretStorage{}, host);
  loaded.Load();
  KestavoConfigXML saved(out, SecretStorage{}, host);
  saved.CopyFieldsFrom(loaded);
  saved.Save();
  KestavoConfigXML again(out, SecretStorage{}, host);
  again.Load();
  if (loaded.m_BindIP.empty()) again.m_BindIP.clear();  // an empty bind address is chosen again at load
  if (!SameSettings(loaded, again) || again.m_WireKey != HexPairKey(loaded.m_SecKey)) std::abort();
  return 0;
}
