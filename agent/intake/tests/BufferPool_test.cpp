/*
 * Tests CBufferPool, a fixed-size object allocator that hands out slots from segments of
 * `objectsPerSegment` objects and makes or frees segments between a low and a high mark.
 * CSendDataPool builds on it to construct send_data_t records in those slots and destroy them on
 * release, with one pool shared by several threads. InitPool's arguments run as objects per
 * segment, start segments, low mark, high mark, then the fraction of free slots past which a spare
 * segment is released. ReadSendDataPoolSettings fills the same four counts from registry values
 * and keeps its defaults for sizes or values it rejects.
 */
#include "agent/intake/BufferPool.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "agent/intake/SendDataPool.h"
#include "platform/registry.h"
#include "platform/testing/TempFolder.h"

namespace {
// Three 64-bit fields: a 24-byte object aligned to 8, used as the slot size and alignment for the
// pools built directly below.
struct Record {  // the size class of a small record
  uint64_t a, b, c;
};

// Stops at the first null, so the vector's size is how many objects the pool would give before
// refusing.
std::vector<void*> AllocMany(CBufferPool& pool, size_t count) {
  std::vector<void*> out;
  for (size_t i = 0; i < count; ++i) {
    void* p = pool.AllocBuffer();
    if (p == nullptr) break;
    out.push_back(p);
  }
  return out;
}

void FreeAll(CBufferPool& pool, const std::vector<void*>& objects) {
  for (void* p : objects) pool.FreeBuffer(p);
}
}  // namespace

// The default settings (1000 per segment, 3 start, low 1, high 50) allow one segment more than the
// high mark: 51 segments of 1000, so 51000 records, then null. Only the 3000 slots of the start
// segments are free up front.
TEST(BufferPool, DefaultsHold51000RecordsThenNone) {
  CSendDataPool records{SendDataPoolSettings{}};
  CBufferPool& pool = records.Pool().Buffers();
  EXPECT_EQ(pool.FreeCount(), 3000u);
  std::vector<void*> all = AllocMany(pool, 60000);
  EXPECT_EQ(all.size(), 51000u);
  EXPECT_EQ(pool.AllocBuffer(), nullptr);
  EXPECT_EQ(pool.SegmentCount(), 51u);
  FreeAll(pool, all);
  // Wholly free segments went back down to the low mark.
  EXPECT_EQ(pool.SegmentCount(), 1u);
  EXPECT_EQ(pool.FreeCount(), 1000u);
}

// With no start segments nothing is allocated until the first request, which makes one segment of
// 4 and hands out one slot, leaving 3 free.
TEST(BufferPool, StartSizes) {
  CBufferPool empty(sizeof(Record), alignof(Record));
  empty.InitPool(4, 0, 1, 50, 0.333);
  EXPECT_EQ(empty.SegmentCount(), 0u);
  EXPECT_EQ(empty.SystemAllocations(), 0u);
  EXPECT_NE(empty.AllocBuffer(), nullptr);
  EXPECT_EQ(empty.SegmentCount(), 1u);
  EXPECT_EQ(empty.FreeCount(), 3u);

  // More start segments than the high mark: all are made, none more.
  CBufferPool big(sizeof(Record), alignof(Record));
  big.InitPool(4, 5, 1, 2, 0.333);
  EXPECT_EQ(big.SegmentCount(), 5u);
  std::vector<void*> all = AllocMany(big, 100);
  EXPECT_EQ(all.size(), 20u);
  EXPECT_EQ(big.SystemAllocations(), 5u);
  FreeAll(big, all);
}

// Slots come from the end of a segment downward at a fixed stride of at least the object size,
// each aligned to the object's alignment, and a freed slot is the next one handed out.
TEST(BufferPool, LastSlotFirstAndAlignedObjects) {
  CBufferPool pool(sizeof(Record), alignof(Record));
  pool.InitPool(5, 1, 1, 50, 0.333);
  std::vector<void*> all = AllocMany(pool, 5);
  ASSERT_EQ(all.size(), 5u);
  const auto stride = static_cast<uint8_t*>(all[0]) - static_cast<uint8_t*>(all[1]);
  EXPECT_GE(stride, static_cast<std::ptrdiff_t>(sizeof(Record)));
  for (size_t i = 1; i < all.size(); ++i) {
    EXPECT_EQ(static_cast<uint8_t*>(all[i - 1]) - static_cast<uint8_t*>(all[i]), stride) << i;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(all[i]) % alignof(Record), 0u) << i;
  }
  pool.FreeBuffer(all[2]);
  EXPECT_EQ(pool.AllocBuffer(), all[2]);  // the most recently freed comes back first
  FreeAll(pool, all);
}

