#include "core/scope_tree.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <functional>

#include "core/meta_data.h"
#include "core/source_data.h"
#include "core/user_list.h"
#include "scope_fixture.h"

namespace kl::test {
namespace {

using Texts = std::vector<std::string>;

// ---------------------------------------------------------------------------
// Init and the registry entries

TEST_F(ScopeTreeTest, InitNamesTheTreeAndRegistersItsParts) {
  EXPECT_EQ(U8(tree->Name()), "Labels");
  ASSERT_TRUE(tree->root);
  EXPECT_EQ(tree->scope(), tree->root);
  EXPECT_EQ(tree->rule, rule);
  EXPECT_EQ(tree->root->Rules(), rule);
  EXPECT_EQ(U8(tree->root->Name()), "");
  EXPECT_EQ(tree->root->Parent(), nullptr);
  EXPECT_EQ(tree->Meta(u"Scope"), tree->root);
  EXPECT_EQ(tree->Meta(u"Root"), tree->root);
  EXPECT_EQ(tree->Meta(u"Rule"), rule);
  EXPECT_TRUE(rec.boxes.empty());
}

// A scope's item list is made on first use: looking (Items, FindItem, the
// walks) makes none, and a scope that never holds an item costs no list.
TEST_F(ScopeTreeTest, ItemListIsMadeOnFirstUse) {
  auto a = tree->root->MakeChild(u"a", nullptr);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->Items(), nullptr);
  EXPECT_EQ(a->FindItem(u"X"), nullptr);
  EXPECT_EQ(a->SumNode(), 0.0);
  a->ResetNode();
  EXPECT_NE(a->DumpSym(u"", nullptr).find(u"0 identifier(s) in scope"), Text::npos);
  EXPECT_EQ(a->Items(), nullptr);

  const UserListRef list = a->List();
  ASSERT_TRUE(list);
  EXPECT_EQ(a->Items(), list.get());
  EXPECT_EQ(list->count(), 0);
  EXPECT_EQ(list->mkeys->mRule, rule);
  ASSERT_GE(list->Add(Sym(u"x")), 0);
  ASSERT_TRUE(a->FindItem(u"X"));
  EXPECT_EQ(a->List(), list);  // made once

  // A sibling made with a child goes into the list, made for it.
  auto b = tree->root->MakeChild(u"b", nullptr);
  ASSERT_TRUE(b);
  auto sib = Sym(u"s");
  ASSERT_TRUE(b->MakeChild(u"s", sib));
  ASSERT_TRUE(b->Items());
  EXPECT_EQ(b->Items()->Item(u"s"), sib);

