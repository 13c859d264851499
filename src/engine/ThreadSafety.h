// Locks that clang's thread-safety analysis can follow (-Wthread-safety): members marked
// GUARDED_BY(mutex_) may only be touched with mutex_ held, functions marked REQUIRES(mutex_)
// only be called so. With gcc the marks are empty and the types are plain std::mutex locks.
#pragma once

#include <condition_variable>
#include <mutex>

#if defined(__clang__)
#define VINTREL_TS(x) __attribute__((x))
#else
#define VINTREL_TS(x)
#endif

#define CAPABILITY(x) VINTREL_TS(capability(x))
#define SCOPED_CAPABILITY VINTREL_TS(scoped_lockable)
#define GUARDED_BY(x) VINTREL_TS(guarded_by(x))
#define PT_GUARDED_BY(x) VINTREL_TS(pt_guarded_by(x))
#define REQUIRES(...) VINTREL_TS(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) VINTREL_TS(locks_excluded(__VA_ARGS__))
#define ACQUIRE(...) VINTREL_TS(acquire_capability(__VA_ARGS__))
#define RELEASE(...) VINTREL_TS(release_capability(__VA_ARGS__))
#define NO_THREAD_SAFETY_ANALYSIS VINTREL_TS(no_thread_safety_analysis)

class CAPABILITY("mutex") TMutex {
 public:
  void lock() ACQUIRE() { m_.lock(); }
  void unlock() RELEASE() { m_.unlock(); }
  std::mutex& Native() { return m_; }

 private:
  std::mutex m_;
};

// Holds a TMutex for its scope; Unlock and Lock let a long step run without it in between.
// Waits release and take the mutex again inside, as the analysis assumes of a held lock.
class SCOPED_CAPABILITY TLock {
 public:
  explicit TLock(TMutex& m) ACQUIRE(m) : lock_(m.Native()) {}
  ~TLock() RELEASE() {}
  TLock(const TLock&) = delete;
  TLock& operator=(const TLock&) = delete;

  void Unlock() RELEASE() { lock_.unlock(); }
  void Lock() ACQUIRE() { lock_.lock(); }
  // One wait, which may also end without a notification: callers wait in a loop on their
  // condition, written out where the analysis sees the lock held.
  void Wait(std::condition_variable& cv) { cv.wait(lock_); }

 private:
  std::unique_lock<std::mutex> lock_;
};
