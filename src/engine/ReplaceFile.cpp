// Replacing a file by another in one step: the file layer renames over the old name, so a
// symbolic link in its place is replaced itself and never written through, and the new file
// keeps what the old one had besides its content (permissions, owner, extended attributes).
#include "engine/Extraction.h"
#include "platform/files.h"

bool ReplaceFileWith(const std::string& From, const std::string& To) { return ReplaceFile(To, From); }
