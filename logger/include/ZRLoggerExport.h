// One export macro for the logger library: the library is built with hidden visibility
// and marks only its interface.
#pragma once

#if defined(_WIN32)
#  if defined(ZRLOGGER_BUILDING)
#    define ZRLOGGER_API __declspec(dllexport)
#  else
#    define ZRLOGGER_API __declspec(dllimport)
#  endif
#else
#  define ZRLOGGER_API __attribute__((visibility("default")))
#endif
