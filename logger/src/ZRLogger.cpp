// The exported interface: the class CZRLogger and the ZRLog_* handle functions, both
// thin layers over CLoggerCore.
#include "logger/include/ZRLogger.h"

#include "logger/src/LoggerCore.h"
#include "platform/errors.h"

namespace {

// The handle is the CLoggerCore pointer that ZRLog_Init stored, so the cast only turns it back; it
// checks nothing.
CLoggerCore* Core(void* handle) { return static_cast<CLoggerCore*>(handle); }

// A null core answers 87 (kInvalidParameter). This lets ZRLog_Log and ZRLog_LogId pass an
// unchecked handle straight through. The caller owns the va_list: it runs va_start and va_end
// around this call.
uint32_t LogWith(CLoggerCore* core, uint32_t level, const char* format, va_list args) {
  if (core == nullptr) return winerr::kInvalidParameter;
  return core->Log(level, format, args);
}

// Same null rule as LogWith, for messages picked by id instead of by format string.
uint32_t LogIdWith(CLoggerCore* core, uint32_t level, uint32_t message_id, va_list args) {
  if (core == nullptr) return winerr::kInvalidParameter;
  return core->LogId(level, message_id, args);
}

}  // namespace

// ---- class ----

CZRLogger::CZRLogger() : m_pCore(nullptr) {}
// The destructor does not delete the core, because every copy holds the same pointer; only Cleanup
// frees it.
CZRLogger::~CZRLogger() = default;  // Cleanup is the caller's: copies may share the state
// A copy shares the pointer and adds no ownership. Cleanup through one object resets only that
// object's pointer.
CZRLogger::CZRLogger(const CZRLogger& other) : m_pCore(other.m_pCore) {}

CZRLogger& CZRLogger::operator=(const CZRLogger& other) {
  m_pCore = other.m_pCore;
  return *this;
}

// m_pCore changes only when Create succeeds, so a failed Init leaves the object as it was.
uint32_t CZRLogger::Init() {
  CLoggerCore* core = nullptr;
  uint32_t code = CLoggerCore::Create(&core);
  if (code == winerr::kSuccess) m_pCore = core;
  return code;
}

// The pointer is nulled after delete, so every later call on this object, Cleanup included,
// answers 87.
uint32_t CZRLogger::Cleanup() {
  if (m_pCore == nullptr) return winerr::kInvalidParameter;
  delete m_pCore;
  m_pCore = nullptr;
  return winerr::kSuccess;
}

uint32_t CZRLogger::Log(uint32_t level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  uint32_t code = LogWith(m_pCore, level, format, args);
  va_end(args);
  return code;
}

uint32_t CZRLogger::LogId(uint32_t level, uint32_t messageId, ...) {
  va_list args;
  va_start(args, messageId);
  uint32_t code = LogIdWith(m_pCore, level, messageId, args);
  va_end(args);
  return code;
}

// The macro expands to two statements, so it can only form a whole function body. A null core
// answers 87; otherwise the call's result is returned unchanged.
#define ZRLOGGER_FORWARD(call) \
  if (m_pCore == nullptr) return winerr::kInvalidParameter; \
  return m_pCore->call

uint32_t CZRLogger::AddDebugger() { ZRLOGGER_FORWARD(AddDebugger()); }
uint32_t CZRLogger::RemoveDebugger() { ZRLOGGER_FORWARD(RemoveDebugger()); }
uint32_t CZRLogger::AddFile(const char* path, uint32_t sizeLimit, uint32_t flags) {
  ZRLOGGER_FORWARD(AddFile(path, sizeLimit, flags));
}
uint32_t CZRLogger::RemoveFile(const char* path) { ZRLOGGER_FORWARD(RemoveFile(path)); }
uint32_t CZRLogger::AddEventViewer(const char* fileName, const char* folder, uint32_t sizeLimit, uint32_t flags) {
  ZRLOGGER_FORWARD(AddEventViewer(fileName, folder, sizeLimit, flags));
}
uint32_t CZRLogger::RemoveEventViewer(const char* path) { ZRLOGGER_FORWARD(RemoveEventViewer(path)); }
uint32_t CZRLogger::AddSyslogServer(const char* server, uint32_t port) {
  ZRLOGGER_FORWARD(AddSyslogServer(server, port));
}
uint32_t CZRLogger::RemoveSyslogServer(const char* server, uint32_t port) {
  ZRLOGGER_FORWARD(RemoveSyslogServer(server, port));
}

#undef ZRLOGGER_FORWARD

