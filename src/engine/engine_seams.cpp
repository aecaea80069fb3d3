#include "engine/engine_seams.h"

#include "engine/globals.h"
#include "engine/source_parser.h"

namespace kl {

// The scanner's source is set by the issue that wires MetaScanner in.

void ParserInitPass() {
  if (gParser) gParser->InitPass();
}

void ScannerSetSource(const std::shared_ptr<SourceNode>& /*node*/) {}

}  // namespace kl
