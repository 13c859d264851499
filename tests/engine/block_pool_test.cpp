// Blocks coded on worker threads: the same bytes as one thread, handed back in order, in a
// fixed number of slots, with a block's failure raised at that block's turn.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "cipher/Blowunit.h"
#include "engine/ArchiveFormat.h"
#include "engine/BlockPool.h"
#include "engine/kestrum.h"
#include "deadline.h"
#include "set_builder.h"

namespace {

struct Rng {
  uint64_t s;
  uint32_t Next() {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<uint32_t>(s >> 33);
  }
};

// File blocks as a backup meets them: text, noise (stored as read), zeros, runs, and the short
// blocks at the end of files (1 and 13 bytes among them).
std::vector<std::string> SampleBlocks(size_t count) {
  Rng r{42};
  std::vector<std::string> blocks;
  const size_t lengths[] = {4096, 4096, 1, 13, 4095, 904, 4096, 2, 8, 4096, 300};
  for (size_t i = 0; i < count; ++i) {
    size_t n = lengths[i % (sizeof lengths / sizeof lengths[0])];
    std::string b(n, '\0');
    switch (i % 4) {
      case 0:
        for (size_t k = 0; k < n; ++k) b[k] = "backup volume archive the of "[r.Next() % 29];
        break;
      case 1:
        for (auto& c : b) c = static_cast<char>(r.Next() >> 5);
        break;
      case 2:
        break;  // zeros
      default:
        for (size_t k = 0; k < n; ++k) b[k] = static_cast<char>('a' + (k / 97) % 26);
    }
    blocks.push_back(std::move(b));
  }
  return blocks;
}

// Coding at level 9, enciphered with KEY when one is given.
TBlockCoding MaxCoding(const std::string& key = "") {
  TBlockCoding coding;
  coding.Level = 9;
  coding.Encrypted = !key.empty();
  coding.Key = key;
  return coding;
}

struct Coded {
  int32_t stored;
  uint8_t compressed;
  std::string bytes;
  bool operator==(const Coded& o) const {
    return stored == o.stored && compressed == o.compressed && bytes == o.bytes;
  }
};

// The block as the archive format defines it, built from the published routines alone: one
// fresh zlib stream per block kept only when strictly shorter, then Blowfish ECB over the
// stored bytes rounded up to 8, the extension zero.
Coded Reference(const std::string& block, int level, const std::string& key) {
  std::string stored = block;
  uint8_t compressed = 0;
  if (level != 0) {
    uint8_t* out = nullptr;
    int32_t outLen = 0;
    CompressBlock(block.data(), static_cast<int32_t>(block.size()), level, out, outLen);
    if (outLen < static_cast<int32_t>(block.size())) {
      stored.assign(reinterpret_cast<char*>(out), static_cast<size_t>(outLen));
      compressed = 1;
    }
    delete[] out;
  }
  Coded c{static_cast<int32_t>(stored.size()), compressed, stored};
  if (!key.empty()) c.bytes = EncipherStored(stored, key);
  return c;
}

// Runs blocks through a pool the way the engine does: give while there is room, take the
// oldest when full, then drain. Tags must come back in order.
std::vector<Coded> EncodeAll(const std::vector<std::string>& blocks, const TBlockCoding& coding,
                             int threads, int capacity = 0) {
  TBlockPool pool(coding, threads, capacity);
  std::vector<Coded> out;
  auto take = [&] {
    TBlockSlot& s = pool.Front();
    EXPECT_EQ(s.Tag, out.size());
    out.push_back({s.StoredLength, s.Compressed,
                   std::string(reinterpret_cast<const char*>(s.Data), static_cast<size_t>(s.Length))});
    pool.Pop();
  };
  for (size_t i = 0; i < blocks.size(); ++i) {
    if (pool.Full()) take();
    TBlockSlot& s = pool.Next();
    std::memcpy(s.Input, blocks[i].data(), blocks[i].size());
    s.OriginalLength = static_cast<int32_t>(blocks[i].size());
    s.Tag = i;
    pool.Give();
  }
  while (!pool.Empty()) take();
  return out;
}

// Staged: blocks are handed over in runs of up to that many (Stage, then GiveStaged), as the
// reading side's read-ahead does; 0 gives each as it comes. Each block's CRC-32 must be that
// of its decoded bytes.
std::vector<std::string> DecodeAll(const std::vector<std::string>& original, const std::vector<Coded>& coded,
                                   const TBlockCoding& coding, int threads, size_t staged = 0) {
  TBlockPool pool(coding, threads);
  std::vector<std::string> out;
  auto take = [&] {
    TBlockSlot& s = pool.Front();
    out.emplace_back(reinterpret_cast<const char*>(s.Data), static_cast<size_t>(s.Length));
    EXPECT_EQ(s.Crc, crc32(0, s.Data, static_cast<uInt>(s.Length))) << "block " << out.size() - 1;
    EXPECT_TRUE(pool.FrontDone());
    pool.Pop();
  };
  size_t run = 0;
  for (size_t i = 0; i < coded.size(); ++i) {
    if (pool.Full()) {
      pool.GiveStaged();
      run = 0;
      take();
    }
    TBlockSlot& s = pool.Next();
    std::memcpy(s.Input, coded[i].bytes.data(), coded[i].bytes.size());
    s.OriginalLength = static_cast<int32_t>(original[i].size());
    s.StoredLength = coded[i].stored;
    s.Compressed = coded[i].compressed;
    if (staged == 0) {
      pool.Give();
    } else {
      pool.Stage();
      if (++run == staged) {
        pool.GiveStaged();
        run = 0;
      }
    }
  }
  pool.GiveStaged();
  while (!pool.Empty()) take();
  return out;
}

struct CodingCase {
  const char* name;
  int level;
  const char* key;
};

const CodingCase kCodings[] = {
    {"Stored", 0, ""},          {"Quick", 1, ""},          {"Max", 9, ""},
    {"StoredEncrypted", 0, "secret key 1"}, {"QuickEncrypted", 1, "secret key 1"},
    {"MaxEncrypted", 9, "a key of sixty-five characters ......................................"},
};

void PrintTo(const CodingCase& c, std::ostream* os) { *os << c.name; }

class BlockPoolCodingTest : public ::testing::TestWithParam<CodingCase> {};

TEST_P(BlockPoolCodingTest, EveryThreadCountGivesTheOneThreadBytesInOrder) {
  const CodingCase& c = GetParam();
  const std::vector<std::string> blocks = SampleBlocks(600);
  TBlockCoding coding;
  coding.Level = c.level;
  coding.Encrypted = *c.key != 0;
  coding.Key = c.key;

  std::vector<Coded> expected;
  for (const auto& b : blocks) expected.push_back(Reference(b, c.level, c.key));
  for (int threads : {1, 2, 3, 8}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    std::vector<Coded> got = EncodeAll(blocks, coding, threads);
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i) ASSERT_TRUE(got[i] == expected[i]) << "block " << i;
  }
  // A small window changes nothing either.
  EXPECT_TRUE(EncodeAll(blocks, coding, 8, 2) == expected);

