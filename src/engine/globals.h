// The nine global references of a run. The registry build sets them and its
// release clears them; the engine reaches the run's objects through them.
#pragma once

#include <memory>

namespace kl {

class UserList;
class MetaScanner;
class SourceParser;
class MetaFlavor;
class MetaState;
class CPU;
class KLeval;
class TextSink;

extern std::shared_ptr<UserList> gNameTrees;  // registry key "IDs"
extern std::shared_ptr<MetaScanner> gScanner;
extern std::shared_ptr<SourceParser> gParser;
extern std::shared_ptr<MetaFlavor> gFlavor;
extern std::shared_ptr<MetaState> gState;
extern std::shared_ptr<UserList> gCPUs;
extern std::shared_ptr<CPU> gCPU;
extern std::shared_ptr<KLeval> gEval;  // made by the parser
extern TextSink* gInfoBox;             // the compile dialog's information box; not owned

}  // namespace kl
