// Any file loads without a fault, and what was loaded saves and loads back unchanged. The
// files stay in memory, so a run costs no disk write.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "config/KestavoConfig.h"
#include "platform/testing/FakeHostInfo.h"
#include "platform/testing/MemoryFileStore.h"

namespace {

bool SameSettings(const CKestavoConfigBase& a, const CKestavoConfigBase& b) {
  return a.m_Port == b.m_Port && a.m_IP == b.m_IP && a.m_BindIP == b.m_BindIP && a.m_SecKey == b.m_SecKey &&
         a.m_Timeout == b.m_Timeout && a.m_Retries == b.m_Retries && a.m_bVerbose == b.m_bVerbose &&
         a.m_MaxLogFileSize == b.m_MaxLogFileSize && a.m_MaxLogUTMFileSize == b.m_MaxLogUTMFileSize;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static platform::FakeHostInfo host;
  host.resolved[host.computerName] = {0x0A000005};
  platform::MemoryFileStore files;
  files.files["in.xml"].assign(reinterpret_cast<const char*>(data), size);
  KestavoConfigXML loaded("in.xml", SecretStorage{}, host, files);
  loaded.Load();
  KestavoConfigXML saved("out.xml", SecretStorage{}, host, files);
  saved.CopyFieldsFrom(loaded);
  saved.Save();
  KestavoConfigXML again("out.xml", SecretStorage{}, host, files);
  again.Load();
  if (loaded.m_BindIP.empty()) again.m_BindIP.clear();  // an empty bind address is chosen again at load
  if (!SameSettings(loaded, again) || again.m_WireKey != HexPairKey(loaded.m_SecKey)) std::abort();
  return 0;
}
