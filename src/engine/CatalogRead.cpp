// ReadArchiveCatalog: a set's header checked and its catalogue loaded into the engine.
#include "engine/ArchiveFormat.h"
#include "engine/ArchiveStream.h"
#include "engine/FileUtils.h"
#include "engine/KestrumRun.h"
#include "engine/kestrum.h"

int TKestrum::ReadArchiveCatalog() {
  // The parameter checks reach the caller as exceptions.
  if (!BackupToTape && (BackupDestination.empty() || ArchiveBaseName.empty()))
    throw EKS_ParameterError("Needs backup source to take backup stream from");
  if (SpanDisks && ArchiveBaseName.find('.') != std::string::npos)
    throw EKS_ParameterError("In multi disk spanning mode no extension must be given");

  return RunJob(JobCatalog, [&] {
    if (SpanDisks && !BackupToTape) WaitForFirstDisk();
    WithArchiveStream(false, false, [&] {
      ReadArchiveHeader(*run_->Stream);
      ReadCatalogEntries(*run_->Stream, Catalog);
    });
  });
}