  TBlockCoding decoding = coding;
  decoding.Direction = TBlockDirection::Decode;
  for (int threads : {1, 8}) {
    SCOPED_TRACE("decoding threads " + std::to_string(threads));
    EXPECT_EQ(DecodeAll(blocks, expected, decoding, threads), blocks);
    for (size_t staged : {1, 5, 64}) EXPECT_EQ(DecodeAll(blocks, expected, decoding, threads, staged), blocks);
  }
}

INSTANTIATE_TEST_SUITE_P(Codings, BlockPoolCodingTest, ::testing::ValuesIn(kCodings),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BlockPoolTest, AFixedSetOfSlotsIsReusedAndNoMoreThanCapacityAreInFlight) {
  TBlockCoding coding;
  coding.Level = 1;
  TBlockPool pool(coding, 4, 3);
  ASSERT_EQ(pool.Capacity(), 3);
  std::vector<const TBlockSlot*> seen;
  for (int round = 0; round < 4; ++round) {
    while (!pool.Full()) {
      TBlockSlot& s = pool.Next();
      seen.push_back(&s);
      s.OriginalLength = 100;
      std::memset(s.Input, 'x', 100);
      pool.Give();
    }
    EXPECT_EQ(pool.InFlight(), 3);
    EXPECT_THROW(pool.Next(), std::logic_error);  // no slot in flight is handed out again
    pool.Front();
    pool.Pop();
  }
  std::sort(seen.begin(), seen.end());
  seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
  EXPECT_EQ(seen.size(), 3u);
}

