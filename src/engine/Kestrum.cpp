// TKestrum's life, its texts and the set-up every run shares.
#include "engine/kestrum.h"

#include <typeinfo>

#include "cipher/Blowunit.h"
#include "engine/ArchiveStream.h"
#include "engine/BlockCoder.h"
#include "engine/FileUtils.h"
#include "engine/LogFile.h"
#include "platform/files.h"

TKestrum::TKestrum() : Cipher(std::make_unique<TBlowFish>()) {
  Messages.Add("Please insert the Disk No. %d into drive %s and press OK or ABORT to stop processing");
  PrepareCipher();
  Cipher->Key.clear();
}

TKestrum::~TKestrum() = default;

std::string TKestrum::ErrorText(int Code) {
  switch (Code) {
    case 1: return "Error due to illegal values of parameters";
    case 2: return "Error due to a full disk";
    case 3: return "Internal error compressing the data";
    case 4: return "Error due to a file which was held open by another process";
    case 5: return "Error during read of a file";
    case 6: return "Error during writing data to the backup archive";
    case 7: return "Error creating the backup archive";
    case 8: return "Error because backup archive contained no valid header and is probably no or a damaged archive";
    case 9: return "Error during read of a backup archive";
    case 10: return "Error using the tape device";
    case 11: return "Error during creation of a temporary file";
    case 12: return "Cancelled by user";
    case 13: return "Failed to detect first medium";
    case 14: return "Password provided incorrect or too short";
    case 98: return "Error during verification of files";
    case 99: return "Other error with no specific reason";
    default: return "Other error (Error code " + std::to_string(Code) + ")";
  }
}

void TKestrum::WriteLogLine(const std::string& Text) {
  if (LogFileMode != LFM_NoLog && LogFile) LogFile->WriteLine(Text);
}

void TKestrum::PrepareCipher() {
  Cipher->InputType = SourceByteArray;
  Cipher->InputBuffer = WorkBuffer;
  Cipher->OutputBuffer = CipherBuffer;
  Cipher->Key = EncryptKey;
  Cipher->CipherMode = ECBMode;
}

int TKestrum::OpenRunLog() {
  LogFile.reset();
  if (LogFileMode == LFM_NoLog) return 0;
  auto log = std::make_unique<TLogFile>(LogFileName);
  int insertLine = 0;
  if (LogFileMode == LFM_CreateNew) {
    log->OpenNew();
  } else {
    // The summary goes after the lines of earlier runs and ahead of this run's own:
    // BeginInsert(n) keeps n - 1 lines.
    if (FileExists(LogFileName)) insertLine = CountLines(LogFileName) + 1;
    log->OpenAppend();
  }
  LogFile = std::move(log);
  return insertLine;
}

void TKestrum::CloseRunLog() {
  if (!LogFile) return;
  std::unique_ptr<TLogFile> log = std::move(LogFile);
  log->Destroy();
}

int EngineExceptionCode(const std::exception& e) {
  const std::type_info& t = typeid(e);
  if (t == typeid(EKS_ParameterError)) return RC_ParameterError;
  if (t == typeid(EKS_DiskFullError)) return RC_DiskFullError;
  if (t == typeid(EKS_ZipError)) return RC_ZipError;
  if (t == typeid(EKS_FileOpenError)) return RC_FileOpenError;
  if (t == typeid(EKS_FileReadError)) return RC_FileReadError;
  if (t == typeid(EKS_BackupWriteError)) return RC_BackupWriteError;
  if (t == typeid(EKS_CreateStreamError)) return RC_CreateStreamError;
  if (t == typeid(EKS_NoProperBackup)) return RC_NoProperBackup;
  if (t == typeid(EKS_BackupReadError)) return RC_BackupReadError;
  if (t == typeid(EKS_TapeError)) return RC_TapeError;
  if (t == typeid(EKS_FileWriteError)) return RC_FileWriteError;
  if (t == typeid(EKS_UserAbortion)) return RC_UserAbortion;
  if (t == typeid(EKS_WrongMedium)) return RC_WrongMedium;
  if (t == typeid(EKS_WrongPassword)) return RC_WrongPassword;
  if (t == typeid(EKS_VerificationFailed)) return RC_VerificationFailed;
  return -1;
}
