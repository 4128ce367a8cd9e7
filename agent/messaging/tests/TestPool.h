// Test helpers: a record pool that counts its free records and catches records given
// back twice or from elsewhere, and a logger whose lines the test can read back.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "agent/core/SendData.h"
#include "config/KestavoConfig.h"
#include "logger/include/ZRLogger.h"
#include "platform/errors.h"
#include "platform/testing/TempFolder.h"

namespace kestavo_test {

class TestPool final : public ISendDataOwner {
 public:
  explicit TestPool(size_t capacity) : m_records(capacity), m_inUse(capacity, false) {
    for (size_t i = capacity; i > 0; --i) m_free.push_back(i - 1);
  }
  ~TestPool() override { EXPECT_EQ(m_bad, 0u) << "records released twice or not from this pool"; }

  send_data_t* AllocSendData() override {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_free.empty()) {
      platform::SetLastError(winerr::kNotEnoughMemory);
      return nullptr;
    }
    size_t index = m_free.back();
    m_free.pop_back();
    m_inUse[index] = true;
    m_records[index] = send_data_t();
    m_records[index].request_id = 0xCCCCCCCC;  // never meaningful before a build
    return &m_records[index];
  }

  void ReleaseSendData(send_data_t* record) override {
    std::lock_guard<std::mutex> guard(m_lock);
    if (record < m_records.data() || record >= m_records.data() + m_records.size() || !m_inUse[record - m_records.data()]) {
      ++m_bad;
      return;
    }
    size_t index = static_cast<size_t>(record - m_records.data());
    record->user_name.clear();
    record->domain_name.clear();
    record->owner_sid.Clear();
    m_inUse[index] = false;
    m_free.push_back(index);
  }

  [[nodiscard]] size_t FreeCount() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_free.size();
  }
  [[nodiscard]] size_t Capacity() const { return m_records.size(); }
  [[nodiscard]] size_t BadReleases() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_bad;
  }
  [[nodiscard]] bool AllFree() const { return FreeCount() == Capacity() && BadReleases() == 0; }

 private:
  mutable std::mutex m_lock;
  std::vector<send_data_t> m_records;
  std::vector<bool> m_inUse;
  std::vector<size_t> m_free;
  size_t m_bad = 0;
};

// The process logger writing to a file of its own, read back by the test.
class LogCapture {
 public:
  LogCapture() : m_path(m_folder.File("test.log")) {
    EXPECT_EQ(m_logger.Init(), 0u);
    EXPECT_EQ(m_logger.AddFile(m_path.c_str(), 0, LOGGER_OUTPUT_FILE_FLAG_APPEND), 0u);
  }
  ~LogCapture() { m_logger.Cleanup(); }
  CZRLogger* Logger() { return &m_logger; }

  [[nodiscard]] std::string Text() const {
    std::ifstream in(m_path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  [[nodiscard]] size_t Count(const std::string& needle) const {
    const std::string text = Text();
    size_t count = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
    return count;
  }
  [[nodiscard]] bool Has(const std::string& needle) const { return Count(needle) != 0; }

 private:
  platform::TempFolder m_folder{"kestavo-log"};
  std::string m_path;
  CZRLogger m_logger;
};

// Objects built after this see verbose logging switched on, so Debug lines are written.
struct VerboseLogging {
  VerboseLogging() { CurrentConfig().m_bVerbose = true; }
};

// A connection-open record from the pool with the given request id.
inline send_data_t* Record(TestPool& pool, uint32_t request_id) {
  send_data_t* record = pool.AllocSendData();
  EXPECT_NE(record, nullptr);
  record->request_id = request_id;
  record->kind = SEND_CONNECTION;
  record->op = OP_OPEN;
  return record;
}

}  // namespace kestavo_test