TEST(BlockPoolTest, DefaultsToTheMachinesCoresWithFourBlocksEach) {
  TBlockPool pool(TBlockCoding{});
  EXPECT_EQ(pool.Threads(), TBlockPool::DefaultThreads());
  EXPECT_EQ(pool.Capacity(), 4 * pool.Threads());
}

// A damaged block raises at its own turn: the blocks before it come back whole, and the same
// exception as the reading side's one-thread extraction.
struct DamageCase {
  const char* name;
  int32_t originalDelta;  // added to the header's original length
  bool garble;            // the stored zlib stream overwritten
  bool zipError;          // EKS_ZipError rather than the library's own exception
};

const DamageCase kDamages[] = {
    {"WrongLength", -1, false, true},
    {"DamagedStream", 0, true, false},
};

void PrintTo(const DamageCase& d, std::ostream* os) { *os << d.name; }

class BlockPoolDamageTest : public ::testing::TestWithParam<DamageCase> {};

TEST_P(BlockPoolDamageTest, RaisesAtTheDamagedBlockAfterTheOnesBeforeIt) {
  const DamageCase& d = GetParam();
  std::vector<std::string> blocks = SampleBlocks(40);
  TBlockCoding coding = MaxCoding();
  std::vector<Coded> coded;
  for (const auto& b : blocks) coded.push_back(Reference(b, 9, ""));
  const size_t bad = 12;  // a full text block, stored compressed
  ASSERT_EQ(coded[bad].compressed, 1);
  if (d.garble) std::memset(&coded[bad].bytes[2], 0xFF, coded[bad].bytes.size() - 2);
  blocks[bad].resize(blocks[bad].size() + d.originalDelta);

  coding.Direction = TBlockDirection::Decode;
  // Block n's stored bytes into a slot, as a set holds them.
  auto Load = [&](TBlockSlot& s, size_t n) {
    std::memcpy(s.Input, coded[n].bytes.data(), coded[n].bytes.size());
    s.OriginalLength = static_cast<int32_t>(blocks[n].size());
    s.StoredLength = coded[n].stored;
    s.Compressed = coded[n].compressed;
  };
  // Dropped at its turn (an entry passed over), the damaged block raises nothing, and every
  // other block comes back whole; the pool is left empty.
  for (int threads : {1, 8}) {
    SCOPED_TRACE("dropped, threads " + std::to_string(threads));
    TBlockPool pool(coding, threads, 16);
    size_t given = 0;
    for (size_t taken = 0; taken < blocks.size(); ++taken) {
      while (given < blocks.size() && !pool.Full()) {
        Load(pool.Next(), given++);
        pool.Stage();
      }
      pool.GiveStaged();
      if (taken == bad || taken == bad + 1) {
        EXPECT_NO_THROW(pool.Drop());
        continue;
      }
      TBlockSlot& s = pool.Front();
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(s.Data), static_cast<size_t>(s.Length)), blocks[taken]);
      pool.Pop();
    }
    EXPECT_TRUE(pool.Empty());
  }
  for (int threads : {1, 8}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    TBlockPool pool(coding, threads, 16);
    size_t given = 0, taken = 0;
    bool raised = false;
    try {
      while (taken < blocks.size()) {
        while (given < blocks.size() && !pool.Full()) {
          Load(pool.Next(), given++);
          pool.Give();
        }
        TBlockSlot& s = pool.Front();
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(s.Data), static_cast<size_t>(s.Length)),
                  blocks[taken]);
        pool.Pop();
        ++taken;
      }
    } catch (const EKS_ZipError& e) {
      raised = true;
      EXPECT_TRUE(d.zipError);
      EXPECT_EQ(e.Message, "Decompressed block has not the right length");
    } catch (const EZlibError&) {
      raised = true;
      EXPECT_FALSE(d.zipError);
    }
    EXPECT_TRUE(raised);
    EXPECT_EQ(taken, bad);
    // After a failure the pool is cleared and codes on as before.
    pool.Clear();
    EXPECT_TRUE(pool.Empty());
    Load(pool.Next(), 0);
    pool.Give();
    TBlockSlot& again = pool.Front();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(again.Data), static_cast<size_t>(again.Length)),
              blocks[0]);
    pool.Pop();
  }
}