  a->Release();
  EXPECT_EQ(a->Items(), nullptr);
  EXPECT_EQ(a->List(), nullptr);  // released: none made again
  EXPECT_EQ(a->MakeChild(u"c", nullptr), nullptr);
  EXPECT_TRUE(rec.boxes.empty());
}

TEST_F(ScopeTreeTest, SecondInitIsRefusedAndKeepsTheFirst) {
  auto firstRoot = tree->root;
  tree->Init(u"Other", std::make_shared<NameRule>(), nullptr);
  EXPECT_EQ(rec.Texts(), Texts{"Already Init!"});
  EXPECT_EQ(U8(tree->Name()), "Labels");
  EXPECT_EQ(tree->root, firstRoot);
  EXPECT_EQ(tree->rule, rule);

  rec.Clear();
  tree->root.reset();  // a tree that lost its root still keeps its name
  tree->Init(u"Other", rule, nullptr);
  EXPECT_EQ(rec.Texts(), Texts{"Name Already Let!"});
  EXPECT_EQ(tree->root, nullptr);

  rec.Clear();
  tree->Release();
  tree->Init(u"Again", rule, nullptr);
  EXPECT_EQ(rec.Texts(), Texts{"main not exist!"});
  EXPECT_EQ(tree->root, nullptr);
}

TEST_F(ScopeTreeTest, NodeInitRefusalsAndTheUninitialisedNode) {
  auto n = std::make_shared<ScopeNode>();
  // Before Init: item reads answer an error value, writes do nothing.
  auto err = As<UserDatum>(n->Item(Datum::FromText(u"x")));
  ASSERT_TRUE(err);
  ASSERT_TRUE(err->value.IsError());
  EXPECT_EQ(err->value.errorNumber(), 4);
  n->SetItem(Datum::FromText(u"x"), Sym(u"x"));
  EXPECT_EQ(n->List(), nullptr);
  EXPECT_EQ(n->MakeChild(u"a", nullptr), nullptr);
  EXPECT_EQ(n->FindItem(u"X"), nullptr);
  EXPECT_EQ(n->SumNode(), 0.0);
  n->ResetNode();
  n->Release();

  n->Init(nullptr, u"n", nullptr, nullptr);
  EXPECT_EQ(rec.Texts(), Texts{"No rules for scope!"});
  EXPECT_TRUE(n->List());
  rec.Clear();
  n->Init(nullptr, u"m", rule, nullptr);
  EXPECT_EQ(rec.Texts(), Texts{"Scope node Already init"});
  EXPECT_EQ(U8(n->Name()), "n");
  n->Release();
}

TEST_F(ScopeTreeTest, TreeItemsGoToTheCurrentScope) {
  auto a = tree->BuildScope(u" a");
  auto x = Sym(u"x", Datum::Number(1));
  tree->root->List()->Add(x);  // same name elsewhere must not be found
  auto y = Sym(u"x", Datum::Number(2));
  a->List()->Add(y);
  EXPECT_EQ(tree->Item(Datum::FromText(u"X")), y);
  auto y2 = Sym(u"x", Datum::Number(3));
  tree->SetItem(Datum::FromText(u"x"), y2);
  EXPECT_EQ(a->Item(Datum::FromText(u"x")), y2);

  tree->SetScope(nullptr);
  EXPECT_EQ(tree->Item(Datum::FromText(u"x")), nullptr);
  tree->SetItem(Datum::FromText(u"x"), nullptr);  // no current scope: nothing
  EXPECT_EQ(a->Item(Datum::FromText(u"x")), y2);
  EXPECT_TRUE(rec.boxes.empty());
}

// ---------------------------------------------------------------------------
// BuildScope and scope assignment

struct BuildCase {
  const char16_t* path;
  const char* reached;  // the scope path of the scope reached
};

TEST_F(ScopeTreeTest, BuildScopeWalksAndMakesTheNamedScopes) {
  const BuildCase cases[] = {
      {u" a b", " a b"}, {u"a b", " a b"},  {u" a  b", " a"},      {u"a  b c", " a"},
      {u"", ""},         {u" ", ""},        {u"a ", " a"},         {u" A B", " a b"},
      {u"  a", ""},      {u" 1st", " 1st"}, {u" a b c", " a b c"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(U8(c.path));
    auto s = tree->BuildScope(c.path);
    ASSERT_TRUE(s);
    EXPECT_EQ(PathOf(*s), c.reached);
    EXPECT_EQ(tree->scope(), s);
    EXPECT_EQ(tree->Meta(u"Scope"), s);
    EXPECT_EQ(U8(tree->scopePath), U8(c.path));  // kept as written
  }
  // "A B" reached the scopes made for "a b": names are looked up in key form.
  EXPECT_EQ(tree->root->Kids()->count(), 2);  // a and 1st
  EXPECT_TRUE(rec.boxes.empty());
}

TEST_F(ScopeTreeTest, BuildScopeOfTheCurrentPathAnswersAtOnce) {
  auto b = tree->BuildScope(u"a b");
  Text p;
  EXPECT_EQ(b->GetScopeName(p), tree->root);
  EXPECT_EQ(U8(p), " a b");
  // With the path to it cut, the same text still answers the current scope:
  // no walk happens.
  tree->root->Kids()->SetItem(Datum::FromText(u"a"), nullptr);
  EXPECT_EQ(tree->BuildScope(u"a b"), b);
  EXPECT_TRUE(rec.boxes.empty());
}

TEST_F(ScopeTreeTest, BuildScopeAfterTheScopeWasClearedGivesTheRoot) {
  tree->BuildScope(u" a");
  tree->SetScope(nullptr);
  EXPECT_EQ(tree->scope(), nullptr);
  EXPECT_EQ(U8(tree->scopePath), "");
  EXPECT_EQ(tree->Meta(u"Scope"), nullptr);
  EXPECT_EQ(tree->BuildScope(u""), tree->root);
  EXPECT_EQ(tree->scope(), tree->root);
  EXPECT_EQ(tree->Meta(u"Scope"), tree->root);
}

TEST_F(ScopeTreeTest, BuildScopeWithoutARoot) {
  ScopeRoot bare;
  EXPECT_EQ(bare.BuildScope(u" a"), nullptr);
  EXPECT_EQ(bare.BuildScope(u""), nullptr);
  EXPECT_EQ(bare.scope(), nullptr);
  EXPECT_TRUE(rec.boxes.empty());
}

TEST_F(ScopeTreeTest, ScopeAssignment) {
  auto b = tree->BuildScope(u" a b");
  auto a = b->Parent();
  tree->SetScope(a);
  EXPECT_EQ(tree->scope(), a);
  EXPECT_EQ(U8(tree->scopePath), " a");
  EXPECT_EQ(tree->Meta(u"Scope"), a);

  ScopeRoot other;
  other.Init(u"Variables", rule, nullptr);
  auto foreign = other.BuildScope(u" x y");
  tree->SetScope(foreign);
  EXPECT_EQ(rec.Texts(), Texts{"scope \" x y\" is not a member of tree Labels"});
  EXPECT_EQ(tree->scope(), a);
  EXPECT_EQ(U8(tree->scopePath), " a");

  rec.Clear();
  ScopeRoot bare;
  bare.SetScope(foreign);
  EXPECT_EQ(rec.Texts(), Texts{"Change scope on empty tree"});
  EXPECT_EQ(bare.scope(), nullptr);
  bare.SetScope(nullptr);  // already Nothing: nothing happens
  other.Release();
}

// ---------------------------------------------------------------------------
// MakeChild and Child

TEST_F(ScopeTreeTest, MakeChildRefusesAndReuses) {
  auto r = tree->root;
  EXPECT_EQ(r->Kids(), nullptr);
  EXPECT_EQ(r->Child(u"a"), nullptr);

  EXPECT_EQ(r->MakeChild(u"1st", nullptr), nullptr);  // refused by the rule, silently
  EXPECT_EQ(r->MakeChild(u"", nullptr), nullptr);
  auto meta = r->MakeChild(u"1st", nullptr, True);
  ASSERT_TRUE(meta);
  EXPECT_EQ(U8(meta->Name()), "1st");

  auto alpha = r->MakeChild(u"Alpha", nullptr);
  ASSERT_TRUE(alpha);
  EXPECT_EQ(U8(alpha->Name()), "Alpha");  // as written, not the key
  EXPECT_EQ(alpha->Parent(), r);
  EXPECT_EQ(alpha->Rules(), rule);
  EXPECT_EQ(r->MakeChild(u"ALPHA", nullptr), alpha);
  EXPECT_EQ(r->Child(u"alpha"), alpha);
  EXPECT_EQ(r->Child(Datum::Number(1)), alpha);
  EXPECT_EQ(r->Child(u"beta"), nullptr);
  EXPECT_EQ(r->Kids()->count(), 2);
  EXPECT_TRUE(rec.boxes.empty());
}

TEST_F(ScopeTreeTest, MakeChildWithASibling) {
  auto r = tree->root;
  struct Case {
    const char16_t* name;
    const char16_t* siblingName;
  };
  // The sibling's name must be the child's name exactly.
  const Case refused[] = {{u"lbl", u"LBL"}, {u"lbl", u"other"}};
  for (const auto& c : refused) {
    EXPECT_EQ(r->MakeChild(c.name, Sym(c.siblingName)), nullptr);
  }
  EXPECT_EQ(r->List()->count(), 0);

  auto sib = Sym(u"lbl");
  auto child = r->MakeChild(u"lbl", sib);
  ASSERT_TRUE(child);
  EXPECT_EQ(r->Item(Datum::FromText(u"LBL")), sib);
  EXPECT_EQ(r->Child(u"lbl"), child);
  // A second sibling of that name: the key is an item already.
  EXPECT_EQ(r->MakeChild(u"lbl", Sym(u"lbl")), nullptr);
  EXPECT_EQ(r->Item(Datum::FromText(u"lbl")), sib);

  // A sibling for a scope that exists already joins the items; the scope is reused.
  auto k = r->MakeChild(u"k", nullptr);
  auto ksib = Sym(u"k");
  EXPECT_EQ(r->MakeChild(u"k", ksib), k);
  EXPECT_EQ(r->Item(Datum::FromText(u"k")), ksib);
  EXPECT_TRUE(rec.boxes.empty());
}

TEST_F(ScopeTreeTest, MakeChildOverAClearedChildEntryGivesAnUnattachedScope) {
  auto r = tree->root;
  r->MakeChild(u"gone", nullptr);
  r->Kids()->SetItem(Datum::FromText(u"gone"), nullptr);
  EXPECT_EQ(r->Child(u"gone"), nullptr);
  auto again = r->MakeChild(u"gone", nullptr);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->Parent(), r);
  EXPECT_EQ(r->Child(u"gone"), nullptr);
  ASSERT_FALSE(rec.boxes.empty());
  EXPECT_EQ(U8(rec.boxes.back().text), "Failed to add new scope into kids names list");
}

// ---------------------------------------------------------------------------
// ResetNode

TEST_F(ScopeTreeTest, ResetNodeSetsTheCheapScope) {
  auto r = tree->root;
  r->sloppyIndex = 7;
  r->cheapName = u"x";
  r->cheapScope = r->MakeChild(u"x", nullptr);
  r->ResetNode();
  EXPECT_EQ(r->cheapScope, nullptr);
  EXPECT_EQ(U8(r->cheapName), "CheapAnonymous");
  EXPECT_EQ(r->sloppyIndex, 0);

  auto cheap = r->MakeChild(u"CheapAnonymous", nullptr);
  auto x = r->Child(u"x");
  x->cheapScope = cheap;
  r->ResetNode();
  EXPECT_EQ(r->cheapScope, cheap);
  EXPECT_EQ(x->cheapScope, nullptr);  // every scope below is reset too
  EXPECT_EQ(U8(x->cheapName), "CheapAnonymous");
}

TEST_F(ScopeTreeTest, ResetNodeVisitsItemsAndChildrenLastFirst) {
  std::vector<std::string> log;
  auto r = tree->root;
  auto A = r->MakeChild(u"A", nullptr);
  auto B = r->MakeChild(u"B", nullptr);
  auto A1 = A->MakeChild(u"A1", nullptr);
  r->List()->Add(std::make_shared<SpyItem>(u"r1", &log));
  r->List()->Add(std::make_shared<SpyItem>(u"cleared", &log));
  r->List()->Add(std::make_shared<SpyItem>(u"r2", &log));
  r->SetItem(Datum::FromText(u"cleared"), nullptr);
  A->List()->Add(std::make_shared<SpyItem>(u"a1", &log));
  B->List()->Add(std::make_shared<SpyItem>(u"b1", &log));
  A1->List()->Add(std::make_shared<SpyItem>(u"a11", &log));
  r->MakeChild(u"C", nullptr);
  r->Kids()->SetItem(Datum::FromText(u"C"), nullptr);  // a cleared child is passed over
  r->ResetNode();
  EXPECT_EQ(log, (Texts{"r2", "r1", "b1", "a1", "a11"}));
}

TEST_F(ScopeTreeTest, ResetNodeEmptiesImportsWithoutReleasingThem) {
  auto r = tree->root;
  ScopeRootRef other = std::make_shared<ScopeRoot>();
  other->Init(u"Variables", rule, nullptr);
  auto spy = std::make_shared<SpyItem>(u"spy");
  auto entry = std::make_shared<SourceData>();
  entry->location = u"imp";
  entry->value = Datum::Obj(other);  // even a strong entry is only dropped
  for (UserListRef* l : {&r->Imports, &r->Exports}) {
    *l = std::make_shared<UserList>();
    (*l)->Init(rule, nullptr, True);
  }
  r->Imports->Add(spy);
  r->Imports->Add(entry);
  r->Exports->Add(std::make_shared<SpyItem>(u"exp"));
  r->ResetNode();
  EXPECT_EQ(r->Imports->count(), 0);
  EXPECT_EQ(r->Exports->count(), 0);
  EXPECT_EQ(spy->releases, 0);
  EXPECT_TRUE(other->root);  // the imported tree is intact
  EXPECT_EQ(U8(other->Name()), "Variables");

  // Release drops the lists as well: still no release of the entries.
  r->Imports->Add(spy);
  tree->Release();
  EXPECT_EQ(spy->releases, 0);
  EXPECT_TRUE(other->root);
  other->Release();
}

// ---------------------------------------------------------------------------
// FindItem and FoundVar

TEST_F(ScopeTreeTest, FindItemSearchOrder) {
  // root
  //   A           holds K
  //   B
  //     B1        holds K, G
  //       B11     holds D
  //   S           (a scope named N; no item N)
  //     S1        holds N
  auto r = tree->root;
  auto A = r->MakeChild(u"A", nullptr);
  auto B = r->MakeChild(u"B", nullptr);
  auto B1 = B->MakeChild(u"B1", nullptr);
  auto B11 = B1->MakeChild(u"B11", nullptr);
  auto N = r->MakeChild(u"N", nullptr);
  auto N1 = N->MakeChild(u"N1", nullptr);
  auto kA = Sym(u"K"), kB1 = Sym(u"K"), g = Sym(u"G"), d = Sym(u"D"), n = Sym(u"N"), top = Sym(u"T");
  A->List()->Add(kA);
  B1->List()->Add(kB1);
  B1->List()->Add(g);
  B11->List()->Add(d);
  N1->List()->Add(n);
  r->List()->Add(top);
  r->MakeChild(u"Z", nullptr);
  r->Kids()->SetItem(Datum::FromText(u"Z"), nullptr);  // a cleared child is skipped

  struct Case {
    const char16_t* key;
    ObjRef obj;
    ScopeNodeRef scope;
  };
  const Case cases[] = {
      {u"T", top, r},   // this scope first
      {u"K", kB1, B1},  // later children first, depth first: B1 before A
      {u"G", g, B1},
      {u"D", d, B11},            // a grandchild's grandchild
      {u"N", n, N1},             // a child scope's name is no item: the search goes on below
      {u"B", nullptr, nullptr},  // names only a scope
      {u"k", nullptr, nullptr},  // keys are not folded
      {u"", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(U8(c.key));
    auto fv = r->FindItem(c.key);
    if (!c.obj) {
      EXPECT_EQ(fv, nullptr);
      continue;
    }
    ASSERT_TRUE(fv);
    EXPECT_EQ(fv->obj, c.obj);
    EXPECT_EQ(fv->scope, c.scope);
    EXPECT_EQ(fv->tree, nullptr);
    EXPECT_EQ(fv->isNew, False);
  }
  EXPECT_EQ(B->FindItem(u"K")->scope, B1);
  EXPECT_EQ(A->FindItem(u"D"), nullptr);  // only downwards
  EXPECT_TRUE(rec.boxes.empty());
}

TEST_F(ScopeTreeTest, FoundVarReadsAndWritesTheEntry) {
  auto r = tree->root;
  auto x = Sym(u"X", Datum::Number(5));
  r->List()->Add(x);
  auto fv = r->FindItem(u"X");
  ASSERT_TRUE(fv);
  EXPECT_TRUE(fv->HasValue());
  EXPECT_EQ(fv->GetValue().number(), 5);
  fv->SetValue(Datum::Number(9));
  EXPECT_EQ(x->value.number(), 9);

  auto target = Sym(u"Y");
  x->value = Datum::Obj(target);
  EXPECT_EQ(fv->GetValue().object(), target);  // by reference

  // A cleared entry keeps its key: found, but it reads as Nothing and takes no value.
  r->SetItem(Datum::FromText(u"X"), nullptr);
  auto cleared = r->FindItem(u"X");
  ASSERT_TRUE(cleared);
  EXPECT_EQ(cleared->obj, nullptr);
  EXPECT_TRUE(cleared->GetValue().IsNothing());
  cleared->SetValue(Datum::Number(1));
  EXPECT_TRUE(cleared->GetValue().IsNothing());

  FoundVar empty;
  EXPECT_TRUE(empty.GetValue().IsNothing());
  empty.SetValue(Datum::Number(1));
  EXPECT_EQ(empty.obj, nullptr);
}

// ---------------------------------------------------------------------------
// SumNode

TEST_F(ScopeTreeTest, SumNodeAddsTheDefinedSpans) {
  auto r = tree->root;
  auto seg = [](const char16_t* name, Datum lo, Datum hi) {
    return std::make_shared<FakeSegment>(name, std::move(lo), std::move(hi));
  };
  r->List()->Add(seg(u"code", Datum::Number(4096), Datum::Number(4352)));
  r->List()->Add(seg(u"undef", Datum::Null(), Datum::Number(10)));
  EXPECT_EQ(r->SumNode(), 256.0);

  r->List()->Add(seg(u"upper", Datum::Number(1), Datum::Null()));
  r->List()->Add(Sym(u"plain", Datum::Number(100)));  // no span: skipped
  r->List()->Add(seg(u"gone", Datum::Number(0), Datum::Number(1000)));
  r->SetItem(Datum::FromText(u"gone"), nullptr);
  auto a = r->MakeChild(u"a", nullptr);
  a->List()->Add(seg(u"data", Datum::Number(0), Datum::Number(16)));
  auto b = a->MakeChild(u"b", nullptr);
  b->List()->Add(seg(u"bss", Datum::Number(32), Datum::Number(36)));
  r->MakeChild(u"c", nullptr);
  r->Kids()->SetItem(Datum::FromText(u"c"), nullptr);
  EXPECT_EQ(r->SumNode(), 256.0 + 16 + 4);
  EXPECT_EQ(a->SumNode(), 20.0);
  EXPECT_EQ(b->SumNode(), 4.0);
}

// ---------------------------------------------------------------------------
// Release

TEST_F(ScopeTreeTest, ReleaseIsIdempotentOnEveryPath) {
  auto spy = std::make_shared<SpyItem>(u"spy");
  auto b = tree->BuildScope(u" a b");
  b->List()->Add(spy);
  std::weak_ptr<ScopeNode> weakB = b;
  b.reset();

  // The registry holds the tree and releases it after the tree released itself.
  auto registry = std::make_shared<MetaList>();
  registry->Add(Datum::Obj(tree), u"Labels");
  tree->Release();
  EXPECT_EQ(spy->releases, 1);
  EXPECT_TRUE(weakB.expired());
  EXPECT_EQ(tree->root, nullptr);
  EXPECT_EQ(tree->scope(), nullptr);
  EXPECT_EQ(U8(tree->scopePath), "");
  EXPECT_EQ(U8(tree->Name()), "");
  EXPECT_EQ(tree->Meta(u"Scope"), nullptr);
  registry->Release();
  tree->Release();
  EXPECT_EQ(spy->releases, 1);

  // Everything after Release is refused quietly or with its message.
  EXPECT_EQ(tree->BuildScope(u" a"), nullptr);
  EXPECT_EQ(tree->DumpSym(Text(), True), Text());
  EXPECT_TRUE(rec.boxes.empty());

  // Never initialised.
  ScopeRoot bare;
  bare.Release();
  bare.Release();
  ScopeNode node;
  node.Release();
}

TEST_F(ScopeTreeTest, ReleaseBreaksCheapScopeLoops) {
  auto a = tree->BuildScope(u" a");
  a->cheapScope = a;  // a scope that is its own cheap scope
  tree->root->cheapScope = a;
  std::weak_ptr<ScopeNode> weakA = a;
  a.reset();
  tree->Release();
  EXPECT_TRUE(weakA.expired());
}

TEST(ScopeTreeLifetime, DroppingATreeFreesItWithoutRelease) {
  RecordingPlatform rec;
  auto rule = std::make_shared<NameRule>();
  auto tree = std::make_shared<ScopeRoot>();
  tree->Init(u"Labels", rule, nullptr);
  auto b = tree->BuildScope(u" a b");
  // An import entry names its tree weakly, so the tree does not hold itself.
  b->Imports = std::make_shared<UserList>();
  b->Imports->Init(rule, nullptr, True);
  auto entry = std::make_shared<SourceData>();
  entry->location = u"imp";
  entry->value = Datum::Weak(tree);
  b->Imports->Add(entry);
  std::weak_ptr<ScopeRoot> weakTree = tree;
  std::weak_ptr<ScopeNode> weakB = b;
  b.reset();
  tree.reset();
  EXPECT_TRUE(weakTree.expired());
  EXPECT_TRUE(weakB.expired());
}

// ---------------------------------------------------------------------------
// A tree 1,024 scopes deep, on a small stack: no operation may recurse.

constexpr int kDepth = 1024;

// Runs fn on a thread whose stack is far too small for a recursive walk.
void OnSmallStack(const std::function<void()>& fn) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 128 * 1024);
  pthread_t th;
  auto call = [](void* p) -> void* {
    (*static_cast<const std::function<void()>*>(p))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&th, &attr, call, const_cast<std::function<void()>*>(&fn)), 0);
  pthread_join(th, nullptr);
  pthread_attr_destroy(&attr);
}