// Without a core this returns null rather than text, and the tests check for exactly that.
const char* CZRLogger::GetErrorStr() { return m_pCore != nullptr ? m_pCore->ErrorText() : nullptr; }

// ---- handle functions ----

#define ZRLOGGER_FORWARD(handle, call) \
  if ((handle) == nullptr) return winerr::kInvalidParameter; \
  return Core(handle)->call

// *handle is written only on success, so on failure the caller's variable keeps its old value.
uint32_t ZRLog_Init(void** handle) {
  if (handle == nullptr) return winerr::kInvalidParameter;
  CLoggerCore* core = nullptr;
  uint32_t code = CLoggerCore::Create(&core);
  if (code == winerr::kSuccess) *handle = core;
  return code;
}

// Only the core is freed. The caller's handle still holds the same value and must not be passed
// again.
uint32_t ZRLog_Cleanup(void* handle) {
  if (handle == nullptr) return winerr::kInvalidParameter;
  delete Core(handle);
  return winerr::kSuccess;
}

uint32_t ZRLog_SetStringDLL(void* handle, const char* libraryPath) { ZRLOGGER_FORWARD(handle, SetStringDLL(libraryPath)); }

uint32_t ZRLog_Log(void* handle, uint32_t level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  uint32_t code = LogWith(Core(handle), level, format, args);
  va_end(args);
  return code;
}

// The list is copied with va_copy, so the caller's va_list stays where it was and can be used
// again after this call. A null handle or list answers 87.
uint32_t ZRLog_LogArgList(void* handle, uint32_t level, const char* format, va_list* args) {
  if (handle == nullptr || args == nullptr) return winerr::kInvalidParameter;
  va_list copy;
  va_copy(copy, *args);
  uint32_t code = LogWith(Core(handle), level, format, copy);
  va_end(copy);
  return code;
}

uint32_t ZRLog_LogId(void* handle, uint32_t level, uint32_t messageId, ...) {
  va_list args;
  va_start(args, messageId);
  uint32_t code = LogIdWith(Core(handle), level, messageId, args);
  va_end(args);
  return code;
}

// Same copying rule as ZRLog_LogArgList, for messages picked by id.
uint32_t ZRLog_LogIdArgList(void* handle, uint32_t level, uint32_t messageId, va_list* args) {
  if (handle == nullptr || args == nullptr) return winerr::kInvalidParameter;
  va_list copy;
  va_copy(copy, *args);
  uint32_t code = LogIdWith(Core(handle), level, messageId, copy);
  va_end(copy);
  return code;
}

uint32_t ZRLog_AddDebugger(void* handle) { ZRLOGGER_FORWARD(handle, AddDebugger()); }
uint32_t ZRLog_RemoveDebugger(void* handle) { ZRLOGGER_FORWARD(handle, RemoveDebugger()); }
uint32_t ZRLog_AddStdout(void* handle) { ZRLOGGER_FORWARD(handle, AddStdout()); }
uint32_t ZRLog_RemoveStdout(void* handle) { ZRLOGGER_FORWARD(handle, RemoveStdout()); }
uint32_t ZRLog_AddFile(void* handle, const char* path, uint32_t sizeLimit, uint32_t flags) {
  ZRLOGGER_FORWARD(handle, AddFile(path, sizeLimit, flags));
}
uint32_t ZRLog_RemoveFile(void* handle, const char* path) { ZRLOGGER_FORWARD(handle, RemoveFile(path)); }
uint32_t ZRLog_AddEventViewer(void* handle, const char* fileName, const char* folder, uint32_t sizeLimit,
                              uint32_t flags) {
  ZRLOGGER_FORWARD(handle, AddEventViewer(fileName, folder, sizeLimit, flags));
}
uint32_t ZRLog_RemoveEventViewer(void* handle, const char* path) { ZRLOGGER_FORWARD(handle, RemoveEventViewer(path)); }
uint32_t ZRLog_AddSyslogServer(void* handle, const char* server, uint32_t port) {
  ZRLOGGER_FORWARD(handle, AddSyslogServer(server, port));
}
uint32_t ZRLog_RemoveSyslogServer(void* handle, const char* server, uint32_t port) {
  ZRLOGGER_FORWARD(handle, RemoveSyslogServer(server, port));
}

#undef ZRLOGGER_FORWARD

// A null handle gives null, not an error text.
const char* ZRLog_GetErrorStr(void* handle) { return handle != nullptr ? Core(handle)->ErrorText() : nullptr; }