INSTANTIATE_TEST_SUITE_P(Damages, BlockPoolDamageTest, ::testing::ValuesIn(kDamages),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BlockPoolTest, ClearingWhileWorkersCodeDropsEveryBlockAndTheNextAreRight) {
  TBlockCoding coding = MaxCoding("clearing key");
  const std::vector<std::string> blocks = SampleBlocks(64);
  for (int round = 0; round < 20; ++round) {
    TBlockPool pool(coding, 8, 32);
    for (int i = 0; i < 32; ++i) {
      TBlockSlot& s = pool.Next();
      std::memcpy(s.Input, blocks[i].data(), blocks[i].size());
      s.OriginalLength = static_cast<int32_t>(blocks[i].size());
      pool.Give();
    }
    pool.Clear();
    ASSERT_TRUE(pool.Empty());
    TBlockSlot& s = pool.Next();
    std::memcpy(s.Input, blocks[40].data(), blocks[40].size());
    s.OriginalLength = static_cast<int32_t>(blocks[40].size());
    s.Tag = 40;
    pool.Give();
    TBlockSlot& back = pool.Front();
    Coded expected = Reference(blocks[40], 9, coding.Key);
    EXPECT_EQ(back.Tag, 40u);
    EXPECT_TRUE((Coded{back.StoredLength, back.Compressed,
                       std::string(reinterpret_cast<const char*>(back.Data), static_cast<size_t>(back.Length))}) ==
                expected);
    // Blocks still in flight when the pool goes away are waited for, not written into freed slots.
    for (int i = 0; i < 16 && !pool.Full(); ++i) {
      TBlockSlot& more = pool.Next();
      std::memcpy(more.Input, blocks[i].data(), blocks[i].size());
      more.OriginalLength = static_cast<int32_t>(blocks[i].size());
      pool.Give();
    }
  }
}

// Markers in every slot's results, which no coder may touch while the owner holds them all.
void MarkSlots(const std::vector<TBlockSlot*>& slots) {
  for (TBlockSlot* s : slots) {
    s->Length = -1;
    s->Crc = 0xDEADBEEF;
  }
}

void ExpectMarked(const std::vector<TBlockSlot*>& slots) {
  for (size_t i = 0; i < slots.size(); ++i) {
    EXPECT_EQ(slots[i]->Length, -1) << "slot " << i << " was coded after the pool let it go";
    EXPECT_EQ(slots[i]->Crc, 0xDEADBEEFu) << "slot " << i;
  }
}

// Blocks given but taken by no worker when the pool is cleared are never coded afterwards: the
// pool goes on with only the blocks given after the clear, and no coder touches their slots. A
// block given then and dropped unused is not waited for (nobody will code it), and the next
// block comes back right.
TEST(BlockPoolTest, ClearingBlocksNoWorkerTookLeavesNoneForTheWorkers) {
  TBlockCoding coding = MaxCoding();
  const std::vector<std::string> blocks = SampleBlocks(8);
  auto give = [&](TBlockPool& pool, size_t i) -> TBlockSlot& {
    TBlockSlot& s = pool.Next();
    std::memcpy(s.Input, blocks[i].data(), blocks[i].size());
    s.OriginalLength = static_cast<int32_t>(blocks[i].size());
    s.Tag = i;
    pool.Give();
    return s;
  };
  for (int round = 0; round < 40; ++round) {
    const int threads = round % 2 == 0 ? 2 : 4;
    SCOPED_TRACE("threads " + std::to_string(threads) + ", round " + std::to_string(round));
    TBlockPool pool(coding, threads, 8);
    // Every worker waits, so the blocks are most likely still untaken when the pool is cleared.
    WaitUntil([&] { return pool.IdleWorkers() == threads; });
    const std::vector<TBlockSlot*> cleared = {&give(pool, 0), &give(pool, 1)};
    pool.Clear();
    ASSERT_TRUE(pool.Empty());
    // The worker woken for them finds nothing to code.
    MarkSlots(cleared);
    WaitUntil([&] { return pool.IdleWorkers() == threads; });
    ExpectMarked(cleared);
    give(pool, 2);
    pool.Drop();
    ASSERT_TRUE(pool.Empty());
    give(pool, 3);
    TBlockSlot& back = pool.Front();
    EXPECT_EQ(back.Tag, 3u);
    EXPECT_TRUE((Coded{back.StoredLength, back.Compressed,
                       std::string(reinterpret_cast<const char*>(back.Data), static_cast<size_t>(back.Length))}) ==
                Reference(blocks[3], 9, ""));
    pool.Pop();
    EXPECT_TRUE(pool.Empty());
  }
}

