#include "enterprise/common/por/traits_holder.h"

#include <algorithm>
#include <cstring>

#include "core/common/resource/message_table.h"
#include "enterprise/common/por/module_error.h"
#include "enterprise/common/por/unit_ordering.h"

namespace Por {
namespace {

// Built before main without allocating; destroyed at exit.
constinit TraitsHolder g_globalTraits;

bool NameBefore(const std::unique_ptr<View::Trait>& trait, const char* name) {
  return std::strcmp(trait->GetName().GetName(), name) < 0;
}

bool NameAfter(const char* name, const std::unique_ptr<View::Trait>& trait) {
  return std::strcmp(name, trait->GetName().GetName()) < 0;
}

}  // namespace

const TraitsHolder& GetGlobalTraitsHolder() { return g_globalTraits; }

TraitsHolder::~TraitsHolder() = default;

TraitsHolder::Run TraitsHolder::FindRun(const char* name) const {
  // Names are a strict order on their own, so bisection finds the run; the
  // units inside a run need not be (a NaN compares 1 both ways).
  const auto begin = std::lower_bound(m_traits->begin(), m_traits->end(), name, NameBefore);
  return {begin, std::upper_bound(begin, m_traits->end(), name, NameAfter)};
}

void TraitsHolder::ForEach(ItemProcessor<const View::Trait>& processor) const {
  if (!m_traits) return;
  for (const auto& trait : *m_traits) {
    if (processor.Process(*trait)) return;
  }
}

void TraitsHolder::ForEachNamed(const NameKey& name, ItemProcessor<const View::Trait>& processor) const {
  if (!m_traits) return;
  const Run run = FindRun(name.GetName());
  for (auto it = run.begin; it != run.end; ++it) {
    if (processor.Process(**it)) return;
  }
}

void TraitsHolder::Add(std::unique_ptr<View::Trait> trait) {
  if (!m_traits) m_traits = std::make_unique<Held>();
  if (!trait) {
    const unsigned short* text = GetMessageText(MSG_POR_NULL_UNITS);
    throw ModuleError(MakeTraceLevelError(kNullUnitCode, text ? text : Common::UString(),
                                          PorLocation("enterprise/common/por/traits_holder", "Add", 109)));
  }
  const Run run = FindRun(trait->GetName().GetName());
  // A trait comparing 0 with a held one is a duplicate; any other goes
  // before the first held trait it orders before, else at the run's end.
  // Walking the whole run keeps this sound when a NaN makes the units'
  // order partial: a NaN trait is never a duplicate and goes last.
  auto at = run.end;
  for (auto it = run.begin; it != run.end; ++it) {
    const int r = Util::CompareUnits(trait->GetUnit(), (*it)->GetUnit());
    if (r == 0) return;
    if (r == -1 && at == run.end) at = it;
  }
  m_traits->insert(at, std::move(trait));
}

std::uint32_t TraitsHolder::Remove(const NameKey& name) {
  if (!m_traits) return 0;
  const Run run = FindRun(name.GetName());
  const auto removed = static_cast<std::uint32_t>(run.end - run.begin);
  m_traits->erase(run.begin, run.end);
  return removed;
}

}  // namespace Por
