#include "engine/ScratchFile.h"

#include <cstdio>

#include "engine/FileUtils.h"

namespace {

// A name beside no other run's.
std::string FreshNameIn(const std::string& folder) {
  char name[32];
  std::snprintf(name, sizeof name, "tmpcompare.~%08X", FreshNameNumber());
  return folder + (folder.empty() || folder.back() == '\\' ? "" : "\\") + name;
}

}  // namespace

TScratchFile::~TScratchFile() {
  file_.Close();
  if (!name_.empty()) DeleteFileNoFollow(name_);
}

bool TScratchFile::Made(DWORD& Error) {
  if (file_.Valid()) return true;
  if (folder_.empty()) {
    Error = ERROR_PATH_NOT_FOUND;
    return false;
  }
  return Create(Error);
}

bool TScratchFile::Create(DWORD& Error) {
  constexpr DWORD Access = GENERIC_READ | GENERIC_WRITE;
  constexpr DWORD Private = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_PRIVATE;
  for (int attempt = 0; attempt < 16; ++attempt) {
    const std::string name = FreshNameIn(folder_);
    file_ = THandle(CreateFile(name, Access, 0, CREATE_NEW, Private | FILE_FLAG_UNNAMED));
    if (file_.Valid()) return true;
    Error = GetLastError();
    if (Error == ERROR_NOT_SUPPORTED) {
      // Named for a moment, owner-only and never through a link; the name goes at once.
      file_ = THandle(CreateFile(name, Access, 0, CREATE_NEW, Private | FILE_FLAG_NO_FOLLOW));
      if (file_.Valid()) {
        if (!DeleteFileNoFollow(name)) name_ = name;
        return true;
      }
      Error = GetLastError();
    }
    if (Error != ERROR_FILE_EXISTS && Error != ERROR_ALREADY_EXISTS) return false;
  }
  return false;
}

bool TScratchFile::Rewind() { return SetFilePointer(file_.Get(), 0, FILE_BEGIN) == 0; }

bool TScratchFile::EndAt(int64_t Length) {
  // Written from its start, the file is at least Length long: only a longer one is cut.
  if (length_ >= 0 && length_ <= Length) {
    length_ = Length;
    return true;
  }
  if (!SetEndOfFile(file_.Get())) {
    length_ = -1;
    return false;
  }
  length_ = Length;
  return true;
}
