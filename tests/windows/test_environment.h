#pragma once
// What every test of the Windows DLL shares: the corpus named on the
// command line.

#include <string>
#include <vector>

#include "corpus_replay.h"

namespace zelvani::wintest {

// --corpus=PATH; empty when not given.
const std::string& corpusPath();
void setCorpusPath(std::string path);

// The corpus, read once; fails the calling test when it cannot be read.
const std::vector<CorpusCase>& corpus();

}  // namespace zelvani::wintest
