/*
 * Runs a table of INI cases. Each case puts its bytes on the temporary T: drive, acts through
 * TIniFile, and checks both the text returned and the file's bytes afterwards. Further tests cover
 * a missing file that is created on its first write, and refused writes that raise
 * EIniFileException and leave the file as it was. A last test checks a rewrite that makes the file
 * shorter.
 */
#include "platform/inifile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "TempDrive.h"
#include "platform/files.h"

namespace {

// Joins with '|' so that a whole list compares as one string.
std::string Joined(const TStringList& list) {
  std::string s;
  for (int i = 0; i < list.Count(); ++i) s += (i ? "|" : "") + list[i];
  return s;
}

struct IniCase {
  const char* name;
  std::string before;  // the file's bytes before the action
  std::function<std::string(TIniFile&)> act;
  std::string result;             // what the action gives back
  const char* after = nullptr;    // the file's bytes after; null: left untouched
};

// 3000 characters, more than the 2047 a read keeps.
const std::string LongValue(3000, 'v');

const IniCase kCases[] = {
    {"SectionAndKeyWithoutCase", "[How]\r\nMode=3\r\n",
     [](TIniFile& f) { return f.ReadString("hOW", "MODE", "d"); }, "3"},
    {"FirstSectionWinsForReading", "[A]\r\nk=1\r\n[a]\r\nk=2\r\nj=5\r\n",
     [](TIniFile& f) { return f.ReadString("A", "k", "d") + f.ReadString("A", "j", "d"); }, "1d"},
    {"FirstKeyWins", "[A]\r\nk=1\r\nK=2\r\n",
     [](TIniFile& f) {
       TStringList keys;
       f.ReadSection("A", keys);
       // K matches k, so it reads the first line's 1, and ReadSection lists the key once under its
       // first spelling.
       return f.ReadString("A", "K", "d") + ":" + Joined(keys);
     },
     "1:k"},
    {"BlanksAroundNamesAndValuesDropped", "[ A ]\r\n \tkey  =  v a l \t\r\n",
     [](TIniFile& f) { return "<" + f.ReadString("a", "KEY", "d") + ">"; }, "<v a l>"},
    {"MatchingQuotesDropped", "[A]\r\nd=\"x y\"\r\ns='x'\r\nm=\"x'\r\nq=\"\r\n",
     [](TIniFile& f) {
       // Only a matching pair of quotes is stripped: m's quotes differ and q is a lone quote, so
       // both keep theirs.
       return f.ReadString("A", "d", "") + "," + f.ReadString("A", "s", "") + "," + f.ReadString("A", "m", "") +
              "," + f.ReadString("A", "q", "");
     },
     "x y,x,\"x',\""},
    {"ValueCutTo2047", "[A]\r\nk=" + LongValue + "\r\n",
     [](TIniFile& f) { return std::to_string(f.ReadString("A", "k", "").size()); }, "2047"},
    {"MissingKeyGivesDefaultEmptyValueDoesNot", "[A]\r\nempty=\r\nbare\r\n",
     [](TIniFile& f) {
       // An empty value and a bare line without '=' both read as empty, not as the default. The
       // default comes only for a missing key or section.
       return f.ReadString("A", "missing", "d") + "," + f.ReadString("A", "empty", "d") + "," +
              f.ReadString("A", "bare", "d") + "," + f.ReadString("B", "empty", "d");
     },
     "d,,,d"},
    {"LineFeedsAloneAndNoFinalLineEnd", "[A]\nk=1\n[B]\nm=2",
     [](TIniFile& f) { return f.ReadString("A", "k", "d") + f.ReadString("B", "m", "d"); }, "12"},
    {"KeysBeforeFirstSectionAndCommentsAreNoKeys", "k=0\r\n[A]\r\n;k=1\r\nj=2\r\n",
     [](TIniFile& f) {
       TStringList keys;
       f.ReadSection("A", keys);
       // Lines before the first section and lines starting with ';' give no keys, so only j is
       // listed and both lookups of k give the default.
       return Joined(keys) + ":" + f.ReadString("A", "k", "d") + ":" + f.ReadString("", "k", "d");
     },
     "j:d:d"},
    {"Integers", "[N]\r\na=0x1F\r\nb=$10\r\nc=0x\r\nd=12abc\r\ne=-5\r\nf= 7 \r\ng=0X7fffffff\r\n",
     [](TIniFile& f) {
       std::string s;
       // 0x and $ read hex (0x1F is 31, $10 is 16), and blanks around the number are allowed. A
       // bare prefix or trailing letters give the default. 0X7fffffff shows an upper-case prefix
       // reaching the 32-bit maximum.
       for (const char* k : {"a", "b", "c", "d", "e", "f", "g", "missing"}) s += std::to_string(f.ReadInteger("N", k, -1)) + ",";
       return s;
     },
     "31,16,-1,-1,-5,7,2147483647,-1,"},
    {"Booleans", "[B]\r\na=2\r\nb=0\r\nc=yes\r\n",
     [](TIniFile& f) {
       std::string s;
       // Any nonzero integer reads true and 0 reads false. Text that is no number, like yes, gives
       // the default, true here.
       for (const char* k : {"a", "b", "c", "missing"}) s += f.ReadBool("B", k, true) ? "1" : "0";
       return s;
     },
     "1011"},
    {"SectionValuesEachKeyOnceInFileOrder", "[Include]\r\nFiles1=C:\\a\\*.*\r\nX=y=z\r\nfiles1=other\r\nFiles0=\r\n",
     [](TIniFile& f) {
       TStringList values;
       // Each key appears once, as its first line, in file order. A value keeps any further '=',
       // and an empty value keeps its key.
       f.ReadSectionValues("INCLUDE", values);
       return Joined(values);
     },
     "Files1=C:\\a\\*.*|X=y=z|Files0="},
    {"SectionsEachOnce", "; top\r\n[A]\r\n[B]\r\n[a]\r\n",
     [](TIniFile& f) {
       TStringList names;
       f.ReadSections(names);
       // Sections are listed once under their first spelling, and SectionExists ignores case.
       return Joined(names) + (f.SectionExists("b") ? "+" : "-") + (f.SectionExists("C") ? "+" : "-");
     },
     "A|B+-"},
    {"WriteReplacesInPlaceKeepingSpelling", "; kept\r\n[A]\r\nkey=1\r\nz=2\r\n[B]\r\nm=2\r\n",
     [](TIniFile& f) {
       // Only the value changes: the key keeps its spelling, and comments and other sections are
       // rewritten unchanged.
       f.WriteString("a", "KEY", "9");
       return f.ReadString("A", "key", "");
     },
     "9", "; kept\r\n[A]\r\nkey=9\r\nz=2\r\n[B]\r\nm=2\r\n"},
    {"NewKeyAfterLastLineOfItsSection", "[A]\r\nk=1\r\n\r\n[B]\r\nm=2\r\n",
     [](TIniFile& f) {
       // A new key goes after its section's last key line, before the blank line that separates it
       // from [B].
       f.WriteInteger("A", "j", -4);
       f.WriteBool("B", "t", true);
       f.WriteBool("B", "f", false);
       return std::string();
     },
     "", "[A]\r\nk=1\r\nj=-4\r\n\r\n[B]\r\nm=2\r\nt=1\r\nf=0\r\n"},
    {"NewSectionAtTheEnd", "[A]\nk=1",
     [](TIniFile& f) {
       // A missing section is appended at the end, and the rewrite ends every line with CR LF,
       // even where the file had LF alone.
       f.WriteString("C", "x", "a b");
       return f.ReadString("c", "X", "");
     },
     "a b", "[A]\r\nk=1\r\n[C]\r\nx=a b\r\n"},
    {"WriteToSecondOccurrenceGoesToTheFirst", "[A]\r\nk=1\r\n[A]\r\nj=2\r\n",
     [](TIniFile& f) {
       // j exists only in the second [A], yet the write adds it to the first and leaves the second
       // untouched.
       f.WriteString("A", "j", "3");
       return std::string();
     },
     "", "[A]\r\nk=1\r\nj=3\r\n[A]\r\nj=2\r\n"},
    {"EraseRemovesEveryOccurrenceKeepsOthers", "[A]\r\nk=1\r\n\r\n[B]\r\nm=2\r\n[a]\r\nz=3\r\n",
     [](TIniFile& f) {
       // Every [A], whatever its case, goes with its keys and the blank line after them.
       f.EraseSection("a");
       return std::string(f.SectionExists("A") ? "still" : "gone");
     },
     "gone", "[B]\r\nm=2\r\n"},
    {"EraseThenWriteAppendsTheSectionAfterTheOthers", "[ID]\r\nold=1\r\n[Mine]\r\nq=1\r\n",
     [](TIniFile& f) {
       // The section written again goes at the end, after [Mine], not back to its old place.
       f.EraseSection("ID");
       f.WriteBool("ID", "VintrelBackup", true);
       return std::string();
     },
     "", "[Mine]\r\nq=1\r\n[ID]\r\nVintrelBackup=1\r\n"},
    {"EraseOfMissingSectionLeavesFileAlone", "[A]\nk=1\n",
     [](TIniFile& f) {
       f.EraseSection("B");
       return std::string();
     },
     ""},
    {"WritingTheSameValueLeavesFileAlone", "[A]\nk = 1\n",
     [](TIniFile& f) {
       // The stored value already equals the new one, so nothing is rewritten; the blanks around
       // '=' and the LF endings stay.
       f.WriteString("A", "k", "1");
       return std::string();
     },
     ""},
    {"DeleteKey", "[A]\r\nk=1\r\nj=2\r\n",
     [](TIniFile& f) {
       // Key names match without case, and deleting a missing key does nothing.
       f.DeleteKey("A", "K");
       f.DeleteKey("A", "missing");
       return std::to_string(f.ValueExists("A", "k")) + std::to_string(f.ValueExists("A", "j"));
     },
     "01", "[A]\r\nj=2\r\n"},
};

class IniFileTable : public TempDrive, public ::testing::WithParamInterface<IniCase> {};

TEST_P(IniFileTable, Behaves) {
  const IniCase& c = GetParam();
  WriteHost("set.ini", c.before);
  TIniFile ini("T:\\set.ini");
  EXPECT_EQ(c.act(ini), c.result);
  // Comparing with before when after is null catches any rewrite, even one that changes only line
  // ends.
  EXPECT_EQ(ReadHost("set.ini"), c.after ? std::string(c.after) : c.before);
}

INSTANTIATE_TEST_SUITE_P(Cases, IniFileTable, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<IniCase>& info) { return std::string(info.param.name); });

