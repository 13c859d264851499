// Interim: the few file-layer services the wizard needs until the platform layer lands.
// Removed when it does.
#include "platform/files.h"
#include "platform/sysutils.h"

// Converts text between Windows-1252 and UTF-8, maps the program's "C:" Windows paths to host
// paths and back, and replaces file extensions. The path functions build on the converters: host
// paths are UTF-8 and Windows paths are Windows-1252. This table is indexed by byte minus 0x80 and
// holds the code point for each byte 0x80..0x9F; every other byte is taken as its own code point.
static const char16_t kHigh[32] = {0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                   0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD,
                                   0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                   0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};

std::string Cp1252ToUtf8(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    unsigned cp = c >= 0x80 && c < 0xA0 ? kHigh[c - 0x80] : c;
    // Every code point here is below 0x10000, so one, two or three bytes are enough.
    if (cp < 0x80) out += static_cast<char>(cp);
    else if (cp < 0x800) { out += static_cast<char>(0xC0 | (cp >> 6)); out += static_cast<char>(0x80 | (cp & 0x3F)); }
    else { out += static_cast<char>(0xE0 | (cp >> 12)); out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F)); out += static_cast<char>(0x80 | (cp & 0x3F)); }
  }
  return out;
}

std::string Utf8ToCp1252(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    unsigned cp; int n;
    // The lead byte gives the sequence length and its own payload bits. A sequence cut off by the
    // end of the text uses the bits it has, and i then passes the end, which ends the loop.
    if (c < 0x80) { cp = c; n = 1; } else if ((c & 0xE0) == 0xC0) { cp = c & 0x1F; n = 2; }
    else if ((c & 0xF0) == 0xE0) { cp = c & 0x0F; n = 3; } else { cp = c & 0x07; n = 4; }
    for (int k = 1; k < n && i + k < text.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    i += n;
    // Code points below 0x80 and from 0xA0 to 0xFF are the same byte in Windows-1252. The rest are
    // looked up in the table, and any not found become '?'.
    if (cp < 0x80 || (cp >= 0xA0 && cp < 0x100)) { out += static_cast<char>(cp); continue; }
    char r = '?';
    for (int k = 0; k < 32; ++k) if (kHigh[k] == cp) r = static_cast<char>(0x80 + k);
    out += r;
  }
  return out;
}

std::string HostPathOf(const std::string& p) {
  // Only drive C has a host path; anything else gives "". For example, "C:\Data\x.txt" gives
  // "/Data/x.txt", and "C:" alone gives "/".
  if (p.size() < 2 || (p[0] != 'C' && p[0] != 'c') || p[1] != ':') return "";
  std::string out = p.substr(2);
  for (char& c : out) if (c == '\\') c = '/';
  return out.empty() ? "/" : Cp1252ToUtf8(out);
}

std::string WindowsPathOf(const std::string& host) {
  std::string out = "C:" + host;
  for (char& c : out) if (c == '/') c = '\\';
  return Utf8ToCp1252(out);
}

std::string ChangeFileExt(const std::string& path, const std::string& ext) {
  // A '\' or ':' after the last dot means the name has no extension. For example, "a.b\file" plus
  // ".txt" gives "a.b\file.txt", while "x.log" with ".bak" gives "x.bak".
  size_t dot = path.find_last_of(".\\:");
  if (dot == std::string::npos || path[dot] != '.') return path + ext;
  return path.substr(0, dot) + ext;
}

// Only records the flag; the items keep their present order.
void TStringList::SetSorted(bool sorted) { sorted_ = sorted; }
