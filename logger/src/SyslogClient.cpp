#include "logger/src/SyslogClient.h"

#include <cstdio>

#include "logger/src/DebugOutput.h"
#include "logger/src/LineFormat.h"
#include "logger/src/MessageTable.h"
#include "platform/errors.h"
#include "platform/host.h"
#include "platform/netinfo.h"

namespace zrlogger {
namespace {
constexpr uint32_t kFacilityUser = 8;
constexpr uint16_t kDefaultSyslogPort = 514;
constexpr size_t kDatagramBuffer = 1024;  // 1023 bytes and a terminator
}  // namespace

std::string SyslogDatagram(uint32_t level, std::string_view message) {
  char buffer[kDatagramBuffer];
  int n = snprintf(buffer, sizeof(buffer), "<%3d>%.*s", static_cast<int>(level | kFacilityUser),
                   static_cast<int>(message.size()), message.data());
  if (n < 0) return {};
  // A longer datagram is cut to the buffer rather than overrunning it.
  if (static_cast<size_t>(n) >= sizeof(buffer)) return std::string(buffer, Utf8CutLength(buffer, sizeof(buffer) - 1));
  return std::string(buffer, static_cast<size_t>(n));
}

uint32_t ClassfulMask(uint32_t address) {
  uint32_t first = address >> 24;
  if (first <= 127) return 0xFF000000u;
  if (first <= 191) return 0xFFFF0000u;
  if (first <= 223) return 0xFFFFFF00u;
  return 0xFFFFFFFFu;
}

CSyslogClient::CSyslogClient() : m_errorText(MessageText(102)) {}

uint32_t CSyslogClient::SetSocketError(std::string text, uint32_t code) {
  m_errorText = std::move(text);
  return code;
}

uint32_t CSyslogClient::Start() {
  platform::LockGuard lock(m_lock);
  // Sockets need no start-up here. The local address is looked up when the target is
  // first used, not here: every program that loads the library starts a logger, and a
  // host whose own name does not resolve (usual in containers) would otherwise get a note
  // on standard error from every command, even from its usage text.
  m_port = platform::ServicePort("syslog", "udp", kDefaultSyslogPort);
  uint32_t mask = 0;
  uint32_t code = platform::FirstAdapterNetmask(&mask);
  if (code == winerr::kSuccess) {
    m_subnetMask = mask;
    m_maskFromAdapters = true;
  } else {
    m_errorText = FormatMessageText(115, SystemErrorSuffix(code).c_str());
  }
  return winerr::kSuccess;
}

void CSyslogClient::FindLocalAddress() {
  if (m_localAddressLooked) return;
  m_localAddressLooked = true;
  // The local address only decides whether a server is probed in the neighbour table: a
  // host whose own name does not resolve still logs, with the failure noted once.
  auto hostInfo = platform::MakeSystemHostInfo();
  std::string host;
  if (hostInfo->GetHostName(&host) == winerr::kSuccess) {
    uint32_t code = platform::ResolveFirstIPv4(*hostInfo, host, &m_localAddress);
    if (code != winerr::kSuccess) {
      m_localAddress = 0;
      m_errorText = FormatMessageText(113, SystemErrorSuffix(code).c_str());
      SelfNote(m_errorText);
    }
  }
  if (!m_maskFromAdapters) m_subnetMask = ClassfulMask(m_localAddress);
}

void CSyslogClient::SetServer(const std::string& server, uint16_t port) {
  platform::LockGuard lock(m_lock);
  // Keeping an address resolved for another server would send to the wrong host.
  if (server != m_server) m_serverAddress = 0;
  m_server = server;
  m_port = port;
}

bool CSyslogClient::ClearServer(const std::string& server) {
  platform::LockGuard lock(m_lock);
  if (server != m_server) return false;
  m_server.clear();
  m_serverAddress = 0;
  return true;
}

std::string CSyslogClient::ErrorText() const {
  platform::LockGuard lock(m_lock);
  return m_errorText;
}

uint32_t CSyslogClient::Send(uint32_t level, std::string_view message) {
  platform::LockGuard lock(m_lock);
  if (m_server.empty()) return SetSocketError(MessageText(116), winerr::kInvalidParameter);
  m_socket.Close();
  if (m_serverAddress == 0) {
    uint32_t code = platform::ParseIPv4(m_server, &m_serverAddress)
                        ? winerr::kSuccess
                        : platform::ResolveFirstIPv4(*platform::MakeSystemHostInfo(), m_server, &m_serverAddress);
    if (code != winerr::kSuccess) {
      m_serverAddress = 0;
      return SetSocketError(FormatMessageText(121, m_server.c_str()), code);
    }
  }
  FindLocalAddress();
  const bool broadcast = (m_serverAddress | m_subnetMask) == 0xFFFFFFFFu;
  const bool local_subnet = ((m_localAddress ^ m_serverAddress) & m_subnetMask) == 0;
  if (local_subnet && !broadcast && platform::NeighbourReachable(m_serverAddress) != winerr::kSuccess) {
    // The probe sets no socket error: note it and send anyway.
    m_errorText = MessageText(122);
  }
  uint32_t code = m_socket.Create(platform::UdpSocket::Family::IPv4);
  if (code != winerr::kSuccess) return SetSocketError(FormatMessageText(120, SystemErrorSuffix(code).c_str()), code);
  if (broadcast) (void)m_socket.SetBroadcast(true);

  std::string datagram = SyslogDatagram(level, message);
  code = m_socket.SendTo(datagram.data(), datagram.size(), m_serverAddress, m_port);
  if (code == winerr::kSuccess || code == winerr::kWsaMsgSize) return winerr::kSuccess;
  m_socket.Close();
  return SetSocketError(FormatMessageText(118, SystemErrorSuffix(code).c_str()), code);
}

}  // namespace zrlogger
