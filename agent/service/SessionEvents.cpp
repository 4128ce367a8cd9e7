/*
 * Follows terminal-session log-ons and log-offs. CSessionEvents stores a session's user and domain
 * in the session table at log-on; at the log-off of a stored session it removes the entry, logs it
 * and calls the log-off sender. CSessionWatch runs a platform session watcher whose callback posts
 * each change to the service as a session-change control.
 */
#include "agent/service/SessionEvents.h"

#include "agent/intake/SessionTable.h"
#include "agent/service/LogImpl.h"
#include "agent/service/ntservice/NTService.h"
#include "platform/errors.h"
#include "platform/session_watcher.h"
#include "platform/sessions.h"

CSessionEvents::CSessionEvents(const CLogImpl& log, CSessionTable& sessions, const platform::SessionInfo& sessionInfo,
                               LogoffSender sendLogoff)
    : m_Log(log), m_Sessions(sessions), m_SessionInfo(sessionInfo), m_SendLogoff(std::move(sendLogoff)) {}

void CSessionEvents::handleSessionChange(uint32_t eventType, uint32_t sessionId) {
  std::string user;
  std::string domain;
  if (eventType == kWtsSessionLogon) {
    std::string client;
    // A session whose queries failed is stored all the same, with what was learnt.
    (void)QuerySessionInfo(sessionId, user, domain, client);
    m_Sessions.SetSessionUser(sessionId, user, domain);
    m_Log.LogInfo("SessionID:'%d'  %s@%s client address:%s Logged-on", static_cast<int>(sessionId), user.c_str(),
                  domain.c_str(), client.c_str());
  } else if (eventType == kWtsSessionLogoff) {
    // Sessions that logged on before the agent started are unknown: nothing to tell.
    if (m_Sessions.RemoveSessionUser(sessionId, user, domain) != winerr::kSuccess) return;
    m_Log.LogInfo("SessionID:'%d'  %s@%s Logged-off", static_cast<int>(sessionId), user.c_str(), domain.c_str());
    // The sender is only called when one was given, and its return code is dropped.
    if (m_SendLogoff) (void)m_SendLogoff(sessionId, user, domain);
  }
}

uint32_t CSessionEvents::QuerySessionInfo(uint32_t sessionId, std::string& userName, std::string& domainName,
                                          std::string& clientAddress) const {
  // Every query runs even after an earlier one fails, and result keeps the last failing code: if
  // the domain query fails with A and the client query with B, B is returned.
  uint32_t result = winerr::kSuccess;
  uint32_t rc = m_SessionInfo.QueryDomainName(sessionId, &domainName);
  if (rc != winerr::kSuccess) {
    m_Log.LogError("Failed to Get DomainName From SessionID Error:%d", static_cast<int>(rc));
    result = rc;
  }
  rc = m_SessionInfo.QueryUserName(sessionId, &userName);
  if (rc != winerr::kSuccess) {
    m_Log.LogError("Failed to Get UserName From SessionID Error:%d", static_cast<int>(rc));
    result = rc;
  }
  rc = m_SessionInfo.QueryClientAddress(sessionId, &clientAddress);
  if (rc != winerr::kSuccess) {
    m_Log.LogError("Failed to Get ClientAddress From SessionID Error:%d", static_cast<int>(rc));
    result = rc;
  }
  return result;
}

CSessionWatch::CSessionWatch() = default;

CSessionWatch::~CSessionWatch() { Stop(); }

uint32_t CSessionWatch::Start(CNTService& service, const CLogImpl& log) {
  // Any earlier watcher is stopped before it is replaced.
  Stop();
  m_Watcher = platform::CreateSessionWatcher();
  uint32_t rc = m_Watcher->Start(
      [&service](uint32_t eventType, uint32_t sessionId) { service.PostSessionChange(eventType, sessionId); });
  if (rc != winerr::kSuccess) {
    log.LogWarning("Failed to watch terminal sessions Error:%d", static_cast<int>(rc));
    m_Watcher.reset();
  }
  return rc;
}

void CSessionWatch::Stop() {
  // Nothing happens when the watcher was never started, failed to start or was already stopped, so
  // repeated calls and the destructor's call do nothing more.
  if (m_Watcher == nullptr) return;
  m_Watcher->Stop();
  m_Watcher.reset();
}
