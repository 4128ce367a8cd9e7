#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "agent/intake/SendDataPool.h"
#include "agent/messaging/ProtocolParser.h"
#include "agent/messaging/Wire.h"

namespace {
DesKeySchedule WireKey() {
  DesKeySchedule schedule;
  DesMakeSchedule({0xE7, 0xD9, 0x0F, 0x68, 0, 0, 0, 0}, &schedule);
  return schedule;
}

// Pool with the default sizes; one record taken and given back per iteration.
void BM_PoolAllocFree(benchmark::State& state) {
  CSendDataPool pool{SendDataPoolSettings{}};
  CBufferPool& buffers = pool.Pool().Buffers();
  for (auto _ : state) {
    void* p = buffers.AllocBuffer();
    benchmark::DoNotOptimize(p);
    buffers.FreeBuffer(p);
  }
}
BENCHMARK(BM_PoolAllocFree);

// The same with the record constructed and destroyed, as the agent uses it.
void BM_PoolRecord(benchmark::State& state) {
  CSendDataPool pool{SendDataPoolSettings{}};
  for (auto _ : state) {
    send_data_t* r = pool.AllocSendData();
    benchmark::DoNotOptimize(r);
    pool.ReleaseSendData(r);
  }
}
BENCHMARK(BM_PoolRecord);

void BM_NewDeleteRecord(benchmark::State& state) {
  for (auto _ : state) {
    auto* r = new send_data_t();
    benchmark::DoNotOptimize(r);
    delete r;
  }
}
BENCHMARK(BM_NewDeleteRecord);

// A connection notification of a domain user: random block, header, ten elements, DES-CBC.
void BM_BuildEncryptNotification(benchmark::State& state) {
  const DesKeySchedule key = WireKey();
  std::vector<uint8_t> buffer(wire::kNotificationBufferSize);
  size_t sent = 0;
  uint32_t requestId = 1;
  wire::RandomBlock random;  // as the dispatcher draws them
  for (auto _ : state) {
    CDatagramWriter w(buffer.data(), buffer.size());
    w.WriteInitBlock(random, nullptr);
    w.WriteHeader(MSG_NOTIFICATION, requestId++);
    w.WriteText(TLV_USER_NAME, "alice.example");
    w.WriteText(TLV_DOMAIN_NAME, "CORP");
    w.WriteU8(TLV_PROT_OP, WIRE_PROTO_TCP);
    w.WriteU16(TLV_PORT, 50123);
    w.WriteU8(TLV_NUM_IPS, 1);
    w.WriteU32(TLV_IP, 0x0A000005);
    w.WriteU32(TLV_DEST_IP, 0xC0000207);
    w.WriteU16(TLV_DEST_PORT, 443);
    w.WriteSessionId(false, 3);
    w.FinishLength();
    sent = wire::EncryptDatagram(key, buffer.data(), w.Size(), buffer.size());
    benchmark::DoNotOptimize(sent);
  }
  state.counters["bytes"] = static_cast<double>(sent);
}
BENCHMARK(BM_BuildEncryptNotification);

// An acknowledgement: session element, encrypted, parsed by a fresh parser each time.
void BM_ParseEncryptedAck(benchmark::State& state) {
  const DesKeySchedule key = WireKey();
  std::vector<uint8_t> datagram(wire::kReceiveBufferSize);
  CDatagramWriter w(datagram.data(), datagram.size());
  w.WriteInitBlock(true, nullptr);
  w.WriteHeader(MSG_RESPONSE, 42);
  w.WriteSessionId(false, 3);
  w.FinishLength();
  datagram.resize(wire::EncryptDatagram(key, datagram.data(), w.Size(), datagram.size()));
  for (auto _ : state) {
    CKestavoProtocolParser parser;
    parser.m_Config.m_WireSchedule = key;
    const uint32_t result = parser.Parse(datagram.data(), datagram.size(), "UTM Resp: ");
    if (result != 0 || parser.m_SessionId != 3) state.SkipWithError("parse failed");
  }
}
BENCHMARK(BM_ParseEncryptedAck);
}  // namespace

BENCHMARK_MAIN();
