// The agent core object: the driver channel, the address table, the connection manager,
// the session table and the send-data pool. The service body drives it from one thread
// (the run loop); session changes arrive on the control thread.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "agent/intake/AddressTable.h"
#include "agent/intake/SendDataPool.h"
#include "agent/core/SessionTable.h"
#include "agent/intake/SnoopRecord.h"
#include "agent/messaging/ConnectionCacheMgr.h"
#include "agent/core/LogImpl.h"
#include "agent/core/RepeatSummary.h"
#include "platform/driver_channel.h"
#include "platform/thread_annotations.h"

namespace platform {
class AccountLookup;
class Clock;
class HostInfo;
class Registry;
class SessionInfo;
class Waitable;
}  // namespace platform

// The system's facilities the agent works with, made once by the process entry. Every
// object outlives the agent.
struct AgentServices {
  const platform::AccountLookup& accounts;
  const platform::SessionInfo& sessionInfo;
  platform::HostInfo& host;
  const platform::Clock& clock;
  platform::Registry& registry;
  platform::DriverChannel& driver;
};

// A lost driver channel is opened again after these waits, doubling from the first. The
// wait goes back to the first only once the channel has delivered a completion, so a
// driver that accepts and drops is not reconnected every second.
constexpr uint32_t kDriverRetryFirstMs = 1000;
constexpr uint32_t kDriverRetryMaxMs = 30000;
// Records the send queue and the pool keep free for other threads' records while the
// driver's wait (at most a tenth of each one's capacity), and how often a held read looks
// for room.
constexpr uint32_t kRecordHeadroom = 1000;
constexpr uint32_t kHeldReadRecheckMs = 5;
[[nodiscard]] uint32_t NextDriverRetryDelay(uint32_t delay_ms);

class Snooper : public CLogImpl, public ISendDataOwner, private IConnectionEventTarget {
 public:
  explicit Snooper(const AgentServices& services);
  ~Snooper() override;
  Snooper(const Snooper&) = delete;
  Snooper& operator=(const Snooper&) = delete;

  // Stores the logger and passes it to the address table, the connection manager and
  // the pool (null detaches them all).
  void SetLogger(CZRLogger* logger) override;
  // Starts the connection manager (sockets, threads, the reset request). 0 or the error.
  uint32_t Initialize();

  // --- Driver channel (run-loop thread) ---
  // Opens the driver and issues the first read; failures are logged and the channel is
  // retried later. Always 0.
  uint32_t StartSnooping();
  // Issues the next read unless one is outstanding, records of the last completion wait,
  // or the channel is waiting to be opened again. It asks for as many records as the
  // send queue and the pool have room for, at most platform::kDriverBatchRecords. A request that cannot be sent loses the channel, which is opened again
  // after the back-off. 0, or the error (logged "DeviceIoControl failed Error:%d"); 0
  // also for a failure within an outage that was logged already.
  uint32_t ReadSnoopEvents();
  // Dispatches one record: the next one of the last completion while RecordsWaiting(),
  // else the first one of the completion it takes. 1 when it was handled or there is
  // nothing to report (no completion yet, a loss within an outage logged already); 0 when
  // it was not handled (failed completion, short record, the loss that begins an
  // outage): logged here, last error set. Any failure to read other than a malformed
  // packet is a lost channel.
  uint32_t handleSnoopEvent();
  // Records of the last completion are still to be dispatched, one per handleSnoopEvent.
  // False while the closes at the end of a replay wait for room: the records after it
  // wait too, in order.
  [[nodiscard]] bool RecordsWaiting() const;
  // Signalled while a completion waits; never while the channel is closed.
  [[nodiscard]] platform::Waitable* DriverEvent();
  // How long the run loop may wait before the channel is due to be opened again;
  // platform::kInfinite when it is open.
  [[nodiscard]] uint32_t DriverRetryWaitMs() const;
  // Opens a lost channel again when its retry is due, and issues the first read.
  void RetryDriverIfDue();
  // While the send queue or the pool is nearly full the next read is held (the driver
  // keeps its records meanwhile). How long the run loop may wait before looking again;
  // platform::kInfinite when no read is held.
  [[nodiscard]] uint32_t HeldReadWaitMs() const;
  // Goes on once the queue has room again: with the records of the last completion that
  // wait (RecordsWaiting() turns true), else with the held read.
  void ResumeHeldReadIfRoom();
  // Cancels the outstanding read by closing the channel; no retry follows.
  void CloseDevice();
  [[nodiscard]] uint32_t HandledRecordCount() const { return m_HandledRecords; }

