#include "core/scope_tree.h"

#include <utility>
#include <vector>

#include "core/kl_utility.h"
#include "core/platform.h"
#include "core/user_datum.h"

namespace kl {

namespace {

constexpr TextView kCheapAnonymous = CheapName::kAnonymous;
constexpr TextView kIndentStep = u"    ";

// The node as a shared reference; empty when it is not held by one.
ScopeNodeRef SharedNode(const ScopeNode* n) {
  return std::const_pointer_cast<ScopeNode>(n->weak_from_this().lock());
}

// The child at position i of a child list, when it is a scope; nullptr for a
// cleared entry.
ScopeNode* KidAt(const UserList& kids, std::int32_t i) {
  return AsPtr<ScopeNode>(kids.ItemPtr(i));
}

std::int32_t KidCount(const UserListRef& kids) {
  return kids ? kids->count() : 0;
}

void AppendNum(Text& out, double v) {
  out += NumText(v);
}

}  // namespace

SpannedItem::~SpannedItem() = default;

// ---------------------------------------------------------------------------
// ScopeNode

void ScopeNode::Init(const std::shared_ptr<ScopeNode>& parent, const Text& name, NameRuleRef rules,
                     UserListRef /*flat*/) {
  if (inited_) {
    MsgBox(u"Scope node Already init");
    return;
  }
  if (!rules) MsgBox(u"No rules for scope!");
  inited_ = true;
  name_ = Text(name);  // exact size: assigning to an empty text reserves spare room
  parent_ = parent;
  parentPtr_ = parent.get();
  rules_ = std::move(rules);
}

void ScopeNode::MakeList() const {
  list_ = std::make_shared<UserList>();
  list_->Init(rules_, nullptr, True);
}

void ScopeNode::SetItem(const Datum& index, const ObjRef& vData) {
  if (const UserListRef& list = List()) list->SetItem(index, vData);
}

ObjRef ScopeNode::Item(const Datum& index) const {
  if (const UserListRef& list = List()) return list->Item(index);
  auto err = std::make_shared<UserDatum>();
  err->value = Datum::Error(4);
  return err;
}

std::shared_ptr<ScopeNode> ScopeNode::GetScopeName(Text& name) const {
  // Walk up first, then write the path from the top down: no recursion, so a
  // deep tree cannot exhaust the stack. The parents are held while the path is
  // built, nearest first.
  std::vector<ScopeNodeRef> up;
  for (ScopeNodeRef p = Parent(); p; p = p->Parent()) up.push_back(p);
  if (up.empty()) {
    name = name_;
    return SharedNode(this);
  }
  size_t len = name_.size() + 1;
  for (const auto& p : up) len += p->name_.size() + 1;
  name.clear();
  name.reserve(len);
  name += up.back()->name_;
  for (size_t i = up.size() - 1; i > 0; --i) {
    name += u' ';
    name += up[i - 1]->name_;
  }
  name += u' ';
  name += name_;
  return up.back();
}

std::shared_ptr<ScopeNode> ScopeNode::Child(const Datum& index) const {
  if (!kids_) return nullptr;
  return As<ScopeNode>(kids_->Item(index));
}

std::shared_ptr<ScopeNode> ScopeNode::MakeChild(const Text& name, const ObjRef& sibling, Truth Meta) {
  if (!rules_ || !inited_) return nullptr;  // never initialised: no rule to key the name with
  const Text key = rules_->keyName(name);
  if (rules_->IsNameValid(key, Meta) != True) return nullptr;
  if (sibling) {
    if (sibling->Name() != name) return nullptr;
    if (list_ && list_->FindName(key, False) >= 0) return nullptr;
  }
  ScopeNodeRef candidate;
  if (!kids_) {
    kids_ = std::make_shared<UserList>();
    kids_->Init(rules_, nullptr, True);
  } else {
    const std::int32_t i = kids_->FindName(key, False);
    if (i >= 0) candidate = As<ScopeNode>(kids_->Item(Datum::Number(i)));
  }
  if (sibling && List()->Add(sibling, Meta) < 0) {
    MsgBox(u"Failed to add sibling during child make");
    return candidate;
  }
  if (candidate) return candidate;
  auto child = std::make_shared<ScopeNode>();
  child->Init(SharedNode(this), name, rules_, nullptr);
  if (kids_->Add(child, Meta) < 0) MsgBox(u"Failed to add new scope into kids names list");
  return child;
}

void ScopeNode::ReleaseOwn() {
  // Import and export entries refer to other trees: dropped, never released.
  Imports.reset();
  Exports.reset();
  cheapScope.reset();
  // Moved out first, so that a release reached again from an item finds nothing.
  if (auto kids = std::move(kids_)) kids->Release();
  inited_ = false;
  if (auto list = std::move(list_)) list->Release();
  parent_.reset();
  parentPtr_ = nullptr;
}

void ScopeNode::Release() {
  // Every scope below is released before its parent, each by itself, so that
  // the child lists' own release finds released scopes and never recurses.
  std::vector<ScopeNodeRef> below;
  for (std::int32_t i = 0, n = KidCount(kids_); i < n; ++i) {
    if (ScopeNode* k = KidAt(*kids_, i)) below.push_back(SharedNode(k));
  }
  for (size_t next = 0; next < below.size(); ++next) {
    const ScopeNode* n = below[next].get();
    for (std::int32_t i = 0, c = KidCount(n->kids_); i < c; ++i) {
      if (ScopeNode* k = KidAt(*n->kids_, i)) below.push_back(SharedNode(k));
    }
  }
  for (auto it = below.rbegin(); it != below.rend(); ++it) {
    if (*it) (*it)->ReleaseOwn();
  }
  below.clear();
  ReleaseOwn();
}

void ScopeNode::ResetOwn() {
  sloppyIndex = 0;
  cheapName = kCheapAnonymous;
  cheapScope = Child(kCheapAnonymous);
  // Emptying drops the entries; an import entry stands for a whole tree.
  if (Imports) Imports->RemoveAll();
  if (Exports) Exports->RemoveAll();
  if (list_) {
    for (std::int32_t i = list_->count() - 1; i >= 0; --i) {
      if (Object* item = list_->ItemPtr(i)) item->PassReset();
    }
  }
}

void ScopeNode::ResetNode() {
  // Depth first, this scope before its children, children from the last to the
  // first: pushing them first to last makes the last one come off first.
  std::vector<ScopeNodeRef> todo;
  ResetOwn();
  auto pushKids = [&todo](const ScopeNode& n) {
    for (std::int32_t i = 0, c = KidCount(n.kids_); i < c; ++i) {
      if (ScopeNode* k = KidAt(*n.kids_, i)) todo.push_back(SharedNode(k));
    }
  };
  pushKids(*this);
  while (!todo.empty()) {
    ScopeNodeRef n = std::move(todo.back());
    todo.pop_back();
    n->ResetOwn();
    pushKids(*n);
  }
}

double ScopeNode::SumOwn() const {
  double total = 0;
  if (!list_) return total;
  for (std::int32_t i = list_->count() - 1; i >= 0; --i) {
    const auto* seg = dynamic_cast<const SpannedItem*>(list_->ItemPtr(i));
    if (!seg) continue;
    const Datum lo = seg->LowestValue();
    const Datum hi = seg->HighestValue();
    if (lo.IsNull() || hi.IsNull()) continue;
    double l = 0;
    double h = 0;
    if (NumericReading(lo, l) && NumericReading(hi, h)) total += h - l;
  }
  return total;
}

double ScopeNode::SumNode() const {
  // An explicit stack of frames in place of recursion; each frame sums its own
  // items, then adds its children's totals from the last child to the first,
  // so the additions happen in the same order as a recursive walk.
  struct Frame {
    const ScopeNode* node;
    double total;
    std::int32_t next;  // the next child to visit, counting down
  };
  std::vector<Frame> stack;
  stack.push_back({this, SumOwn(), KidCount(kids_) - 1});
  for (;;) {
    Frame& f = stack.back();
    if (f.next >= 0) {
      const ScopeNode* k = KidAt(*f.node->kids_, f.next--);
      if (k) stack.push_back({k, k->SumOwn(), KidCount(k->kids_) - 1});
      continue;
    }
    const double done = f.total;
    stack.pop_back();
    if (stack.empty()) return done;
    stack.back().total += done;
  }
}

std::shared_ptr<FoundVar> ScopeNode::FindItem(TextView mangled) const {
  // A key that only names a child scope does not count as found here: the
  // callers want the entry that defines the name, and a scope is none, so the
  // search goes on into the children.
  auto hit = [mangled](const ScopeNode& n) -> std::int32_t {
    if (!n.list_ || !n.list_->mkeys) return -1;
    const std::int32_t i = n.list_->mkeys->FindIndex(mangled);
    return (i >= 0 && i < n.list_->count()) ? i : -1;
  };
  auto found = [](const ScopeNode& n, std::int32_t i) {
    auto fv = std::make_shared<FoundVar>();
    fv->scope = SharedNode(&n);
    fv->obj = n.list_->ItemRef(i);  // a cleared entry gives Nothing
    return fv;
  };
  std::int32_t i = hit(*this);
  if (i >= 0) return found(*this, i);
  if (KidCount(kids_) == 0) return nullptr;
  // Depth first, later children first.
  std::vector<const ScopeNode*> todo;
  auto pushKids = [&todo](const ScopeNode& n) {
    for (std::int32_t k = 0, c = KidCount(n.kids_); k < c; ++k) {
      if (const ScopeNode* kid = KidAt(*n.kids_, k)) todo.push_back(kid);
    }
  };
  pushKids(*this);
  while (!todo.empty()) {
    const ScopeNode* n = todo.back();
    todo.pop_back();
    i = hit(*n);
    if (i >= 0) return found(*n, i);
    pushKids(*n);
  }
  return nullptr;
}

Text ScopeNode::QuoteName(TextView text) {
  Text q;
  q.reserve(16);
  q += kQuote;
  if (text.size() <= 13) {
    q += text;
    q += kQuote;
  } else {
    q += text.substr(0, 10);
    q += kQuote;
    q += u"...";
  }
  return q;
}

void ScopeNode::DumpOwn(Text& out, const Text& txtInd, const Text& ind, ScopeRoot* tree) const {
  out += txtInd;
  AppendNum(out, list_ ? list_->count() : 0);
  out += u" identifier(s) in scope ";
  out += kQuote;
  out += name_;
  out += kQuote;
  out += u':';
  out += kCRLF;
  for (std::int32_t i = 0, n = list_ ? list_->count() : 0; i < n; ++i) {
    const Object* item = list_->ItemPtr(i);
    if (!item) continue;  // a cleared entry
    if (tree) {
      ++tree->AllCount;
      if (!item->GetDefLocation().empty()) ++tree->DefCount;
      if (!item->GetLocation().empty()) ++tree->RefCount;
    }
    out += ind;
    out += QuoteName(item->Name());
    ObjRef held;  // keeps the subject alive when it is the item's value
    const Object* subject = item;
    Datum v = item->GetValue();
    if (v.IsObject()) {
      out += u" == ";
      held = v.object();
      if (!held) {
        out += u"*nothing*";
        out += kCRLF;
        continue;
      }
      if (dynamic_cast<const UserList*>(held.get())) {
        out += u" UserList";
      } else {
        out += held->Name();
      }
      subject = held.get();
      v = subject->GetValue();
    }
    if (const auto* ul = dynamic_cast<const UserList*>(subject)) {
      out += u" ... ";
      AppendNum(out, ul->count());
      out += u" items";
    } else if (v.IsObject()) {
      out += u" == *Object ";
      const ObjRef o = v.object();
      out += o ? o->ClassName() : TextView(u"Nothing");
      out += u'*';
    } else {
      out += u" := ";
      out += FormatDatum(v);
    }
    out += kCRLF;
  }
  const std::int32_t k = KidCount(kids_);
  const bool cheap = cheapScope && !cheapScope->Name().empty();
  const bool cheapHere = cheap && cheapScope->parent_.lock().get() == this;
  if (k > 0) {
    out += txtInd;
    AppendNum(out, k);
    out += u" children in scope ";
    out += kQuote;
    out += name_;
    out += kQuote;
    out += u':';
    if (cheap) {
      out += u" (";
      out += cheapHere ? u"verified" : u"invalid";
      out += u" cheap scope: ";
      out += cheapScope->Name();
      out += u')';
    }
    out += kCRLF;
  } else if (cheap) {
    out += txtInd;
    out += cheapHere ? u"Found foster child: " : u"Found orphan: ";
    out += cheapScope->Name();
    out += kCRLF;
  }
}

Text ScopeNode::DumpSym(const Text& txtInd, ScopeRoot* tree) const {
  // Parents before children, children in child-list order, with an explicit
  // stack. The indentation of depth d is txtInd and d steps, kept in one buffer.
  struct Frame {
    const ScopeNode* node;
    std::int32_t next;  // the next child to write
  };
  Text out;
  Text ind = txtInd;     // indentation of the scope on top of the stack
  Text kidInd = txtInd;  // one step deeper
  kidInd += kIndentStep;
  DumpOwn(out, ind, kidInd, tree);
  std::vector<Frame> stack;
  stack.push_back({this, 0});
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.next >= KidCount(f.node->kids_)) {
      stack.pop_back();
      if (stack.empty()) break;
      ind.resize(ind.size() - kIndentStep.size());
      kidInd.resize(kidInd.size() - kIndentStep.size());
      continue;
    }
    const std::int32_t j = f.next++;
    const ScopeNode* kid = KidAt(*f.node->kids_, j);
    if (!kid) {
      out += kidInd;
      out += u"Child #";
      AppendNum(out, j);
      out += u" has been killed :(";
      out += kCRLF;
      continue;
    }
    ind += kIndentStep;
    kidInd += kIndentStep;
    kid->DumpOwn(out, ind, kidInd, tree);
    stack.push_back({kid, 0});
  }
  return out;
}

