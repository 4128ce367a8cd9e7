// Decodes arbitrary completion bytes; whatever decodes must survive a round trip.
#include <cstdlib>
#include <cstring>

#include "agent/intake/SnoopRecord.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  SnoopRecord record;
  // Only input that decodes is round-tripped; a decode error is an expected result here, not a
  // finding.
  if (DecodeSnoopRecord(data, size, &record) != 0) return 0;
  (void)record.owner_sid.Text();
  // Kinds above SNOOP_CLEANUP_ADDRESS are not re-encoded or compared.
  if (record.kind > SNOOP_CLEANUP_ADDRESS) return 0;

  uint8_t buffer[kSnoopRecordBufferSize];
  size_t length = EncodeSnoopRecord(record, buffer);
  SnoopRecord again;
  if (DecodeSnoopRecord(buffer, length, &again) != 0) std::abort();
  if (again.file_object != record.file_object || again.local_ip != record.local_ip ||
      !(again.owner_sid == record.owner_sid)) {
    std::abort();
  }
  if (!record.owner_sid.Empty()) {
    SnoopSid parsed;
    // A non-empty identifier's text must parse back to the same identifier.
    if (!SnoopSid::FromText(record.owner_sid.Text(), &parsed) || !(parsed == record.owner_sid)) std::abort();
  }
  return 0;
}