  // Writes the counters to "KestavoState.xml" in the program folder. Always 0.
  uint32_t GenerateStateXml();

  // --- Session events (control thread) ---
  // Log-on (5): stores the session's user; log-off (6): removes it and queues a log-off
  // notification when it was known. Other events and events outside the running
  // window (before Initialize, after StopConnectionManager) change nothing.
  void handleSessionChange(uint32_t eventType, uint32_t sessionId);
  // The session's domain, user and client address; 0 or the error of the last failed query.
  uint32_t QuerySessionInfo(uint32_t sessionId, std::string& userName, std::string& domainName,
                            std::string& clientAddress);

  // --- Shut-down ---
  // Ends the connection manager's threads; every queued and outstanding record returns
  // to the pool.
  void StopConnectionManager();
  // Releases the pool's memory, unless records are still out (then it is left to the
  // process's end, so no record points into freed memory).
  void ReleasePool();

  // --- The pool, through which every record comes and goes ---
  send_data_t* AllocSendData() override;
  void ReleaseSendData(send_data_t* record) override;
  [[nodiscard]] uint32_t RecordsOut() const { return m_Pool.RecordsOut(); }

  [[nodiscard]] CConnectionCacheMgr& ConnectionManager() { return m_ConnMgr; }
  [[nodiscard]] CSessionTable& Sessions() { return m_Sessions; }
  [[nodiscard]] const CAddressTable& Addresses() const { return m_AddressTable; }

 private:
  bool IsExcluded(uint32_t remote_ip) override { return m_ConnMgr.IsExcluded(remote_ip); }
  void EnqueueNotification(send_data_t* record) override { m_ConnMgr.Queue().Enqueue(record, false); }

  // Decodes the next record of the completion; false (logged, last error set) when it
  // cannot be handled.
  bool DecodeNextRecord(SnoopRecord* record);
  // Dispatches a decoded record. 0 when its handler raised an exception.
  uint32_t DispatchRecord(const SnoopRecord& record);
  // The channel is gone: open it again after the back-off.
  void ScheduleDriverRetry();
  // The driver says it lost events: a Warning for the first of a series, then a count a
  // minute at most.
  void handleDriverLoss(uint64_t lost);
  // Records the send queue and the pool can take before the driver's next ones wait.
  [[nodiscard]] uint32_t RecordRoom();
  // Closes what the driver's replay left out, as far as there is room; the rest when
  // there is room again (reads wait meanwhile).
  void CloseWhatTheReplayLeftOut();
  void HoldReads();

  // Members in order of construction.
  CAddressTable m_AddressTable;
  CConnectionCacheMgr m_ConnMgr;
  CSessionTable m_Sessions;
  CSendDataPool m_Pool;

  const AgentServices m_Services;
  platform::DriverChannel& m_Driver;
  // The last completion's records (run-loop thread only): its record bytes, and the next
  // record to dispatch of how many it holds.
  uint8_t m_Records[platform::kDriverMaxOutputSize] = {};
  size_t m_RecordBytes = 0;
  size_t m_NextRecord = 0;
  size_t m_RecordCount = 0;
  bool m_bReadPending = false;
  bool m_bRetryScheduled = false;
  bool m_bDriverOutage = false;  // lost (or never opened) and no completion delivered since
  bool m_bReopenLogged = false;  // "opened again" was said in this outage
  uint32_t m_RetryDelayMs = kDriverRetryFirstMs;
  uint64_t m_RetryDueTick = 0;
  uint32_t m_HandledRecords = 0;
  bool m_bReadHeld = false;       // no room for more records when a read was due
  CRepeatSummary m_HeldReads;     // one line for the first hold, then a count a minute
  CRepeatSummary m_DriverLosses;  // the same for the driver's loss records
  uint32_t m_ReplayClosed = 0;    // closes after the current replay so far
  bool m_bConnMgrStarted = false;  // run-loop thread only

  // Held while a session change is served and while the running window closes, so no
  // log-off record is made once the connection manager has stopped.
  platform::Mutex m_SessionLock;
  bool m_bRunning GUARDED_BY(m_SessionLock) = false;
};
