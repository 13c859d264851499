#include "engine/IncludeMatcher.h"

#include "engine/kestrum.h"
#include "platform/app.h"

namespace {

// MatchesPattern folds A..Z only; so does the look-up.
std::string Folded(const std::string& s) {
  std::string r = s;
  for (char& c : r)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  return r;
}

// Folder part: up to and including the last backslash or colon, as MatchesPattern splits.
size_t FolderLength(const std::string& path) {
  size_t p = path.find_last_of("\\:");
  return p == std::string::npos ? 0 : p + 1;
}

// Work between two turns of the message loop while a selection is made: one unit per entry and
// one per pattern comparison, a few milliseconds in all.
constexpr uint64_t kWorkPerTurn = 8192;

}  // namespace

TIncludeMatcher::TIncludeMatcher(const TKestrum& Engine, const TStringList& Lines, bool Recurse)
    : engine_(Engine), recurse_(Recurse) {
  for (const std::string& line : Lines.Items) {
    if (line.empty()) continue;
    const size_t folder = FolderLength(line);
    const bool wild = line.find_first_of("*?", folder) != std::string::npos;
    // Without wildcards the name part must equal the entry's. With no folder part the folder
    // is not compared at all; with one it must be equal too, unless subfolders count, where a
    // folder only has to contain it.
    if (wild || (folder != 0 && recurse_))
      scanned_.push_back(line);
    else if (folder == 0)
      names_.insert(Folded(line));
    else
      paths_.insert(Folded(line));
  }
}

bool TIncludeMatcher::Selects(const std::string& FullName) {
  if (!paths_.empty() || !names_.empty()) {
    const std::string folded = Folded(FullName);
    if (paths_.count(folded) != 0) return true;
    if (!names_.empty() && names_.count(folded.substr(FolderLength(folded))) != 0) return true;
  }
  for (const std::string& line : scanned_) {
    ++comparisons_;
    if (engine_.MatchesPattern(line, FullName, recurse_)) return true;
  }
  return false;
}

void MarkRestoreSelection(TKestrum& Engine) {
  TIncludeMatcher matcher(Engine, Engine.IncludeNames, Engine.RecurseSubDir);
  uint64_t work = 0, counted = 0;
  for (auto& entry : Engine.Catalog) {
    entry->Skip = matcher.Selects(entry->FullName) ? 0 : 1;
    work += 1 + (matcher.Comparisons() - counted);
    counted = matcher.Comparisons();
    if (work >= kWorkPerTurn) {
      work = 0;
      if (Engine.RunInBackground) Application->ProcessMessages();
    }
  }
}
