/*
 * Holds one block pool per job and builds it again only when the thread count, direction, level,
 * encryption or key changes. Every copy of the key it keeps is wiped when the pool goes, and End,
 * which the destructor also calls, stops the small files before the pool.
 */
#include "engine/RunScope.h"

#include <string.h>  // explicit_bzero

#include "engine/BlockPool.h"

TRunScope::TRunScope() = default;
TRunScope::~TRunScope() { End(); }

TBlockPool& TRunScope::CodingPool(int Threads, bool Decode, int Level, bool Encrypted, const std::string& Key) {
  const int threads = Threads > 0 ? Threads : TBlockPool::DefaultThreads();
  // Without encryption the key is treated as empty, so a different key alone never rebuilds an
  // unencrypted pool.
  const std::string key = Encrypted ? Key : std::string();
  if (!pool_ || poolThreads_ != threads || poolDecode_ != Decode || poolLevel_ != Level ||
      poolEncrypted_ != Encrypted || poolKey_ != key) {
    ReleasePool();
    TBlockCoding coding;
    coding.Direction = Decode ? TBlockDirection::Decode : TBlockDirection::Encode;
    coding.Level = Level;
    coding.Encrypted = Encrypted;
    coding.Key = key;
    pool_ = std::make_unique<TBlockPool>(coding, threads);
    // Wipes the local copy of the key once the pool has been built from it.
    if (!coding.Key.empty()) explicit_bzero(coding.Key.data(), coding.Key.size());
    poolThreads_ = threads;
    poolDecode_ = Decode;
    poolLevel_ = Level;
    poolEncrypted_ = Encrypted;
    poolKey_ = key;
  }
  return *pool_;
}

void TRunScope::ReleasePool() {
  // Blocks queued ahead go with the pool that holds them.
  smallFiles_.ForgetAhead();
  pool_.reset();
  if (!poolKey_.empty()) explicit_bzero(poolKey_.data(), poolKey_.size());
  poolKey_.clear();
}

void TRunScope::End() {
  smallFiles_.End();
  ReleasePool();
}
