#pragma once
// The library's own trait container: owned traits kept sorted by name
// (strcmp) and, within a name, by unit (UnitLess). An Add equivalent to a
// held trait is dropped.
#include <cstdint>
#include <memory>
#include <vector>

#include "enterprise/common/por/view.h"

namespace Por {

class TraitsHolder : public Construction::Traits {
 public:
  constexpr TraitsHolder() noexcept = default;
  ~TraitsHolder() override;

  void ForEach(ItemProcessor<const View::Trait>& processor) const override;
  void ForEachNamed(const NameKey& name, ItemProcessor<const View::Trait>& processor) const override;
  // Throws ModuleError 0xFA000B for a null trait.
  void Add(std::unique_ptr<View::Trait> trait) override;
  std::uint32_t Remove(const NameKey& name) override;

 private:
  using Held = std::vector<std::unique_ptr<View::Trait>>;
  struct Run {
    Held::iterator begin;
    Held::iterator end;
  };
  Run FindRun(const char* name) const;

  std::unique_ptr<Held> m_traits;
};

// The process-wide holder that the library's start-up builds (empty).
const TraitsHolder& GetGlobalTraitsHolder();

}  // namespace Por
