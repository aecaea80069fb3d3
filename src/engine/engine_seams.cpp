#include "engine/engine_seams.h"

#include "engine/globals.h"
#include "engine/meta_scanner.h"
#include "engine/source_parser.h"

namespace kl {

void ParserInitPass() {
  if (gParser) gParser->InitPass();
}

// The statement compiler names its definitions after the scanner's source.
void ScannerSetSource(const std::shared_ptr<SourceNode>& node) {
  if (gScanner) gScanner->source = node;
}

}  // namespace kl
