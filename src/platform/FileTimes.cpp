// File times: FILETIME (100 ns since 1601 UTC), local time and DOS date-times.
// Local time is the zone's offset at the instant concerned, not today's: a file's DOS time
// must not move by an hour when daylight-saving time begins, or every comparison of stored
// and present dates would flip twice a year.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <ctime>

#include "platform/HostFiles.h"

namespace {

constexpr int64_t kTicksPerSecond = 10000000;
constexpr int64_t kEpochDelta = 11644473600;  // seconds from 1601-01-01 to 1970-01-01


timespec ToTimespec(const FILETIME& ft) {
  timespec ts{};
  int64_t v = static_cast<int64_t>(ft.Value);
  ts.tv_sec = v / kTicksPerSecond - kEpochDelta;
  ts.tv_nsec = (v % kTicksPerSecond) * 100;
  return ts;
}

// Seconds since 1970 (may be negative) of a FILETIME, and the ticks below the second.
int64_t Seconds(const FILETIME& ft) { return static_cast<int64_t>(ft.Value / kTicksPerSecond) - kEpochDelta; }
uint64_t SubSecond(const FILETIME& ft) { return ft.Value % kTicksPerSecond; }

FILETIME FromSeconds(int64_t seconds, uint64_t sub) {
  FILETIME ft;
  ft.Value = static_cast<uint64_t>(seconds + kEpochDelta) * kTicksPerSecond + sub;
  return ft;
}

bool DosOf(const timespec& utc, int32_t& dos) {
  FILETIME local;
  WORD d, t;
  if (!FileTimeToLocalFileTime(hostfs::FileTimeOf(utc), local) || !FileTimeToDosDateTime(local, d, t))
    return false;
  dos = static_cast<int32_t>((static_cast<uint32_t>(d) << 16) | t);
  return true;
}

}  // namespace

bool FileTimeToLocalFileTime(const FILETIME& utc, FILETIME& local) {
  time_t t = static_cast<time_t>(Seconds(utc));
  tm parts{};
  if (!localtime_r(&t, &parts)) return hostfs::Fail(ERROR_INVALID_PARAMETER);
  local = FromSeconds(Seconds(utc) + parts.tm_gmtoff, SubSecond(utc));
  return true;
}

namespace {

// The zone is read again at most once a second: mktime reads it on every call (a status of the
// zone file each time) and searches for the instant, which a restore would do per file.
void FreshZone() {
  static std::atomic<int64_t> lastCheck{INT64_MIN};
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  if (now.tv_sec != lastCheck.exchange(now.tv_sec)) tzset();
}

// The instant of a local reading when the zone keeps one offset from a day before it to a day
// after it, so that the reading occurs exactly once; false near any change of offset, where
// the full rule below decides.
bool SteadyZoneInstant(int64_t localSeconds, int64_t& instant) {
  constexpr int64_t kReach = 26 * 3600;  // beyond any difference of two offsets
  time_t guess = static_cast<time_t>(localSeconds);
  tm g{};
  if (!localtime_r(&guess, &g)) return false;
  const time_t t = static_cast<time_t>(localSeconds - g.tm_gmtoff);
  for (time_t probe : {t, t - kReach, t + kReach}) {
    tm p{};
    if (!localtime_r(&probe, &p) || p.tm_gmtoff != g.tm_gmtoff || p.tm_isdst != g.tm_isdst) return false;
  }
  instant = t;
  return true;
}

}  // namespace

// A local time that occurs twice (the hour repeated when clocks go back) is taken as the
// earlier instant; one that never occurs (skipped when clocks go forward) as the instant the
// same wall-clock reading would have had before the change.
bool LocalFileTimeToFileTime(const FILETIME& local, FILETIME& utc) {
  FreshZone();
  int64_t steady;
  if (SteadyZoneInstant(Seconds(local), steady)) {
    utc = FromSeconds(steady, SubSecond(local));
    return true;
  }
  time_t t = static_cast<time_t>(Seconds(local));
  tm parts{};
  if (!gmtime_r(&t, &parts)) return hostfs::Fail(ERROR_INVALID_PARAMETER);
  parts.tm_isdst = -1;
  tm copy = parts;
  errno = 0;
  time_t u = mktime(&copy);
  if (u == static_cast<time_t>(-1) && errno) return hostfs::Fail(ERROR_INVALID_PARAMETER);
  // Of the two readings of a repeated hour, prefer the one with daylight-saving time.
  tm dst = parts;
  dst.tm_isdst = 1;
  time_t ud = mktime(&dst);
  if (ud != static_cast<time_t>(-1) && ud != u) {
    tm check{};
    localtime_r(&ud, &check);
    if (check.tm_hour == parts.tm_hour && check.tm_min == parts.tm_min && ud < u) u = ud;
  }
  utc = FromSeconds(u, SubSecond(local));
  return true;
}

bool FileTimeToDosDateTime(const FILETIME& local, WORD& dosDate, WORD& dosTime) {
  time_t t = static_cast<time_t>(Seconds(local));
  tm p{};
  if (!gmtime_r(&t, &p)) return hostfs::Fail(ERROR_INVALID_PARAMETER);
  int year = p.tm_year + 1900;
  if (year < 1980 || year > 2107) return hostfs::Fail(ERROR_INVALID_PARAMETER);
  dosDate = static_cast<WORD>(((year - 1980) << 9) | ((p.tm_mon + 1) << 5) | p.tm_mday);
  dosTime = static_cast<WORD>((p.tm_hour << 11) | (p.tm_min << 5) | (p.tm_sec / 2));
  return true;
}

