#include "engine/statement_plan.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace kl {

ExprEntry* StatementPlan::FindExpr(std::int32_t at, std::int32_t max, std::int32_t mode, std::int32_t priority,
                                   std::int32_t radix, std::int32_t field, Truth didBlank, Truth valPhase) {
  // In the order of their positions: a statement is read from left to right.
  auto it = std::lower_bound(exprs.begin(), exprs.end(), at,
                             [](const ExprEntry& e, std::int32_t a) { return e.at < a; });
  for (; it != exprs.end() && it->at == at; ++it) {
    const ExprEntry& e = *it;
    if (e.max == max && e.mode == mode && e.priority == priority && e.radix == radix && e.field == field &&
        e.didBlank == didBlank && e.valPhase == valPhase)
      return &*it;
  }
  return nullptr;
}

FieldEntry* StatementPlan::FindField(FieldKind kind, std::int32_t at, Truth didBlank, std::int32_t priority,
                                     std::int32_t mode, size_t& hint) {
  const auto fits = [&](const FieldEntry& f) {
    return f.kind == kind && f.at == at && f.didBlank == didBlank && f.priority == priority && f.mode == mode;
  };
  // A statement reads its fields in the order it read them last time.
  if (hint < fields.size() && fits(fields[hint])) return &fields[hint++];
  for (size_t i = 0; i < fields.size(); ++i) {
    if (fits(fields[i])) {
      hint = i + 1;
      return &fields[i];
    }
  }
  return nullptr;
}

ExprEntry& StatementPlan::AddExpr(std::int32_t at) {
  if (exprs.empty() || exprs.back().at <= at) return exprs.emplace_back();
  auto it = std::upper_bound(exprs.begin(), exprs.end(), at,
                             [](std::int32_t a, const ExprEntry& e) { return a < e.at; });
  return *exprs.emplace(it);
}

std::size_t EntryBytes(const ExprEntry& e) {
  std::size_t n = sizeof(e) + e.piece.ops.size() * sizeof(ExprOp) + e.piece.consts.size() * sizeof(Datum) +
                  e.piece.opers.size() * sizeof(UserOperatorRef);
  for (const Text& t : e.piece.texts) n += sizeof(Text) + t.size() * 2;
  for (const NameRead& r : e.piece.names) {
    n += sizeof(r);
    for (const NameCand& c : r.cands) n += sizeof(c) + (c.key.size() + c.text.size()) * 2;
  }
  return n;
}

std::size_t FieldBytes(const FieldEntry& f) {
  std::size_t n = sizeof(f);
  for (const NameCand& c : f.name.cands) n += sizeof(c) + (c.key.size() + c.text.size()) * 2;
  return n;
}

std::size_t StatementPlan::Bytes() const {
  std::size_t n = sizeof(*this);
  for (const ExprEntry& e : exprs) n += EntryBytes(e);
  for (const FieldEntry& f : fields) n += FieldBytes(f);
  return n;
}

StatementPlans::StatementPlans() : on_(OnByDefault()) {}

bool StatementPlans::OnByDefault() {
  const char* v = std::getenv("KOLVANE_PLANS");
  return !(v && std::strcmp(v, "0") == 0);
}

StatementPlan* LinePlan::At(std::int32_t from) {
  auto it = std::lower_bound(statements.begin(), statements.end(), from,
                             [](const auto& s, std::int32_t f) { return s.first < f; });
  return it != statements.end() && it->first == from ? it->second.get() : nullptr;
}

LinePlan* StatementPlans::Of(TextView line) {
  if (!on_) return nullptr;
  if (auto it = plans_.find(line); it != plans_.end()) return it->second.get();
  if (bytes_ >= kMaxBytes) return nullptr;
  auto plan = std::make_unique<LinePlan>();
  LinePlan* p = plan.get();
  bytes_ += sizeof(LinePlan) + line.size() * 2 + 64;
  p->text = &plans_.emplace(Text(line), std::move(plan)).first->first;
  return p;
}

LinePlan* StatementPlans::Of(std::int32_t source, std::int32_t line, TextView text) {
  if (!on_) return nullptr;
  if (source < 0 || line < 0) return Of(text);
  const auto s = static_cast<size_t>(source);
  const auto l = static_cast<size_t>(line);
  if (s < bySource_.size() && l < bySource_[s].size()) {
    if (LinePlan* p = bySource_[s][l]; p && TextView(*p->text) == text) return p;
  }
  LinePlan* p = Of(text);
  if (!p) return nullptr;
  if (s >= bySource_.size()) bySource_.resize(s + 1);
  if (l >= bySource_[s].size()) bySource_[s].resize(l + 1, nullptr);
  bySource_[s][l] = p;
  return p;
}

StatementPlan* StatementPlans::At(LinePlan& line, std::int32_t from) {
  if (StatementPlan* p = line.At(from)) return p;
  if (bytes_ >= kMaxBytes) return nullptr;
  bytes_ += sizeof(StatementPlan) + 32;
  auto it = std::lower_bound(line.statements.begin(), line.statements.end(), from,
                             [](const auto& s, std::int32_t f) { return s.first < f; });
  return line.statements.emplace(it, from, std::make_unique<StatementPlan>())->second.get();
}

void StatementPlans::Release() {
  bySource_.clear();
  plans_.clear();
  bytes_ = 0;
}

}  // namespace kl
