/*
 * Storage for the engine's shared run objects; each starts null, so test before dereferencing.
 */
#include "engine/globals.h"

namespace kl {

std::shared_ptr<UserList> gNameTrees;
std::shared_ptr<MetaScanner> gScanner;
std::shared_ptr<SourceParser> gParser;
std::shared_ptr<MetaFlavor> gFlavor;
std::shared_ptr<MetaState> gState;
std::shared_ptr<UserList> gCPUs;
std::shared_ptr<CPU> gCPU;
std::shared_ptr<KLeval> gEval;
// Raw pointer: clearing it destroys nothing.
TextSink* gInfoBox = nullptr;

}  // namespace kl
