// The ZRLogger library: one logger writes each message to every target switched on for
// it (debugger output, a rolling log file, the event log or an event file, a syslog
// server over UDP, standard output). Text is UTF-8; every operation returns a Windows
// error code, 0 meaning success.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "ZRLoggerExport.h"

// Target bits.
#define LOGGER_OUTPUT_DEBUGGER 0x01u
#define LOGGER_OUTPUT_FILE 0x02u
#define LOGGER_OUTPUT_EVENTVIEWER 0x04u
#define LOGGER_OUTPUT_SYSLOG 0x08u
#define LOGGER_OUTPUT_STDOUT 0x10u

// File and event-file flags.
#define LOGGER_OUTPUT_FILE_FLAG_OVERWRITE 0x01u
#define LOGGER_OUTPUT_FILE_FLAG_APPEND 0x02u
#define LOGGER_OUTPUT_FILE_FLAG_STOPWHENFULL 0x04u
#define LOGGER_OUTPUT_FILE_FLAG_EXCLUSIVE 0x10u

// Levels are the syslog severities.
#define LOGGER_LEVEL_EMERGENCY 0u
#define LOGGER_LEVEL_ALERT 1u
#define LOGGER_LEVEL_CRITICAL 2u
#define LOGGER_LEVEL_ERROR 3u
#define LOGGER_LEVEL_WARNING 4u
#define LOGGER_LEVEL_NOTICE 5u
#define LOGGER_LEVEL_INFORMATIONAL 6u
#define LOGGER_LEVEL_DEBUG 7u

// A string library given to ZRLog_SetStringDLL exports this lookup, returning the
// message template of an id (UTF-8, a printf format) or null when it has none:
//   extern "C" const char* ZRLoggerStringTable(uint32_t id);
#define ZRLOGGER_STRING_TABLE_SYMBOL "ZRLoggerStringTable"
typedef const char* (*ZRLoggerStringTableFn)(uint32_t id);

class CLoggerCore;

// Holds a pointer to the logger state; null until Init succeeds. The destructor does
// not clean up: Cleanup must be called. Assignment shares the state.
class ZRLOGGER_API CZRLogger {
 public:
  CZRLogger();
  ~CZRLogger();
  CZRLogger(const CZRLogger& other);
  CZRLogger& operator=(const CZRLogger& other);

  uint32_t Init();
  uint32_t Cleanup();
  uint32_t Log(uint32_t level, const char* format, ...) __attribute__((format(printf, 3, 4)));
  uint32_t LogId(uint32_t level, uint32_t messageId, ...);
  uint32_t AddDebugger();
  uint32_t RemoveDebugger();
  uint32_t AddFile(const char* path, uint32_t sizeLimit, uint32_t flags);
  uint32_t RemoveFile(const char* path);
  uint32_t AddEventViewer(const char* fileName, const char* folder, uint32_t sizeLimit, uint32_t flags);
  uint32_t RemoveEventViewer(const char* path);
  uint32_t AddSyslogServer(const char* server, uint32_t port);
  uint32_t RemoveSyslogServer(const char* server, uint32_t port);
  const char* GetErrorStr();

 private:
  CLoggerCore* m_pCore;
};

// The same service through an untyped handle (the CLoggerCore pointer).
ZRLOGGER_API uint32_t ZRLog_Init(void** handle);
ZRLOGGER_API uint32_t ZRLog_Cleanup(void* handle);
ZRLOGGER_API uint32_t ZRLog_SetStringDLL(void* handle, const char* libraryPath);
ZRLOGGER_API uint32_t ZRLog_Log(void* handle, uint32_t level, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
ZRLOGGER_API uint32_t ZRLog_LogArgList(void* handle, uint32_t level, const char* format, va_list* args);
ZRLOGGER_API uint32_t ZRLog_LogId(void* handle, uint32_t level, uint32_t messageId, ...);
ZRLOGGER_API uint32_t ZRLog_LogIdArgList(void* handle, uint32_t level, uint32_t messageId, va_list* args);
ZRLOGGER_API uint32_t ZRLog_AddDebugger(void* handle);
ZRLOGGER_API uint32_t ZRLog_RemoveDebugger(void* handle);
ZRLOGGER_API uint32_t ZRLog_AddStdout(void* handle);
ZRLOGGER_API uint32_t ZRLog_RemoveStdout(void* handle);
ZRLOGGER_API uint32_t ZRLog_AddFile(void* handle, const char* path, uint32_t sizeLimit, uint32_t flags);
ZRLOGGER_API uint32_t ZRLog_RemoveFile(void* handle, const char* path);
ZRLOGGER_API uint32_t ZRLog_AddEventViewer(void* handle, const char* fileName, const char* folder,
                                           uint32_t sizeLimit, uint32_t flags);
ZRLOGGER_API uint32_t ZRLog_RemoveEventViewer(void* handle, const char* path);
ZRLOGGER_API uint32_t ZRLog_AddSyslogServer(void* handle, const char* server, uint32_t port);
ZRLOGGER_API uint32_t ZRLog_RemoveSyslogServer(void* handle, const char* server, uint32_t port);
ZRLOGGER_API const char* ZRLog_GetErrorStr(void* handle);
