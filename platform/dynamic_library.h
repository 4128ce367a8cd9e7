// A shared object loaded at run time (LoadLibrary / GetProcAddress).
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// Owns one loaded module; move-only, unloads it on destruction.
class DynamicLibrary {
 public:
  DynamicLibrary() = default;
  ~DynamicLibrary();
  DynamicLibrary(const DynamicLibrary&) = delete;
  DynamicLibrary& operator=(const DynamicLibrary&) = delete;
  DynamicLibrary(DynamicLibrary&& other) noexcept;
  DynamicLibrary& operator=(DynamicLibrary&& other) noexcept;

  // Loads the module at `path` (unloading any held before). 0, or 126 when it cannot
  // be loaded (last error set).
  [[nodiscard]] uint32_t Load(const std::string& path);
  // Address of an exported symbol; null (last error 127) when the module lacks it.
  [[nodiscard]] void* Symbol(const char* name) const;
  [[nodiscard]] bool IsLoaded() const { return m_handle != nullptr; }
  // The loader's text for the last failure of Load (diagnostics only).
  [[nodiscard]] const std::string& LoadErrorText() const { return m_loadError; }
  void Unload();

 private:
  void* m_handle = nullptr;
  std::string m_loadError;
};

}  // namespace platform