// Blocks of very different cost, handed over in runs of different lengths, are coded side by side
// by the workers and the owner and finish in any order; the owner still gets them back by number.

// Text blocks level 9 works hard on, and one-byte blocks among them: neighbouring blocks take
// very different times.
std::vector<std::string> UnevenBlocks(size_t count) {
  std::vector<std::string> all = SampleBlocks(count);
  for (size_t i = 0; i < count; ++i)
    if (i % 3 == 2) all[i].resize(1);
  return all;
}

void Fill(TBlockSlot& s, const std::string& block, uint64_t tag) {
  std::memcpy(s.Input, block.data(), block.size());
  s.OriginalLength = static_cast<int32_t>(block.size());
  s.Tag = tag;
}

Coded Back(const TBlockSlot& s) {
  return {s.StoredLength, s.Compressed, std::string(reinterpret_cast<const char*>(s.Data), static_cast<size_t>(s.Length))};
}

TEST(BlockPoolOrderTest, BlocksFinishingOutOfOrderComeBackInOrder) {
  TBlockCoding coding = MaxCoding();
  const std::vector<std::string> blocks = UnevenBlocks(500);
  std::vector<Coded> expected;
  for (const auto& b : blocks) expected.push_back(Reference(b, 9, ""));
  // Runs handed over at once, of one block up to many.
  const size_t runs[] = {40, 1, 7, 2, 16, 3, 33, 1, 1, 12};
  for (int threads : {2, 3, 8}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    TBlockPool pool(coding, threads, 48);
    size_t given = 0, taken = 0;
    for (size_t r = 0; taken < blocks.size(); ++r) {
      for (size_t k = 0; k < runs[r % std::size(runs)] && given < blocks.size() && !pool.Full(); ++k) {
        Fill(pool.Next(), blocks[given], given);
        ++given;
        pool.Stage();
      }
      pool.GiveStaged();
      // Take what is coded already, and at least one block, so the slots go round many times.
      do {
        TBlockSlot& s = pool.Front();
        ASSERT_EQ(s.Tag, taken);
        ASSERT_TRUE(Back(s) == expected[taken]) << "block " << taken;
        pool.Pop();
        ++taken;
      } while (!pool.Empty() && pool.FrontDone());
    }
  }
}

// Cleared while workers code and more blocks wait untaken: no waiting block is coded afterwards,
// into slots the owner has back.
TEST(BlockPoolOrderTest, ClearingWhileBlocksWaitLeavesNothingToCodeAfterwards) {
  TBlockCoding coding = MaxCoding("clearing key");
  const std::vector<std::string> blocks = SampleBlocks(64);
  for (int threads : {2, 4}) {
    for (int round = 0; round < 10; ++round) {
      SCOPED_TRACE("threads " + std::to_string(threads) + ", round " + std::to_string(round));
      TBlockPool pool(coding, threads, 64);
      WaitUntil([&] { return pool.IdleWorkers() == threads; });
      std::vector<TBlockSlot*> slots;
      for (size_t i = 0; i < blocks.size(); ++i) {
        slots.push_back(&pool.Next());
        Fill(*slots.back(), blocks[i], i);
        pool.Stage();
      }
      pool.GiveStaged();
      // The first block is coded: the workers are on the next ones, and many wait.
      WaitUntil([&] { return pool.FrontDone(); });
      pool.Clear();
      ASSERT_TRUE(pool.Empty());
      MarkSlots(slots);
      WaitUntil([&] { return pool.IdleWorkers() == threads; });
      ExpectMarked(slots);
      // And the pool goes on: the next blocks come back right, in the first slots again.
      for (size_t i = 0; i < 3; ++i) {
        Fill(pool.Next(), blocks[i], 100 + i);
        pool.Stage();
      }
      pool.GiveStaged();
      for (size_t i = 0; i < 3; ++i) {
        TBlockSlot& s = pool.Front();
        EXPECT_EQ(s.Tag, 100 + i);
        EXPECT_TRUE(Back(s) == Reference(blocks[i], 9, coding.Key)) << "block " << i;
        pool.Pop();
      }
    }
  }
}

