// What a job holds for its length: the pool that codes its blocks and the source of its small
// files' bytes, with their threads and memory. The job's start and end (TKestrum::RunJob) bound
// it: on every way out of a job the threads stop, the bytes go and the key copies are wiped.
#pragma once

#include <memory>
#include <string>

#include "engine/SmallFileSource.h"

class TBlockPool;

class TRunScope {
 public:
  TRunScope();
  ~TRunScope();
  TRunScope(const TRunScope&) = delete;
  TRunScope& operator=(const TRunScope&) = delete;

  // The block coders (compress and encipher, or decipher and inflate) on Threads threads (0: one
  // per core), made on first use and made again when the job asks for another direction, level
  // or key.
  TBlockPool& CodingPool(int Threads, bool Decode, int Level, bool Encrypted, const std::string& Key);
  TSmallFileSource& SmallFiles() { return smallFiles_; }
  // Stops every thread and forgets what the job held.
  void End();

  // Ends the scope with the job, on every way out.
  class TJob {
   public:
    explicit TJob(TRunScope& Scope) : scope_(Scope) {}
    ~TJob() { scope_.End(); }
    TJob(const TJob&) = delete;
    TJob& operator=(const TJob&) = delete;

   private:
    TRunScope& scope_;
  };

 private:
  void ReleasePool();

  std::unique_ptr<TBlockPool> pool_;
  int poolThreads_ = 0;
  int poolLevel_ = -1;
  bool poolDecode_ = false;
  bool poolEncrypted_ = false;
  std::string poolKey_;
  TSmallFileSource smallFiles_;
};
