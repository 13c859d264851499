// TBlowFish: the Blowfish block cipher (64-bit blocks, 16 rounds, keys of 8 to 65 bytes; each
// 32-bit half of a block most significant byte first, as published) on the TCrypto framework.
// A key outside 8..65 characters is emptied at set-up and leaves the cipher unkeyed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "cipher/Cryptcon.h"

class TBlowFish : public TCrypto {
 public:
  TBlowFish();
  ~TBlowFish() override;

  static constexpr size_t MinKeyLength = 8;
  static constexpr size_t MaxKeyLength = 65;

  // The current tables (18 P words, then 4 x 256 S-box words), for checks.
  const uint32_t* PArray() const { return tables_.get(); }
  const uint32_t* SBoxes() const { return tables_.get() + 18; }

  // How many full key schedules have run (a repeated set-up with an unchanged key reuses the
  // tables and does not count).
  uint64_t KeySchedulesRun() const { return schedulesRun_; }

 protected:
  void EncipherBlock() override;
  void DecipherBlock() override;
  void SetupKey() override;
  void EncipherBlocks(const uint8_t* in, uint8_t* out, size_t blocks) override;
  void DecipherBlocks(const uint8_t* in, uint8_t* out, size_t blocks) override;

 private:
  void ResetBoxes();
  void KeySchedule();

  // P-array and S-boxes in one heap block: 18 + 1024 words.
  std::unique_ptr<uint32_t[]> tables_;
  // The key the tables were last built from; valid_ says whether they are built at all.
  std::string scheduledKey_;
  bool valid_ = false;
  uint64_t schedulesRun_ = 0;
};
