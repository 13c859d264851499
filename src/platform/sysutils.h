// The class library's general services the rest of the program leans on: exceptions,
// string lists, dates and times, and text formatting. No POSIX and no Qt in this header.
// Strings are single-byte Windows-1252 throughout.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <initializer_list>
#include <string>
#include <variant>
#include <vector>

// ---------------------------------------------------------------------------------------------
// Exceptions

class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : Message(std::move(message)) {}
  const char* what() const noexcept override { return Message.c_str(); }
  std::string Message;
};

// A file operation failed; ErrorCode is the Windows error number (2, 3, 5, 21, 32, 39, 112...).
class EInOutError : public Exception {
 public:
  EInOutError(std::string message, int errorCode) : Exception(std::move(message)), ErrorCode(errorCode) {}
  int ErrorCode;
};

// The silent abort: callers unwind without showing anything.
class EAbort : public Exception {
 public:
  using Exception::Exception;
};

// A text that does not convert (StrToDate, StrToInt).
class EConvertError : public Exception {
 public:
  using Exception::Exception;
};

// Raises EInOutError for the given Windows error number, with the system's text for it.
[[noreturn]] void RaiseInOutError(int errorCode);
// "File not found", "Access denied", ... for a Windows error number.
std::string SysErrorMessage(int errorCode);

// ---------------------------------------------------------------------------------------------
// TStringList: an ordered list of strings with the class library's behaviour.
// IndexOf and the sorted order compare without case (as the class library does by default).

enum TDuplicates { dupIgnore, dupAccept, dupError };

class TStringList {
 public:
  TStringList() = default;
  TStringList(std::initializer_list<std::string> items);

  int Count() const { return static_cast<int>(Items.size()); }
  const std::string& operator[](int index) const;
  std::string& operator[](int index);
  const std::string& Strings(int index) const { return (*this)[index]; }

  // Appends, or in a sorted list inserts at its place; a duplicate in a sorted list with
  // dupIgnore is not added and the index of the existing entry is returned.
  int Add(const std::string& s);
  void Insert(int index, const std::string& s);  // not allowed on a sorted list (raises)
  void Delete(int index);
  void Clear();
  int IndexOf(const std::string& s) const;  // -1 when absent
  // Binary search of a sorted list: true when found; index is the place either way.
  bool Find(const std::string& s, int& index) const;
  void Assign(const TStringList& other);
  void Exchange(int a, int b);
  void Sort();

  bool Sorted() const { return sorted_; }
  void SetSorted(bool sorted);
  TDuplicates Duplicates = dupIgnore;

  // All lines, each followed by CR LF; SetText splits on CR LF, LF or CR.
  std::string Text() const;
  void SetText(const std::string& text);

  std::vector<std::string> Items;

 private:
  bool sorted_ = false;
};

// Compares without case (Windows-1252 letters included); <0, 0, >0.
int AnsiCompareText(const std::string& a, const std::string& b);
bool SameText(const std::string& a, const std::string& b);
std::string AnsiUpperCase(const std::string& s);
std::string AnsiLowerCase(const std::string& s);
std::string Trim(const std::string& s);
std::string IntToStr(int64_t value);
int StrToInt(const std::string& s);                    // raises EConvertError
int StrToIntDef(const std::string& s, int fallback);

// ---------------------------------------------------------------------------------------------
// Dates and times. TDateTime counts days since 1899-12-30 in local time; the fraction is the
// time of day.

using TDateTime = double;

TDateTime EncodeDate(int year, int month, int day);           // raises EConvertError when invalid
TDateTime EncodeTime(int hour, int minute, int second, int msec);
bool TryEncodeDate(int year, int month, int day, TDateTime& result);
void DecodeDate(TDateTime value, int& year, int& month, int& day);
void DecodeTime(TDateTime value, int& hour, int& minute, int& second, int& msec);
TDateTime Now();
TDateTime Date();

// DOS date-time: date in the high 16 bits, time in the low 16 bits, local time, 2-second steps.
TDateTime FileDateToDateTime(int32_t dosDateTime);
int32_t DateTimeToFileDate(TDateTime value);  // 0 outside 1980..2107

// Milliseconds since the system started, wrapping at 2^32.
uint32_t GetTickCount();

// Test seams: replace the clock and the tick count; an empty function restores the real one.
void SetNowSourceForTests(std::function<TDateTime()> source);
void SetTickSourceForTests(std::function<uint32_t()> source);

// ---------------------------------------------------------------------------------------------
// Locale-dependent formats, in the Windows forms ("M/d/yyyy", "h:mm:ss AMPM"...).

struct TFormatSettings {
  std::string ShortDateFormat = "M/d/yyyy";
  std::string LongTimeFormat = "h:mm:ss AMPM";
  char DateSeparator = '/';
  char TimeSeparator = ':';
  char DecimalSeparator = '.';
  std::string TimeAMString = "AM";
  std::string TimePMString = "PM";
  char ThousandSeparator = ',';  // %n and FormatFloat's ','
};

// The program's settings; filled from the host locale (LC_TIME, LC_NUMERIC) by
// LoadFormatSettingsFromLocale, pinned by tests by plain assignment.
extern TFormatSettings FormatSettings;
void LoadFormatSettingsFromLocale();

// One argument of Format: an integer, a floating-point number or a string.
using TVarRec = std::variant<int64_t, double, std::string>;

// The class library's Format: %d, %u, %x, %s, %f, %e, %g, %n, %m, %% with width, precision
// and '-' flag. Decimals round halves away from zero at the shown digit and use
// FormatSettings.DecimalSeparator: Format("%6.1f", {2.25}) is "   2.3".
std::string Format(const std::string& format, std::initializer_list<TVarRec> args);
// FormatFloat with the class library's picture strings ("0.0", "#,##0", "0.00").
std::string FormatFloat(const std::string& picture, double value);
// FormatDateTime for the picture strings the program uses: "c" (short date, a blank and the
// long time; the date alone when the time is midnight), "hh:mm:ss", "mm-dd-yyyy hh-mm-ss",
// and the general letters d, dd, m, mm, yy, yyyy, h, hh, n, nn, s, ss, AM/PM, ampm.
std::string FormatDateTime(const std::string& picture, TDateTime value);
std::string DateToStr(TDateTime value);
std::string DateTimeToStr(TDateTime value);
// Reads a date by FormatSettings.ShortDateFormat; raises EConvertError with
// "'<text>' is not a valid date" when the text is not one.
TDateTime StrToDate(const std::string& text);

// Rounds halves to the even neighbour, as the class library's Round does.
int64_t Round(double value);
