/*
 * Keeps an INI file in memory as a vector of Line records, one per text line, each with its text
 * as read and, for headers and keys, the parsed name and value. Load fills lines_ once, and the
 * index helpers FindSection, SectionEnd and FindKey search it. Every public method reaches Load
 * before it looks at lines_. Each change edits lines_ and then calls Flush, which rewrites the
 * whole file from the stored texts, so lines that were not touched come back as they were.
 */
#include "platform/inifile.h"

#include "platform/files.h"

namespace {

// The longest value a read hands back: the profile functions' 2048-byte buffer less its NUL.
constexpr size_t MaxValueLength = 2047;

// Newline is not a blank because Load has already split the text on it.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// Strips blanks from both ends, so "  a b\t" becomes "a b"; an all-blank string becomes empty.
std::string TrimBlanks(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && IsBlank(s[b])) ++b;
  while (e > b && IsBlank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

std::string Unquoted(const std::string& v) {
  // Needs at least two characters, so a lone quote stays as it is and "" becomes empty; mismatched
  // quotes such as "a' are kept.
  if (v.size() > 1 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
    return v.substr(1, v.size() - 2);
  return v;
}

}  // namespace

TIniFile::TIniFile(std::string fileName) : FileName(std::move(fileName)) {}

void TIniFile::Load() {
  if (loaded_) return;
  // Set before the open, so a missing file also counts as loaded and is not retried; the first
  // write then creates it.
  loaded_ = true;
  lines_.clear();
  HANDLE h = CreateFile(FileName, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
  if (h == INVALID_HANDLE_VALUE) return;  // a missing or unreadable file has no keys
  std::string text;
  char buffer[65536];
  DWORD got = 0;
  while (ReadFile(h, buffer, sizeof buffer, got) && got > 0) text.append(buffer, got);
  CloseHandle(h);

  // A final newline ends the loop without adding an empty line, so "a\r\nb\r\n" gives the two
  // lines "a" and "b".
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    Line line;
    line.text = text.substr(at, end - at);
    if (!line.text.empty() && line.text.back() == '\r') line.text.pop_back();
    at = end + 1;

    std::string body = TrimBlanks(line.text);
    // The name is what lies between '[' and the last ']', and anything after that ']' is ignored.
    // A line with '[' but no ']' stays Other.
    if (!body.empty() && body[0] == '[') {
      size_t close = body.rfind(']');
      if (close != std::string::npos) {
        line.kind = Line::Header;
        line.name = TrimBlanks(body.substr(1, close - 1));
      }
    } else if (!body.empty() && body[0] != ';') {
      size_t eq = body.find('=');
      std::string name = TrimBlanks(body.substr(0, eq));
      if (!name.empty()) {
        line.kind = Line::Key;
        line.name = name;
        if (eq != std::string::npos) line.value = TrimBlanks(body.substr(eq + 1));
      }
    }
    // Every line is kept, including comments and blanks, so that Flush can write it back
    // unchanged.
    lines_.push_back(std::move(line));
  }
}

// Every line, the last included, ends with CR LF.
void TIniFile::Flush() {
  std::string text;
  for (const Line& line : lines_) {
    text += line.text;
    text += "\r\n";
  }
  HANDLE h = CreateFile(FileName, GENERIC_WRITE, 0, OPEN_ALWAYS);
  bool ok = h != INVALID_HANDLE_VALUE;
  if (ok) {
    DWORD written = 0;
    // SetEndOfFile cuts off the old tail when the new text is shorter, because OPEN_ALWAYS does
    // not truncate.
    ok = WriteFile(h, text.data(), static_cast<DWORD>(text.size()), written) && written == text.size() &&
         SetEndOfFile(h);
    // CloseHandle is called even when the write failed, and its failure also counts.
    ok = CloseHandle(h) && ok;
  }
  if (!ok) throw EIniFileException("Unable to write to " + FileName);
}

int TIniFile::FindSection(const std::string& Section) const {
  for (size_t i = 0; i < lines_.size(); ++i)
    if (lines_[i].kind == Line::Header && SameText(lines_[i].name, Section)) return static_cast<int>(i);
  return -1;
}

int TIniFile::SectionEnd(int h) const {
  size_t i = static_cast<size_t>(h) + 1;
  while (i < lines_.size() && lines_[i].kind != Line::Header) ++i;
  return static_cast<int>(i);
}

// Searches only the first occurrence of the section, so keys under a repeated header are never
// found.
int TIniFile::FindKey(const std::string& Section, const std::string& Ident) const {
  int h = FindSection(Section);
  if (h < 0) return -1;
  int end = SectionEnd(h);
  for (int i = h + 1; i < end; ++i)
    if (lines_[static_cast<size_t>(i)].kind == Line::Key && SameText(lines_[static_cast<size_t>(i)].name, Ident))
      return i;
  return -1;
}

bool TIniFile::SectionExists(const std::string& Section) {
  Load();
  return FindSection(Section) >= 0;
}

bool TIniFile::ValueExists(const std::string& Section, const std::string& Ident) {
  Load();
  return FindKey(Section, Ident) >= 0;
}

std::string TIniFile::ReadString(const std::string& Section, const std::string& Ident, const std::string& Default) {
  Load();
  int k = FindKey(Section, Ident);
  if (k < 0) return Default;
  std::string value = Unquoted(lines_[static_cast<size_t>(k)].value);
  if (value.size() > MaxValueLength) value.resize(MaxValueLength);
  return value;
}

int TIniFile::ReadInteger(const std::string& Section, const std::string& Ident, int Default) {
  std::string text = ReadString(Section, Ident, "");
  // "0x1F" becomes "$1F" before it reaches StrToIntDef. A bare "0x" is not changed and falls
  // through to Default.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.replace(0, 2, "$");
  return StrToIntDef(text, Default);
}

bool TIniFile::ReadBool(const std::string& Section, const std::string& Ident, bool Default) {
  // The default is passed as 1 or 0, so a missing or non-numeric value yields Default itself.
  return ReadInteger(Section, Ident, Default ? 1 : 0) != 0;
}

void TIniFile::ReadSection(const std::string& Section, TStringList& Strings) {
  Load();
  Strings.Clear();
  int h = FindSection(Section);
  if (h < 0) return;
  int end = SectionEnd(h);
  // The sorted list gives a quick check, so a key name repeated later in the section is added only
  // once.
  TStringList seen;
  seen.SetSorted(true);
  seen.Duplicates = dupIgnore;
  for (int i = h + 1; i < end; ++i) {
    const Line& line = lines_[static_cast<size_t>(i)];
    if (line.kind != Line::Key) continue;
    int at;
    if (seen.Find(line.name, at)) continue;
    seen.Add(line.name);
    Strings.Add(line.name);
  }
}

void TIniFile::ReadSectionValues(const std::string& Section, TStringList& Strings) {
  TStringList keys;
  ReadSection(Section, keys);
  Strings.Clear();
  // Each value comes through ReadString, so it is the first occurrence's value, unquoted and
  // shortened to MaxValueLength.
  for (int i = 0; i < keys.Count(); ++i) Strings.Add(keys[i] + "=" + ReadString(Section, keys[i], ""));
}

void TIniFile::ReadSections(TStringList& Strings) {
  Load();
  Strings.Clear();
  for (const Line& line : lines_) {
    if (line.kind != Line::Header) continue;
    bool known = false;
    // Linear case-insensitive check, so repeated headers are listed once with their first
    // spelling.
    for (int i = 0; i < Strings.Count() && !known; ++i) known = SameText(Strings[i], line.name);
    if (!known) Strings.Add(line.name);
  }
}

void TIniFile::WriteString(const std::string& Section, const std::string& Ident, const std::string& Value) {
  Load();
  Line key;
  key.kind = Line::Key;
  key.name = TrimBlanks(Ident);
  key.value = TrimBlanks(Value);
  key.text = Ident + "=" + Value;
  int k = FindKey(Section, Ident);
  if (k >= 0) {
    Line& old = lines_[static_cast<size_t>(k)];
    // The stored value is trimmed while Value is compared as given, so only an exact match skips
    // the write.
    if (old.value == Value) return;  // nothing changes, the file is left alone
    key.name = old.name;  // the key keeps its spelling
    key.text = old.name + "=" + Value;
    old = key;
  } else {
    int h = FindSection(Section);
    if (h < 0) {
      Line header;
      header.kind = Line::Header;
      header.name = Section;
      header.text = "[" + Section + "]";
      lines_.push_back(header);
      lines_.push_back(key);
    } else {
      // After the section's last line that is not blank, so a blank line before the next
      // section stays where it was.
      int at = SectionEnd(h);
      while (at > h + 1 && TrimBlanks(lines_[static_cast<size_t>(at - 1)].text).empty()) --at;
      lines_.insert(lines_.begin() + at, key);
    }
  }
  Flush();
}

void TIniFile::WriteInteger(const std::string& Section, const std::string& Ident, int Value) {
  WriteString(Section, Ident, IntToStr(Value));
}

void TIniFile::WriteBool(const std::string& Section, const std::string& Ident, bool Value) {
  WriteString(Section, Ident, Value ? "1" : "0");
}

void TIniFile::EraseSection(const std::string& Section) {
  Load();
  bool changed = false;
  // FindSection is run again after each erase because indices shift. Each pass removes one
  // occurrence, from its header up to the next header.
  for (int h = FindSection(Section); h >= 0; h = FindSection(Section)) {
    lines_.erase(lines_.begin() + h, lines_.begin() + SectionEnd(h));
    changed = true;
  }
  if (changed) Flush();
}

void TIniFile::DeleteKey(const std::string& Section, const std::string& Ident) {
  Load();
  int k = FindKey(Section, Ident);
  if (k < 0) return;
  lines_.erase(lines_.begin() + k);
  Flush();
}