using IniFileFiles = TempDrive;

TEST_F(IniFileFiles, MissingFileReadsEmptyAndFirstWriteCreatesIt) {
  // A missing file reads as empty, and erasing from it writes nothing, so no file appears.
  TIniFile ini("T:\\new.SET");
  EXPECT_EQ(ini.ReadString("ID", "x", "d"), "d");
  EXPECT_FALSE(ini.SectionExists("ID"));
  ini.EraseSection("ID");
  EXPECT_FALSE(std::filesystem::exists(Host("new.SET")));
  ini.WriteString("ID", "x", "1");
  EXPECT_EQ(ReadHost("new.SET"), "[ID]\r\nx=1\r\n");
}

TEST_F(IniFileFiles, RefusedWritesRaiseAndLeaveTheFile) {
  WriteHost("ro.ini", "[A]\r\nk=1\r\n");
  // The read-only attribute makes the write below fail.
  ASSERT_TRUE(SetFileAttributes("T:\\ro.ini", FILE_ATTRIBUTE_READONLY));
  TIniFile ro("T:\\ro.ini");
  try {
    ro.WriteString("A", "k", "2");
    FAIL() << "a read-only file was written";
  } catch (const EIniFileException& e) {
    EXPECT_EQ(e.Message, "Unable to write to T:\\ro.ini");
  }
  EXPECT_EQ(ReadHost("ro.ini"), "[A]\r\nk=1\r\n");
  // Erasing a section that exists is a write, so it raises too.
  EXPECT_THROW(ro.EraseSection("A"), EIniFileException);

  // Reads and an erase with nothing to remove work here, but a write cannot create a file in a
  // folder that does not exist.
  TIniFile lost("T:\\no such folder\\x.ini");
  lost.EraseSection("A");  // nothing to erase: no write
  try {
    lost.WriteBool("A", "k", true);
    FAIL() << "a file in a missing folder was written";
  } catch (const EIniFileException& e) {
    EXPECT_EQ(e.Message, "Unable to write to T:\\no such folder\\x.ini");
  }
}

TEST_F(IniFileFiles, ShorterRewriteLeavesNoTail) {
  // A rewrite that makes the file shorter leaves no tail of the old bytes behind.
  std::string before = "[A]\r\nk=" + std::string(500, 'x') + "\r\n[B]\r\nm=1\r\n";
  WriteHost("s.ini", before);
  TIniFile ini("T:\\s.ini");
  // The file shrinks from 519 to 24 bytes, so a write that did not cut the file would leave 495
  // old bytes after m=1.
  ini.WriteString("A", "k", "short");
  EXPECT_EQ(ReadHost("s.ini"), "[A]\r\nk=short\r\n[B]\r\nm=1\r\n");
}

}  // namespace
