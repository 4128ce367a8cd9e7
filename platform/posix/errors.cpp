/*
 * Translates POSIX errno values and getaddrinfo results into Win32-style error codes, keeps a
 * per-thread last-error slot, and turns some of those codes back into message text. File and
 * general failures go through one table, socket failures through a second table with its own
 * fallback, and resolver results through a switch that hands system errors to the socket table.
 * SetLastErrorFromErrno and the resolver's EAI_SYSTEM case both read errno, so they must run
 * before anything else can overwrite it.
 */
#include "platform/errors.h"

#include <netdb.h>

#include <cerrno>
#include <cstring>

namespace platform {
namespace {
// Each thread has its own slot, so a code set on one thread is never seen by GetLastError on
// another; it starts at 0.
thread_local uint32_t t_last_error = 0;

struct Mapping {
  int err;
  uint32_t code;
};

// Errnos missing from this table fall back to kGenFailure in ErrnoToWin32. Several errnos share
// one code: EACCES, EPERM and EROFS all become kAccessDenied.
constexpr Mapping kFileMap[] = {
    {ENOENT, winerr::kFileNotFound},      {ENOTDIR, winerr::kPathNotFound},
    {EACCES, winerr::kAccessDenied},      {EPERM, winerr::kAccessDenied},
    {EROFS, winerr::kAccessDenied},       {EBADF, winerr::kInvalidHandle},
    {ENOMEM, winerr::kNotEnoughMemory},   {EINVAL, winerr::kInvalidParameter},
    {EEXIST, winerr::kAlreadyExists},     {EAGAIN, winerr::kSharingViolation},
    {EBUSY, winerr::kBusy},               {EPIPE, winerr::kBrokenPipe},
    {ENOSPC, 112 /* ERROR_DISK_FULL */},  {ENAMETOOLONG, 206 /* ERROR_FILENAME_EXCED_RANGE */},
    {ETIMEDOUT, winerr::kWaitTimeout},    {ECANCELED, winerr::kOperationAborted},
    {ENOSYS, winerr::kNotSupported},      {EOPNOTSUPP, winerr::kNotSupported},
    {ECONNREFUSED, winerr::kFileNotFound}, {ENXIO, winerr::kFileNotFound},
    {EIO, 1117 /* ERROR_IO_DEVICE */},    {EMFILE, 4 /* ERROR_TOO_MANY_OPEN_FILES */},
    {ENFILE, 4},                          {EFBIG, 223 /* ERROR_FILE_TOO_LARGE */},
};

// ENOMEM shares kWsaNoBufferSpace with ENOBUFS, and EACCES and EPERM both become kWsaAccess.
constexpr Mapping kSocketMap[] = {
    {EINTR, winerr::kWsaInterrupted},           {EBADF, winerr::kWsaBadFileHandle},
    {EACCES, winerr::kWsaAccess},               {EPERM, winerr::kWsaAccess},
    {EFAULT, winerr::kWsaFault},                {EINVAL, winerr::kWsaInvalidArgument},
    {EAGAIN, winerr::kWsaTimedOut},             {ENOTSOCK, winerr::kWsaNotSocket},
    {EMSGSIZE, winerr::kWsaMsgSize},            {EAFNOSUPPORT, winerr::kWsaAddressFamilyNotSupported},
    {EADDRINUSE, winerr::kWsaAddressInUse},     {EADDRNOTAVAIL, winerr::kWsaAddressNotAvailable},
    {ENETDOWN, winerr::kWsaNetworkDown},        {ENETUNREACH, winerr::kWsaNetworkUnreachable},
    {ENOBUFS, winerr::kWsaNoBufferSpace},       {ETIMEDOUT, winerr::kWsaTimedOut},
    {ECONNREFUSED, winerr::kWsaConnectionRefused}, {EHOSTUNREACH, winerr::kWsaHostUnreachable},
    {ENOMEM, winerr::kWsaNoBufferSpace},
};

template <size_t N>
uint32_t Lookup(const Mapping (&map)[N], int err, uint32_t fallback) {
  for (const Mapping& m : map) {
    if (m.err == err) return m.code;
  }
  return fallback;
}
}  // namespace

uint32_t ErrnoToWin32(int err) {
  // Zero is checked before the table, so success never falls through to kGenFailure.
  if (err == 0) return winerr::kSuccess;
  return Lookup(kFileMap, err, winerr::kGenFailure);
}

uint32_t SocketErrnoToWin32(int err) {
  // Errnos missing from the socket table are not collapsed into one code: errno n becomes 10000 +
  // n, so the original value can be recovered.
  if (err == 0) return winerr::kSuccess;
  // A receive time-out on a socket with SO_RCVTIMEO reports EAGAIN/EWOULDBLOCK.
  return Lookup(kSocketMap, err, 10000u + static_cast<uint32_t>(err));
}

uint32_t ResolverErrorToWin32(int gai_error) {
  switch (gai_error) {
    case 0: return winerr::kSuccess;
    case EAI_NONAME: return winerr::kWsaHostNotFound;
#ifdef EAI_NODATA
    // The guard exists because EAI_NODATA is not defined on every system.
    case EAI_NODATA: return winerr::kWsaNoData;
#endif
    case EAI_AGAIN: return winerr::kWsaTryAgain;
    case EAI_FAIL: return winerr::kWsaNoRecovery;
    case EAI_FAMILY: return winerr::kWsaAddressFamilyNotSupported;
    case EAI_MEMORY: return winerr::kNotEnoughMemory;
    // EAI_SYSTEM puts the detail in errno, so this function must be called before errno changes.
    case EAI_SYSTEM: return SocketErrnoToWin32(errno);
    // Any other resolver code, including ones unknown here, is reported as unrecoverable.
    default: return winerr::kWsaNoRecovery;
  }
}

uint32_t GetLastError() { return t_last_error; }
void SetLastError(uint32_t code) { t_last_error = code; }

// The mapped code is both stored and returned, so a caller can end with `return
// SetLastErrorFromErrno();`.
uint32_t SetLastErrorFromErrno() {
  t_last_error = ErrnoToWin32(errno);
  return t_last_error;
}

std::string SystemErrorText(uint32_t code) {
  struct Text {
    uint32_t code;
    const char* text;
  };
  static constexpr Text kTexts[] = {
      {winerr::kSuccess, "The operation completed successfully."},
      {winerr::kFileNotFound, "The system cannot find the file specified."},
      {winerr::kPathNotFound, "The system cannot find the path specified."},
      {winerr::kAccessDenied, "Access is denied."},
      {winerr::kInvalidHandle, "The handle is invalid."},
      {winerr::kNotEnoughMemory, "Not enough memory resources are available to process this command."},
      {winerr::kInvalidData, "The data is invalid."},
      {winerr::kNotReady, "The device is not ready."},
      {winerr::kGenFailure, "A device attached to the system is not functioning."},
      {winerr::kSharingViolation, "The process cannot access the file because it is being used by another process."},
      {winerr::kAlreadyAssigned, "The local device name is already in use."},
      {winerr::kInvalidParameter, "The parameter is incorrect."},
      {winerr::kAlreadyExists, "Cannot create a file when that file already exists."},
      {winerr::kWaitTimeout, "The wait operation timed out."},
      {winerr::kNotFound, "Element not found."},
      {winerr::kServiceDoesNotExist, "The specified service does not exist as an installed service."},
      {winerr::kServiceCannotAcceptCtrl, "The service cannot accept control messages at this time."},
      {winerr::kServiceNotActive, "The service has not been started."},
      {winerr::kServiceExists, "The specified service already exists."},
      {winerr::kLogFull, "The log is full."},
      {winerr::kWsaTimedOut, "A connection attempt failed because the connected party did not properly respond after a period of time."},
      {winerr::kWsaMsgSize, "A message sent on a datagram socket was larger than the internal message buffer or some other network limit."},
      {winerr::kWsaAddressInUse, "Only one usage of each socket address (protocol/network address/port) is normally permitted."},
      {winerr::kWsaAddressNotAvailable, "The requested address is not valid in its context."},
      {winerr::kWsaHostUnreachable, "A socket operation was attempted to an unreachable host."},
      {winerr::kWsaHostNotFound, "No such host is known."},
  };
  for (const Text& t : kTexts) {
    if (t.code == code) return t.text;
  }
  // Codes missing from the list yield an empty string rather than a generic message, so callers
  // can tell that no text exists.
  return {};
}

}  // namespace platform
