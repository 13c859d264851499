// Partial files that a killed restore left beside its targets.
#include "engine/LeftPartials.h"

#include "engine/KestrumRun.h"
#include "engine/kestrum.h"
#include "platform/files.h"

namespace {

bool IsUpperHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

}  // namespace

bool IsPartialName(const std::string& Name) {
  if (Name.size() != 10 || Name[0] != '.' || Name[1] != '~') return false;
  for (size_t i = 2; i < Name.size(); ++i)
    if (!IsUpperHexDigit(Name[i])) return false;
  return true;
}

void DeleteLeftPartials(TKestrum& Engine, const std::string& Target) {
  TKestrumRun& run = RunStateOf(Engine);
  const std::string folder = ExtractFilePath(Target);
  if (folder.empty() || !run.FoldersTidied.insert(folder).second) return;
  // A folder that cannot be listed says nothing here: the entry's own file reports what fails.
  DeleteLeftFiles(folder, IsPartialName, run.PartialsBefore, [&](const std::string& Name, DWORD Error) {
    const std::string what = "Partial file " + folder + Name + " left by an interrupted restore ";
    if (Error == 0)
      Engine.WriteLogLine(what + "was deleted");
    else
      Engine.WriteLogLine(what + "could not be deleted (File I/O error #" + std::to_string(Error) + ")");
  });
}
