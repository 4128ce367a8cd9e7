// The one file that calls OpenSSL's single-DES routines (they need no legacy provider,
// unlike EVP's DES-CBC).
#define OPENSSL_SUPPRESS_DEPRECATED
#include "config/DesCipher.h"

#include <openssl/des.h>

#include <cstring>
#include <vector>

static_assert(sizeof(DES_key_schedule) == sizeof(DesKeySchedule::bytes), "DES schedule size");

namespace {
const DES_key_schedule* AsOpenSsl(const DesKeySchedule& schedule) {
  return reinterpret_cast<const DES_key_schedule*>(schedule.bytes);
}

void Cbc(const DesKeySchedule& schedule, const DesBlock& iv, const uint8_t* in, uint8_t* out, size_t length,
         int enc) {
  if (length == 0) return;
  DES_cblock ivec;
  std::memcpy(ivec, iv.data(), sizeof(ivec));
  // OpenSSL zero-pads a partial last block when encrypting but reads a whole block when
  // decrypting, so hand it whole zero-padded blocks either way.
  std::vector<uint8_t> padded;
  if (length % 8 != 0) {
    padded.assign(DesCbcOutputLength(length), 0);
    std::memcpy(padded.data(), in, length);
    in = padded.data();
    length = padded.size();
  }
  DES_cbc_encrypt(in, out, static_cast<long>(length), const_cast<DES_key_schedule*>(AsOpenSsl(schedule)), &ivec,
                  enc);
}
}  // namespace

void DesMakeSchedule(const DesKey& key, DesKeySchedule* schedule) {
  DES_cblock block;
  std::memcpy(block, key.data(), sizeof(block));
  DES_set_key_unchecked(&block, reinterpret_cast<DES_key_schedule*>(schedule->bytes));
}

void DesCbcEncrypt(const DesKeySchedule& schedule, const DesBlock& iv, const uint8_t* in, uint8_t* out,
                   size_t length) {
  Cbc(schedule, iv, in, out, length, DES_ENCRYPT);
}

void DesCbcDecrypt(const DesKeySchedule& schedule, const DesBlock& iv, const uint8_t* in, uint8_t* out,
                   size_t length) {
  Cbc(schedule, iv, in, out, length, DES_DECRYPT);
}