// A block dropped while a worker codes it: the drop waits for that block, so its slot, given
// again at once, comes back with the new block's bytes; the blocks behind it come back as coded.
TEST(BlockPoolOrderTest, DroppingABlockBeingCodedLeavesItsSlotToTheNextBlock) {
  TBlockCoding coding = MaxCoding();
  // Full text blocks: each takes level 9 a while, so the second block is most likely being
  // coded when the first is.
  std::vector<std::string> blocks;
  for (const auto& b : SampleBlocks(128))
    if (b.size() == ArchiveBlockSize && b[0] != 0) blocks.push_back(b);
  blocks.resize(32);
  blocks.push_back(std::string(13, 'n'));
  blocks.push_back(std::string(1, 'o'));
  std::vector<Coded> expected;
  for (const auto& b : blocks) expected.push_back(Reference(b, 9, ""));
  for (int threads : {2, 4}) {
    for (int round = 0; round < 20; ++round) {
      SCOPED_TRACE("threads " + std::to_string(threads) + ", round " + std::to_string(round));
      TBlockPool pool(coding, threads, 32);
      for (size_t i = 0; i < 32; ++i) {
        Fill(pool.Next(), blocks[i], i);
        pool.Stage();
      }
      pool.GiveStaged();
      WaitUntil([&] { return pool.FrontDone(); });
      ASSERT_TRUE(Back(pool.Front()) == expected[0]);
      pool.Pop();
      pool.Drop();
      // Short blocks, their results shorter than the dropped one's, in the first two slots.
      for (size_t i = 32; i < 34; ++i) {
        Fill(pool.Next(), blocks[i], i);
        pool.Give();
      }
      for (uint64_t n = 2; n < 34; ++n) {
        TBlockSlot& s = pool.Front();
        ASSERT_EQ(s.Tag, n);
        ASSERT_TRUE(Back(s) == expected[n]) << "block " << n;
        pool.Pop();
      }
    }
  }
}

// A damaged block among many in flight raises at its own turn only: the blocks given with it,
// before and behind it, come back whole, and so do later blocks in its slot.
TEST(BlockPoolOrderTest, ADamagedBlockAmongManyRaisesForThatBlockOnly) {
  const std::vector<std::string> blocks = SampleBlocks(100);
  std::vector<Coded> coded;
  for (const auto& b : blocks) coded.push_back(Reference(b, 9, ""));
  const size_t bad = 12;
  ASSERT_EQ(coded[bad].compressed, 1);
  std::memset(&coded[bad].bytes[2], 0xFF, coded[bad].bytes.size() - 2);
  TBlockCoding coding;
  coding.Direction = TBlockDirection::Decode;
  for (int threads : {1, 2, 4}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    TBlockPool pool(coding, threads, 32);
    size_t given = 0;
    for (size_t taken = 0; taken < blocks.size(); ++taken) {
      // Handed over a full pool at a time: the damaged block is coded beside the others.
      if (pool.Empty()) {
        while (given < blocks.size() && !pool.Full()) {
          TBlockSlot& s = pool.Next();
          std::memcpy(s.Input, coded[given].bytes.data(), coded[given].bytes.size());
          s.OriginalLength = static_cast<int32_t>(blocks[given].size());
          s.StoredLength = coded[given].stored;
          s.Compressed = coded[given].compressed;
          s.Tag = given++;
          pool.Stage();
        }
        pool.GiveStaged();
      }
      if (taken == bad) {
        EXPECT_THROW(pool.Front(), EZlibError);
        pool.Pop();
        continue;
      }
      TBlockSlot& s = pool.Front();
      EXPECT_EQ(s.Tag, taken);
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(s.Data), static_cast<size_t>(s.Length)), blocks[taken]);
      pool.Pop();
    }
  }
}

}  // namespace
