// Calls from the run state and the source set into engine parts that are
// built later (the statement compiler, the scanner). Each is one small
// function so that the caller does not depend on those classes.
#pragma once

#include <memory>

namespace kl {

class SourceNode;

// Resets the statement compiler for a pass: gParser->InitPass().
void ParserInitPass();
// Makes node the scanner's source (gScanner->source); nullptr clears it.
void ScannerSetSource(const std::shared_ptr<SourceNode>& node);

}  // namespace kl