// ---------------------------------------------------------------------------
// ScopeRoot

ScopeRoot::ScopeRoot() : meta_(std::make_shared<MetaList>()), nameBox_(std::make_shared<MetaData>()) {}

const Text& ScopeRoot::Name() const {
  return nameCache_;
}

void ScopeRoot::SetItem(const Datum& index, const ObjRef& vData) {
  if (scope_) scope_->SetItem(index, vData);
}

ObjRef ScopeRoot::Item(const Datum& index) const {
  return scope_ ? scope_->Item(index) : nullptr;
}

ObjRef ScopeRoot::Meta(TextView name) const {
  return meta_ ? meta_->Item(name) : nullptr;
}

void ScopeRoot::Release() {
  scope_.reset();
  scopePath.clear();
  if (auto r = std::move(root)) r->Release();
  if (auto f = std::move(flat)) f->Release();
  if (auto r = std::move(rule)) r->Release();
  if (auto b = std::move(nameBox_)) b->Release();
  nameCache_.clear();
  if (auto m = std::move(meta_)) m->Release();
}

void ScopeRoot::Init(const Text& name, NameRuleRef rules, UserListRef flatList) {
  if (!meta_ || !nameBox_) {
    MsgBox(u"main not exist!");
    return;
  }
  if (root) {
    MsgBox(u"Already Init!");
    return;
  }
  const Datum held = nameBox_->GetValue();
  if (held.IsText() && !held.text().empty()) {
    MsgBox(u"Name Already Let!");
    return;
  }
  nameBox_->SetValue(Datum::FromText(name));
  nameCache_ = name;
  flat = flatList;
  rule = rules;
  root = std::make_shared<ScopeNode>();
  root->Init(nullptr, Text(), std::move(rules), std::move(flatList));
  scope_ = root;
  meta_->Add(Datum::Obj(scope_), u"Scope");
  meta_->Add(Datum::Obj(root), u"Root");
  meta_->Add(Datum::Obj(flat), u"Flat");
  meta_->Add(Datum::Obj(rule), u"Rule");
}

