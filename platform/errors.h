// Windows error codes as the system's interfaces report them, and the one place
// where Linux errno values are translated into them.
#pragma once

#include <cstdint>
#include <string>

namespace winerr {
constexpr uint32_t kSuccess = 0;
constexpr uint32_t kFileNotFound = 2;
constexpr uint32_t kPathNotFound = 3;
constexpr uint32_t kAccessDenied = 5;
constexpr uint32_t kInvalidHandle = 6;
constexpr uint32_t kNotEnoughMemory = 8;
constexpr uint32_t kInvalidData = 13;
constexpr uint32_t kNotReady = 21;
constexpr uint32_t kGenFailure = 31;
constexpr uint32_t kSharingViolation = 32;
constexpr uint32_t kHandleEof = 38;
constexpr uint32_t kNotSupported = 50;
constexpr uint32_t kAlreadyAssigned = 85;
constexpr uint32_t kInvalidParameter = 87;
constexpr uint32_t kBrokenPipe = 109;
constexpr uint32_t kInsufficientBuffer = 122;
constexpr uint32_t kModNotFound = 126;
constexpr uint32_t kProcNotFound = 127;
constexpr uint32_t kBusy = 170;
constexpr uint32_t kAlreadyExists = 183;
constexpr uint32_t kMoreData = 234;
constexpr uint32_t kWaitTimeout = 258;
constexpr uint32_t kOperationAborted = 995;
constexpr uint32_t kIoPending = 997;
constexpr uint32_t kServiceRequestTimeout = 1053;
constexpr uint32_t kServiceDoesNotExist = 1060;
constexpr uint32_t kServiceCannotAcceptCtrl = 1061;
constexpr uint32_t kServiceNotActive = 1062;
constexpr uint32_t kFailedServiceControllerConnect = 1063;
constexpr uint32_t kServiceAlreadyRunning = 1056;
constexpr uint32_t kServiceExists = 1073;
constexpr uint32_t kNoneMapped = 1332;
constexpr uint32_t kInvalidSid = 1337;
constexpr uint32_t kNotFound = 1168;
constexpr uint32_t kResourceNameNotFound = 1814;
constexpr uint32_t kLogFull = 6628;
constexpr uint32_t kWsaInterrupted = 10004;
constexpr uint32_t kWsaBadFileHandle = 10009;
constexpr uint32_t kWsaAccess = 10013;
constexpr uint32_t kWsaFault = 10014;
constexpr uint32_t kWsaInvalidArgument = 10022;
constexpr uint32_t kWsaWouldBlock = 10035;
constexpr uint32_t kWsaNotSocket = 10038;
constexpr uint32_t kWsaMsgSize = 10040;
constexpr uint32_t kWsaAddressFamilyNotSupported = 10047;
constexpr uint32_t kWsaAddressInUse = 10048;
constexpr uint32_t kWsaAddressNotAvailable = 10049;
constexpr uint32_t kWsaNetworkDown = 10050;
constexpr uint32_t kWsaNetworkUnreachable = 10051;
constexpr uint32_t kWsaNoBufferSpace = 10055;
constexpr uint32_t kWsaTimedOut = 10060;
constexpr uint32_t kWsaConnectionRefused = 10061;
constexpr uint32_t kWsaHostUnreachable = 10065;
constexpr uint32_t kWsaHostNotFound = 11001;
constexpr uint32_t kWsaTryAgain = 11002;
constexpr uint32_t kWsaNoRecovery = 11003;
constexpr uint32_t kWsaNoData = 11004;
}  // namespace winerr

namespace platform {

// Nearest Windows code for a file or system errno value (ENOENT 2, EACCES 5, ...).
[[nodiscard]] uint32_t ErrnoToWin32(int err);
// Nearest Windows Sockets code for an errno value from a socket call (ETIMEDOUT 10060, ...).
[[nodiscard]] uint32_t SocketErrnoToWin32(int err);
// Windows Sockets code for a getaddrinfo() result.
[[nodiscard]] uint32_t ResolverErrorToWin32(int gai_error);

// The calling thread's last error, as GetLastError() keeps it: the seams set it when
// an operation fails so that callers can log "Error:%d" with it.
[[nodiscard]] uint32_t GetLastError();
void SetLastError(uint32_t code);
// Sets the last error from the current errno and returns it.
uint32_t SetLastErrorFromErrno();

// The system's text for a Windows code, without a trailing newline; empty when none.
[[nodiscard]] std::string SystemErrorText(uint32_t code);

}  // namespace platform