bool DosDateTimeToFileTime(WORD dosDate, WORD dosTime, FILETIME& local) {
  tm p{};
  p.tm_year = ((dosDate >> 9) & 0x7F) + 80;
  p.tm_mon = ((dosDate >> 5) & 0x0F) - 1;
  p.tm_mday = dosDate & 0x1F;
  p.tm_hour = (dosTime >> 11) & 0x1F;
  p.tm_min = (dosTime >> 5) & 0x3F;
  p.tm_sec = (dosTime & 0x1F) * 2;
  static const int days[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int year = p.tm_year + 1900;
  bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
  if (p.tm_mon < 0 || p.tm_mon > 11 || p.tm_mday < 1 || p.tm_mday > days[p.tm_mon] ||
      (p.tm_mon == 1 && p.tm_mday == 29 && !leap) || p.tm_hour > 23 || p.tm_min > 59 || p.tm_sec > 59)
    return hostfs::Fail(ERROR_INVALID_PARAMETER);
  local = FromSeconds(timegm(&p), 0);
  return true;
}

bool GetFileTime(HANDLE h, FILETIME* creation, FILETIME* lastAccess, FILETIME* lastWrite) {
  hostfs::OpenFile* f = hostfs::LookupHandle(h);
  if (!f) return hostfs::Fail(ERROR_INVALID_HANDLE);
  if (DWORD e = hostfs::Fault(FileOp::GetAttributes, f->path)) return hostfs::Fail(e);
  struct statx sx {};
  if (statx(f->fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0)
    return hostfs::Fail(WindowsErrorFromErrno(errno));
  auto conv = [](const struct statx_timestamp& t) {
    timespec ts{};
    ts.tv_sec = t.tv_sec;
    ts.tv_nsec = t.tv_nsec;
    return hostfs::FileTimeOf(ts);
  };
  if (creation) *creation = conv(sx.stx_mask & STATX_BTIME ? sx.stx_btime : sx.stx_mtime);
  if (lastAccess) *lastAccess = conv(sx.stx_atime);
  if (lastWrite) *lastWrite = conv(sx.stx_mtime);
  return true;
}

// The creation time has no settable counterpart on Linux and is passed over.
bool SetFileTime(HANDLE h, const FILETIME* /*creation*/, const FILETIME* lastAccess,
                 const FILETIME* lastWrite) {
  hostfs::OpenFile* f = hostfs::LookupHandle(h);
  if (!f) return hostfs::Fail(ERROR_INVALID_HANDLE);
  if (DWORD e = hostfs::Fault(FileOp::SetTime, f->path)) return hostfs::Fail(e);
  if (!(f->access & GENERIC_WRITE)) return hostfs::Fail(ERROR_ACCESS_DENIED);
  timespec times[2];
  times[0].tv_nsec = times[1].tv_nsec = UTIME_OMIT;
  if (lastAccess) times[0] = ToTimespec(*lastAccess);
  if (lastWrite) times[1] = ToTimespec(*lastWrite);
  // Setting a time is no change of content: a cleared archive bit stays cleared.
  // A file this opening made or changed has no stamp unless the layer wrote one since.
  const bool noStamp = f->stampDropped && f->stampsAtDrop == hostfs::StampsWritten();
  struct stat before {};
  bool cleared = !noStamp && fstat(f->fd, &before) == 0 && hostfs::ArchiveClearedFd(f->fd, before);
  if (futimens(f->fd, times) != 0) return hostfs::Fail(WindowsErrorFromErrno(errno));
  if (cleared) hostfs::StampArchiveClearedFd(f->fd);
  return true;
}

int32_t FileAge(const std::string& path) {
  if (DWORD e = hostfs::Fault(FileOp::GetAttributes, path)) {
    SetLastError(e);
    return -1;
  }
  hostfs::Resolved r;
  DWORD error;
  if (!hostfs::Resolve(path, r, error)) {
    SetLastError(error);
    return -1;
  }
  if (!r.exists || S_ISDIR(r.st.st_mode)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return -1;
  }
  int32_t dos;
  return DosOf(r.st.st_mtim, dos) ? dos : -1;
}

int32_t FileGetDate(HANDLE h) {
  FILETIME write;
  if (!GetFileTime(h, nullptr, nullptr, &write)) return -1;
  int32_t dos;
  return DosOf(ToTimespec(write), dos) ? dos : -1;
}

bool FileSetDate(const std::string& path, int32_t dosDateTime) {
  FILETIME local, utc;
  auto v = static_cast<uint32_t>(dosDateTime);
  if (!DosDateTimeToFileTime(static_cast<WORD>(v >> 16), static_cast<WORD>(v & 0xFFFF), local) ||
      !LocalFileTimeToFileTime(local, utc))
    return false;
  HANDLE h = CreateFile(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
  if (h == INVALID_HANDLE_VALUE) return false;
  bool ok = SetFileTime(h, &utc, &utc, &utc);
  DWORD error = GetLastError();
  CloseHandle(h);
  if (!ok) SetLastError(error);
  return ok;
}

namespace hostfs {

FILETIME FileTimeOf(const timespec& ts) {
  FILETIME ft;
  ft.Value = static_cast<uint64_t>((ts.tv_sec + kEpochDelta) * kTicksPerSecond + ts.tv_nsec / 100);
  return ft;
}

}  // namespace hostfs
