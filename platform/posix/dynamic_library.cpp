/*
 * Owns one dlopen handle. It closes the handle on destruction, before each Load and when another
 * object is moved in. A move leaves the source with no handle.
 */
#include "platform/dynamic_library.h"

#include <dlfcn.h>

#include <utility>

#include "platform/errors.h"

namespace platform {

DynamicLibrary::~DynamicLibrary() { Unload(); }

DynamicLibrary::DynamicLibrary(DynamicLibrary&& other) noexcept
    : m_handle(std::exchange(other.m_handle, nullptr)), m_loadError(std::move(other.m_loadError)) {}

DynamicLibrary& DynamicLibrary::operator=(DynamicLibrary&& other) noexcept {
  if (this != &other) {
    Unload();
    m_handle = std::exchange(other.m_handle, nullptr);
    m_loadError = std::move(other.m_loadError);
  }
  return *this;
}

uint32_t DynamicLibrary::Load(const std::string& path) {
  Unload();
  // RTLD_NOW resolves every symbol at load, so missing symbols fail here, not at first call;
  // RTLD_LOCAL keeps its symbols from resolving other libraries.
  m_handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (m_handle == nullptr) {
    const char* text = dlerror();
    // dlerror's text is copied because a later dl call may overwrite it; any failure is reported
    // as module-not-found.
    m_loadError = text != nullptr ? text : "";
    SetLastError(winerr::kModNotFound);
    return winerr::kModNotFound;
  }
  m_loadError.clear();
  return winerr::kSuccess;
}

void* DynamicLibrary::Symbol(const char* name) const {
  // An unloaded object reports every symbol as not found.
  void* address = m_handle != nullptr ? dlsym(m_handle, name) : nullptr;
  if (address == nullptr) SetLastError(winerr::kProcNotFound);
  return address;
}

void DynamicLibrary::Unload() {
  if (m_handle != nullptr) dlclose(m_handle);
  m_handle = nullptr;
}

}  // namespace platform
