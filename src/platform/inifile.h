// INI files as the Windows profile functions treat them, behind the class library's TIniFile.
//
//   [Section]
//   Key=Value
//
// Section and key names compare without case; where a name occurs twice the first occurrence
// wins. Blanks and tabs around names and values are dropped when reading, and a value wrapped
// in a pair of matching quotes (' or ") loses them. A value reads as at most 2047 characters.
// Lines before the first section and lines starting with ';' belong to no key.
//
// The file is read once, when first needed; every write then changes the file in place at once
// (a changed line replaced, a new key after the last line of its section, a new section at the
// end), keeping every other line as it stood. Lines are written with CR LF. A write that the
// file system refuses raises EIniFileException "Unable to write to <file>". A missing file
// reads as empty and is created by the first write.
#pragma once

#include <string>
#include <vector>

#include "platform/sysutils.h"

class EIniFileException : public Exception {
 public:
  using Exception::Exception;
};

class TIniFile {
 public:
  explicit TIniFile(std::string fileName);
  TIniFile(const TIniFile&) = delete;
  TIniFile& operator=(const TIniFile&) = delete;

  const std::string FileName;

  bool SectionExists(const std::string& Section);
  bool ValueExists(const std::string& Section, const std::string& Ident);

  // The value, or Default when the key is missing (a key with an empty value reads as "").
  std::string ReadString(const std::string& Section, const std::string& Ident, const std::string& Default);
  // Decimal, or hexadecimal after "$" or after "0x"/"0X" in a value of more than two characters;
  // Default when the key is missing or its value is not a number.
  int ReadInteger(const std::string& Section, const std::string& Ident, int Default);
  // An integer that is not 0 is true.
  bool ReadBool(const std::string& Section, const std::string& Ident, bool Default);

  // The section's key names in file order, each once (its first spelling).
  void ReadSection(const std::string& Section, TStringList& Strings);
  // "Key=Value" for each key of the section, in file order, each once, the value as ReadString
  // gives it.
  void ReadSectionValues(const std::string& Section, TStringList& Strings);
  // The names of the file's sections in file order, each once.
  void ReadSections(TStringList& Strings);

  void WriteString(const std::string& Section, const std::string& Ident, const std::string& Value);
  void WriteInteger(const std::string& Section, const std::string& Ident, int Value);
  void WriteBool(const std::string& Section, const std::string& Ident, bool Value);  // "1" or "0"

  // Removes every occurrence of the section with all its lines; nothing when it is missing.
  void EraseSection(const std::string& Section);
  // Removes the key's first line in the section; nothing when it is missing.
  void DeleteKey(const std::string& Section, const std::string& Ident);

 private:
  struct Line {
    std::string text;     // as in the file, without its line end
    std::string name;     // section name (header) or key name (trimmed)
    std::string value;    // key lines: the value as stored, trimmed
    enum Kind { Other, Header, Key } kind = Other;
  };

  void Load();
  void Flush();
  // Index of the first header of the section, or -1.
  int FindSection(const std::string& Section) const;
  // End of the section starting at header index h: the index of the next header, or the end.
  int SectionEnd(int h) const;
  // Index of the first key line of the section named, or -1.
  int FindKey(const std::string& Section, const std::string& Ident) const;

  std::vector<Line> lines_;
  bool loaded_ = false;
};