void ScopeRoot::NoteScope() {
  if (meta_ && meta_->Exists(u"Scope") == True) meta_->SetMetaPtr(u"Scope", Datum::Obj(scope_));
}

void ScopeRoot::SetScope(const ScopeNodeRef& ns) {
  if (ns == scope_) return;
  if (!ns) {
    scope_.reset();
    scopePath.clear();
    NoteScope();
    return;
  }
  if (!root) {
    MsgBox(u"Change scope on empty tree");
    return;
  }
  Text path;
  if (ns->GetScopeName(path) != root) {
    Text msg = u"scope \"";
    msg += path;
    msg += u"\" is not a member of tree ";
    msg += Name();
    MsgBox(msg);
    return;
  }
  scopePath = std::move(path);
  scope_ = ns;
  NoteScope();
}

ScopeNodeRef ScopeRoot::BuildScope(const Text& s) {
  // The short cut holds only while there is a current scope: after the scope
  // was set to Nothing the empty path must still lead back to the root.
  if (scope_ && s == scopePath) return scope_;
  if (!root) return nullptr;
  TextView rest(s);
  if (!rest.empty() && rest.front() == u' ') rest.remove_prefix(1);
  ScopeNodeRef node = root;
  Text name;
  for (;;) {
    const size_t blank = rest.find(u' ');
    const TextView part = rest.substr(0, blank);
    rest = blank == TextView::npos ? TextView() : rest.substr(blank + 1);
    if (part.empty()) break;
    name.assign(part);
    ScopeNodeRef next = node->Child(Datum::FromText(name));
    if (!next) next = node->MakeChild(name, nullptr, True);
    if (!next) return nullptr;
    node = std::move(next);
  }
  scope_ = node;
  NoteScope();
  scopePath = s;
  return node;
}

Text ScopeRoot::DumpSym(const Text& txtInd, Truth doCount) {
  RefCount = 0;
  DefCount = 0;
  AllCount = 0;
  if (!root) return Text();
  if (doCount != True) return root->DumpSym(txtInd, nullptr);
  const Text body = root->DumpSym(txtInd, this);
  Text out = txtInd;
  AppendNum(out, DefCount);
  out += u" defined (";
  AppendNum(out, AllCount - DefCount);
  out += u" not); ";
  AppendNum(out, RefCount);
  out += u" referenced (";
  AppendNum(out, AllCount - RefCount);
  out += u" not)";
  out += kCRLF;
  out += body;
  return out;
}

// ---------------------------------------------------------------------------
// FoundVar

Datum FoundVar::GetValue() const {
  return obj ? obj->GetValue() : Datum::Nothing();
}

void FoundVar::SetValue(const Datum& v) {
  if (obj) obj->SetValue(v);
}

}  // namespace kl
