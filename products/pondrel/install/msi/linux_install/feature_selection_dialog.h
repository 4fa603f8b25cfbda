#pragma once
// The component choice of an interactive install: a checkbox list of the
// optional feature sets, with F1 or F12 showing the focused component's
// description. The chosen sets go straight into the install transaction.
class InstallTransaction;
class PackageSetManager;
class VersionState;

class FeatureSelectionDialog {
 public:
  FeatureSelectionDialog(PackageSetManager& sets, InstallTransaction& transaction, const VersionState& state)
      : m_sets(sets), m_transaction(transaction), m_state(state) {}

  // True when the user left by any button but "Next >" (cancel); false once
  // at least one set was added to the transaction. A choice with a feature
  // but without the feature it requires is refused with a message naming
  // both, and the dialog stays. Text interface only.
  bool Run();

 private:
  PackageSetManager& m_sets;
  InstallTransaction& m_transaction;
  const VersionState& m_state;
};