TEST_F(ScopeTreeTest, DeepTreeThroughEveryOperation) {
  Text path;
  for (int i = 0; i < kDepth; ++i) path += u" s";
  std::vector<std::string> log;
  auto spy = std::make_shared<SpyItem>(u"deep", &log);
  std::weak_ptr<ScopeNode> weakDeep;
  struct Results {
    ScopeNodeRef deep;
    Text name;
    ScopeNodeRef top;
    bool found = false;
    double sum = -1;
    Text dump;
    Text path2;
  } res;
  OnSmallStack([&] {
    res.deep = tree->BuildScope(path);
    if (!res.deep) return;
    res.top = res.deep->GetScopeName(res.name);
    tree->SetScope(tree->root);
    tree->SetScope(res.deep);  // membership check walks up
    res.path2 = tree->scopePath;
    res.deep->List()->Add(spy);
    res.deep->List()->Add(std::make_shared<FakeSegment>(u"seg", Datum::Number(0), Datum::Number(3)));
    if (auto fv = tree->root->FindItem(u"DEEP")) res.found = fv->obj == spy;
    res.sum = tree->root->SumNode();
    tree->root->ResetNode();
    res.dump = tree->DumpSym(Text(), True);
    weakDeep = res.deep;
    res.deep.reset();
    res.top.reset();
    tree->Release();
    tree->Release();
  });
  EXPECT_EQ(res.name, path);
  EXPECT_EQ(res.path2, path);
  EXPECT_TRUE(res.found);
  EXPECT_EQ(res.sum, 3.0);
  EXPECT_EQ(log, Texts{"deep"});
  EXPECT_EQ(spy->releases, 1);
  EXPECT_TRUE(weakDeep.expired());
  // One header and one children line a level, two items at the bottom, the counts line.
  size_t lines = 0;
  for (size_t p = res.dump.find(kCRLF); p != Text::npos; p = res.dump.find(kCRLF, p + 2)) ++lines;
  EXPECT_EQ(lines, 1u + 2u * kDepth + 1u + 2u);
  // The deepest scope's header stands 4,096 blanks in.
  const size_t head = res.dump.rfind(u"2 identifier(s) in scope \"s\":\r\n");
  ASSERT_NE(head, Text::npos);
  const size_t lineStart = res.dump.rfind(u'\n', head) + 1;
  EXPECT_EQ(head - lineStart, 4u * kDepth);
  EXPECT_EQ(res.dump.find_first_not_of(u' ', lineStart), head);
  EXPECT_TRUE(rec.boxes.empty());
}

TEST_F(ScopeTreeTest, DeepTreeDroppedWithoutRelease) {
  Text path;
  for (int i = 0; i < kDepth; ++i) path += u" s";
  std::weak_ptr<ScopeNode> weakDeep = tree->BuildScope(path);
  tree.reset();
  EXPECT_TRUE(weakDeep.expired());
}

}  // namespace
}  // namespace kl::test
