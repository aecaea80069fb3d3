#include "engine/engine_seams.h"

namespace kl {

// This build has no statement compiler and no scanner yet, so there is no
// parser to reset and no scanner source to set. The issues that add
// SourceParser and MetaScanner replace these bodies with gParser->InitPass()
// and gScanner->source = node.

void ParserInitPass() {}

void ScannerSetSource(const std::shared_ptr<SourceNode>& /*node*/) {}

}  // namespace kl
