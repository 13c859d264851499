/*
 * Tests the string list and the text helpers from sysutils. A sorted list compares without case
 * and, unless told otherwise, drops a duplicate while returning the index of the entry already
 * there. The Duplicates policy chooses between keeping a duplicate and raising. An unsorted list
 * takes positional edits and rejects out-of-range indexes. SetText splits on every kind of line
 * end, and the ANSI helpers fold case and parse integers.
 */
#include <gtest/gtest.h>

#include "platform/sysutils.h"

TEST(StringList, SortedListIgnoresCaseAndDuplicates) {
  TStringList list;
  list.SetSorted(true);
  EXPECT_EQ(list.Add("C:\\Data\\b.txt"), 0);
  // A.txt sorts before b.txt whatever the case, so it goes in at 0 and pushes b.txt to 1.
  EXPECT_EQ(list.Add("C:\\Data\\A.txt"), 0);
  // Add still returns an index, that of the matching entry already stored, so 0 here.
  EXPECT_EQ(list.Add("c:\\data\\a.TXT"), 0);  // the same path in other case: not added
  // c.txt lands after A.txt and b.txt, so Add reports 2.
  EXPECT_EQ(list.Add("C:\\Data\\c.txt"), 2);
  ASSERT_EQ(list.Count(), 3);
  // The first spelling is kept; the dropped duplicate did not overwrite it.
  EXPECT_EQ(list[0], "C:\\Data\\A.txt");
  EXPECT_EQ(list.IndexOf("C:\\DATA\\C.TXT"), 2);
  EXPECT_EQ(list.IndexOf("C:\\Data\\d.txt"), -1);
  int index;
  // When the string is absent, Find returns false and sets index to where it would go: bb.txt
  // sorts after b.txt and before c.txt, so 2.
  EXPECT_FALSE(list.Find("C:\\Data\\bb.txt", index));
  EXPECT_EQ(index, 2);
  // Inserting at a chosen position could break the order, so a sorted list raises.
  EXPECT_THROW(list.Insert(0, "x"), Exception);
}

TEST(StringList, DuplicatePolicies) {
  TStringList accept;
  accept.Duplicates = dupAccept;
  accept.SetSorted(true);
  accept.Add("a");
  accept.Add("A");
  EXPECT_EQ(accept.Count(), 2);
  TStringList error;
  error.Duplicates = dupError;
  error.SetSorted(true);
  error.Add("a");
  // With dupError a duplicate that differs only in case raises instead of being dropped.
  EXPECT_THROW(error.Add("A"), Exception);
}

TEST(StringList, UnsortedEditingAndText) {
  TStringList list{"one", "two"};
  list.Insert(1, "between");
  list.Add("three");
  list.Delete(0);
  // Every line, the last included, ends with CR LF.
  EXPECT_EQ(list.Text(), "between\r\ntwo\r\nthree\r\n");
  list.Exchange(0, 2);
  EXPECT_EQ(list[0], "three");
  // IndexOf ignores case on an unsorted list too.
  EXPECT_EQ(list.IndexOf("TWO"), 1);
  EXPECT_THROW(list[3], Exception);
  EXPECT_THROW(list.Delete(-1), Exception);
  TStringList copy;
  copy.Assign(list);
  EXPECT_EQ(copy.Items, list.Items);
  // Turning sorting on reorders the items already present.
  list.SetSorted(true);
  EXPECT_EQ(list.Items, (std::vector<std::string>{"between", "three", "two"}));
}

TEST(StringList, SetTextSplitsOnEveryLineEnd) {
  struct {
    const char* text;
    std::vector<std::string> lines;
  } cases[] = {
      {"a\r\nb\r\n", {"a", "b"}}, {"a\nb", {"a", "b"}}, {"a\rb\r", {"a", "b"}},
      {"a\r\n\r\nb", {"a", "", "b"}}, {"a\n\nb", {"a", "", "b"}}, {"", {}}, {"\r\n", {""}},
  };
  // Lone CR, lone LF and CR LF each end a line. An empty line between two ends is kept, a final
  // line end adds no empty item, and empty text gives no items.
  for (const auto& c : cases) {
    TStringList list;
    list.SetText(c.text);
    EXPECT_EQ(list.Items, c.lines) << c.text;
  }
}

TEST(AnsiText, CaseFoldingCoversWindows1252Letters) {
  EXPECT_EQ(AnsiUpperCase("abc\xE4\xF6\xFC\x9A\xFF"), "ABC\xC4\xD6\xDC\x8A\x9F");
  EXPECT_EQ(AnsiLowerCase("\xC9T\xC9"), "\xE9t\xE9");
  EXPECT_TRUE(SameText("M\xDCLLER", "m\xFCller"));
  EXPECT_FALSE(SameText("a", "ab"));
  // '_' must order before 'b'; comparing upper-cased bytes would put 'B' (0x42) before '_' (0x5F)
  // and fail this.
  EXPECT_LT(AnsiCompareText("a_b", "abc"), 0);
  EXPECT_EQ(Trim("  x y \t"), "x y");
  EXPECT_EQ(StrToInt(" -12 "), -12);
  // A leading $ reads hex, so $FF is 255.
  EXPECT_EQ(StrToInt("$FF"), 255);
  EXPECT_THROW(StrToInt("12a"), EConvertError);
  // 4294967296 is 2^32, outside any 32-bit value, so it raises.
  EXPECT_THROW(StrToInt("4294967296"), EConvertError);
  EXPECT_EQ(StrToIntDef("", 7), 7);
}
