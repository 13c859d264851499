// Which catalogue entries a restore's include names select. An entry is selected when some
// non-empty line matches its stored path by TKestrum::MatchesPattern; the order of the lines
// cannot change that. A ticked restore tree arrives as one line per file, so a line without a
// wildcard in its file name, which can only match a path equal to it (A..Z without case), is
// looked up instead of being tried against every entry; only the other lines are scanned.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

class TKestrum;
class TStringList;

class TIncludeMatcher {
 public:
  // Engine supplies MatchesPattern and must outlive the matcher.
  TIncludeMatcher(const TKestrum& Engine, const TStringList& Lines, bool Recurse);

  bool Selects(const std::string& FullName);

  // MatchesPattern calls made so far: the part of the cost that grows with the lines scanned.
  uint64_t Comparisons() const { return comparisons_; }

 private:
  const TKestrum& engine_;
  bool recurse_;
  std::unordered_set<std::string> paths_;  // literal lines with a folder part, folded
  std::unordered_set<std::string> names_;  // literal lines without one: any folder, folded
  std::vector<std::string> scanned_;       // every other non-empty line, in list order
  uint64_t comparisons_ = 0;
};

// The restore's selection: every catalogue entry's Skip, 0 for a selected entry and 1 for any
// other. With RunInBackground the message loop runs now and then while a long selection is
// made, so the window in front can answer from the start of the run.
void MarkRestoreSelection(TKestrum& Engine);