// Two segments of 10: the first 10 allocations empty one segment, so freeing them leaves it wholly
// free. It is held as a spare that is counted neither as a segment nor as free slots, and the next
// request takes it back without a new system allocation.
TEST(BufferPool, WhollyFreeSegmentBecomesSpareAndIsReusedWithoutAllocation) {
  CBufferPool pool(sizeof(Record), alignof(Record));
  pool.InitPool(10, 2, 1, 50, 0.333);
  std::vector<void*> first = AllocMany(pool, 10);  // fills the last segment
  std::vector<void*> second = AllocMany(pool, 10);
  EXPECT_EQ(pool.FreeCount(), 0u);
  FreeAll(pool, first);
  EXPECT_TRUE(pool.HasSpare());
  EXPECT_EQ(pool.SegmentCount(), 1u);
  EXPECT_EQ(pool.FreeCount(), 0u);

  const uint64_t allocations = pool.SystemAllocations();
  void* p = pool.AllocBuffer();
  ASSERT_NE(p, nullptr);
  EXPECT_FALSE(pool.HasSpare());
  EXPECT_EQ(pool.SegmentCount(), 2u);
  EXPECT_EQ(pool.SystemAllocations(), allocations);
  pool.FreeBuffer(p);
  FreeAll(pool, second);
}

// With 1000 per segment and a fraction of 0.333 the spare is kept until more than 333 slots are
// free, which the test expects only on the 335th release. After everything is freed, one segment
// (the low mark) with 1000 free slots remains.
TEST(BufferPool, SpareIsReleasedOnceMoreThan333AreFree) {
  CBufferPool pool(sizeof(Record), alignof(Record));
  pool.InitPool(1000, 2, 1, 50, 0.333);
  std::vector<void*> first = AllocMany(pool, 1000);
  std::vector<void*> second = AllocMany(pool, 1000);
  FreeAll(pool, first);
  ASSERT_TRUE(pool.HasSpare());
  for (size_t i = 0; i < 334; ++i) pool.FreeBuffer(second[i]);
  EXPECT_TRUE(pool.HasSpare()) << "334 free: not yet";
  pool.FreeBuffer(second[334]);  // finds 334 > 333 free
  EXPECT_FALSE(pool.HasSpare());
  for (size_t i = 335; i < second.size(); ++i) pool.FreeBuffer(second[i]);
  EXPECT_EQ(pool.FreeCount(), 1000u);
}

// Once ReleaseAll has run, requests get null and no free slots are reported.
TEST(BufferPool, ReleasedPoolHandsOutNothing) {
  CBufferPool pool(sizeof(Record), alignof(Record));
  pool.InitPool(4, 1, 1, 50, 0.333);
  pool.ReleaseAll();
  EXPECT_EQ(pool.AllocBuffer(), nullptr);
  EXPECT_EQ(pool.FreeCount(), 0u);
}

// Settings {2, 1, 1, 0}: two records per segment, one start segment, low mark 1 and high mark 0,
// so the pool never grows past its start segment. Each record comes out freshly constructed with
// its default fields, and release runs its destructor.
TEST(SendDataPool, RecordsAreConstructedAndDestroyed) {
  CSendDataPool pool(SendDataPoolSettings{2, 1, 1, 0});
  send_data_t* r = pool.AllocSendData();
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->op, OP_NONE);
  EXPECT_EQ(r->local_port, 0xFFFF);
  EXPECT_EQ(r->session_id, 0xFFFFFFFFu);
  EXPECT_FALSE(r->owner_sid.IsValid());
  EXPECT_TRUE(r->user_name.empty());
  // Long texts live on the heap: a record released without destruction would leak them.
  r->user_name.assign(200, 'u');
  r->domain_name.assign(200, 'd');
  r->owner_sid = CSid::FromText("S-1-22-1-1000");
  pool.ReleaseSendData(r);

  send_data_t* again = pool.AllocSendData();
  ASSERT_EQ(again, r);  // the same slot, freshly constructed
  EXPECT_TRUE(again->user_name.empty());
  EXPECT_FALSE(again->owner_sid.IsValid());
  send_data_t* other = pool.AllocSendData();
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(pool.AllocSendData(), nullptr) << "high mark 0 allows one segment only";
  pool.ReleaseSendData(again);
  pool.ReleaseSendData(other);
  EXPECT_EQ(pool.FreeCount(), 2u);
}

// Four threads allocate and release in an interleaving that keeps at most about twenty records
// each, sometimes running the pool dry. Afterwards every record has come back and the pool has
// shrunk back to the one low-mark segment of 16.
TEST(SendDataPool, ThreadsShareThePool) {
  CSendDataPool pool(SendDataPoolSettings{16, 1, 1, 50});
  const uint32_t freeAtStart = pool.FreeCount();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&pool] {
      std::vector<send_data_t*> held;
      for (int round = 0; round < 2000; ++round) {
        if (send_data_t* r = pool.AllocSendData()) {
          r->user_name = "someone with a long enough name to need the heap";
          held.push_back(r);
        }
        if (held.size() > 20 || (round % 3 == 0 && !held.empty())) {
          pool.ReleaseSendData(held.back());
          held.pop_back();
        }
      }
      for (send_data_t* r : held) pool.ReleaseSendData(r);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(freeAtStart, 16u);
  // Every record came back, and wholly free segments went back down to the low mark.
  EXPECT_EQ(pool.RecordsOut(), 0u);
  EXPECT_EQ(pool.FreeCount(), 16u);
  EXPECT_EQ(pool.Pool().Buffers().SegmentCount(), 1u);
}

