// Partial files that a killed restore left beside its targets: each restore deletes those in the
// folders it writes into, the first time it writes into each.
#pragma once

#include <string>

class TKestrum;

// Whether a name (no folder) is one a restore gives its partial files: ".~" and eight
// hexadecimal digits in upper case.
bool IsPartialName(const std::string& Name);

// Before the run's first file in the target's folder: deletes the partial files a killed run
// left there (ones held by a live job, or changed since shortly before this run started, stay),
// with a log line each, and a line for each one that could not be deleted. Neither counts as an
// error. Once per folder and run; the run's start and the folders seen are in its state.
void DeleteLeftPartials(TKestrum& Engine, const std::string& Target);