// A record whose pool was destroyed while it was out; reachable, so not a leak.
send_data_t* g_recordOutAtDestruction = nullptr;

// ReleaseAll while a record is out keeps that record's memory, so it stays usable after the pool
// is destroyed; with nothing out, ReleaseAll does release and later requests get null.
TEST(SendDataPool, DestroyedWithRecordsOutKeepsTheirMemory) {
  {
    CSendDataPool pool(SendDataPoolSettings{4, 1, 1, 50});
    g_recordOutAtDestruction = pool.AllocSendData();
    ASSERT_NE(g_recordOutAtDestruction, nullptr);
    EXPECT_EQ(pool.RecordsOut(), 1u);
    pool.ReleaseAll();  // as at shut-down: kept while the record is out
    g_recordOutAtDestruction->user_name = "still in use";
  }
  // A thread that still held it may go on using it (the address sanitizer checks this).
  g_recordOutAtDestruction->user_name.append(" after the pool");
  EXPECT_EQ(g_recordOutAtDestruction->user_name, "still in use after the pool");
  EXPECT_EQ(g_recordOutAtDestruction->local_port, 0xFFFF);

  CSendDataPool empty(SendDataPoolSettings{4, 1, 1, 50});
  send_data_t* r = empty.AllocSendData();
  empty.ReleaseSendData(r);
  EXPECT_EQ(empty.RecordsOut(), 0u);
  empty.ReleaseAll();
  EXPECT_EQ(empty.AllocSendData(), nullptr) << "released when nothing was out";
}

// Each test points the registry at its own temporary folder through KESTAVO_REGISTRY_DIR, named
// after the test, and TearDown removes both the variable and the folder so no value reaches
// another test.
class SendDataPoolSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_Dir = platform::MakeTempFolder(std::string("kestavo-pool-") +
                                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
    setenv("KESTAVO_REGISTRY_DIR", m_Dir.c_str(), 1);
    m_Registry = platform::MakeSystemRegistry();
  }
  void TearDown() override {
    unsetenv("KESTAVO_REGISTRY_DIR");
    std::filesystem::remove_all(m_Dir);
  }
  void Set(const char* name, uint32_t value) {
    ASSERT_EQ(m_Registry->SetDword(platform::RegistryHive::LocalMachine, kSendDataPoolKey, name, value), 0u);
  }

  std::filesystem::path m_Dir;
  std::unique_ptr<platform::Registry> m_Registry;
};

// Without values the defaults are 1000, 3, 1 and 50; stored values are taken as they are, a start
// of 0 included. A binary value counts only when it is exactly four little-endian bytes, and an
// objects-per-segment of 0, 0xFFFFFFFF or 40000000 falls back to 1000.
TEST_F(SendDataPoolSettingsTest, DefaultsValuesAndNonsense) {
  SendDataPoolSettings s = ReadSendDataPoolSettings(*m_Registry);
  EXPECT_EQ(s.objectsPerSegment, 1000u);
  EXPECT_EQ(s.segmentsStart, 3u);
  EXPECT_EQ(s.segmentsLowMark, 1u);
  EXPECT_EQ(s.segmentsHighMark, 50u);

  Set("NumberOfObjectsInSegment", 64);
  Set("NumberOfSegmentsStart", 0);
  Set("NumberOfSegmentsLowMark", 2);
  Set("NumberOfSegmentsHighMark", 7);
  s = ReadSendDataPoolSettings(*m_Registry);
  EXPECT_EQ(s.objectsPerSegment, 64u);
  EXPECT_EQ(s.segmentsStart, 0u);
  EXPECT_EQ(s.segmentsLowMark, 2u);
  EXPECT_EQ(s.segmentsHighMark, 7u);

  // Four binary bytes are the number as well (little-endian); other sizes keep the default.
  const struct {
    std::vector<uint8_t> bytes;
    uint32_t expected;
  } binaries[] = {{{0xE8, 0x03, 0x00, 0x00}, 1000u}, {{0x05, 0, 0, 0, 0}, 50u}, {{}, 50u}};
  for (const auto& b : binaries) {
    ASSERT_EQ(m_Registry->SetBinary(platform::RegistryHive::LocalMachine, kSendDataPoolKey,
                                    "NumberOfSegmentsHighMark", b.bytes),
              0u);
    EXPECT_EQ(ReadSendDataPoolSettings(*m_Registry).segmentsHighMark, b.expected) << b.bytes.size();
  }

  for (uint32_t nonsense : {0u, 0xFFFFFFFFu, 40000000u}) {
    Set("NumberOfObjectsInSegment", nonsense);
    EXPECT_EQ(ReadSendDataPoolSettings(*m_Registry).objectsPerSegment, 1000u) << nonsense;
  }
}
