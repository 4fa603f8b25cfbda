/*
 * Turns the calls made by the upgrade tool's message bridge into plain strings, so that a test can
 * compare a whole run with a list of expected lines. One object plays both the receiver and the
 * completion trap, and both roles append to the same vector, which therefore keeps the order
 * between them. Errors are reduced to their codes, which leaves message texts out of the
 * comparison.
 */
#pragma once
// A receiver and trap of the upgrade tool's messages that write each call as
// one line: the operation, the action and workflow, then what it carries
// (errors as their chain of codes, "0" for success).
#include <cstdio>
#include <string>
#include <vector>

#include "core/common/text_conversion.h"
#include "enterprise/tools/upgrade/client/source/ipc_bridge.h"

namespace UpgradeTesting {

// Walks from the outermost error to its innermost reason: 0x40001 with the reason 0x40011 gives
// "0x40001>0x40011".
inline std::string Codes(const Common::Error& error) {
  if (error.IsEmpty()) return "0";
  std::string out;
  for (const Common::ErrorInfo* node = error.GetInfo(); node != nullptr; node = node->next) {
    // "0x", at most eight hex digits and the terminator need 11 bytes.
    char code[16];
    std::snprintf(code, sizeof code, "0x%X", node->code);
    out += (out.empty() ? "" : ">") + std::string(code);
  }
  return out;
}

class Recording : public EnterpriseUpgrade::IpcControl, public EnterpriseUpgrade::IpcCompletionTrap {
 public:
  // Nothing locks this, so read it only when no further call can come in.
  std::vector<std::string> calls;

  void OnCompletion(const std::uint32_t& status, const Common::Error& error) override {
    Add("completion " + std::to_string(status) + " " + Codes(error));
  }
  void OnActionScheduled(const EnterpriseUpgrade::ActionInfo& a) override { Add("scheduled " + Name(a)); }
  void OnActionSkipped(const EnterpriseUpgrade::ActionInfo& a, const Common::Error& error) override {
    Add("skipped " + Name(a) + " " + Codes(error));
  }
  void OnActionInInterest(const EnterpriseUpgrade::ActionInfo& a, const Common::UString& details) override {
    Add("in " + Name(a) + " " + Utf8(details));
  }
  void OnActionOutOfInterest(const EnterpriseUpgrade::ActionInfo& a, const std::uint32_t& status,
                             const Common::Error& error) override {
    Add("out " + Name(a) + " " + std::to_string(status) + " " + Codes(error));
  }
  void OnActionProgress(const EnterpriseUpgrade::ActionInfo& a, const EnterpriseUpgrade::ActionProgress& p) override {
    Add("progress " + Name(a) + " " + std::to_string(p.current) + "/" + std::to_string(p.total));
  }
  void OnActionMessage(const EnterpriseUpgrade::ActionInfo& a, const Common::UString& details) override {
    Add("message " + Name(a) + " " + Utf8(details));
  }
  void OnActionIssue(const EnterpriseUpgrade::ActionInfo& a, const Common::Error& error) override {
    Add("issue " + Name(a) + " " + Codes(error));
  }
  void SetCompletion(const Common::Error& error) override { Add("trap " + Codes(error)); }

 private:
  void Add(const std::string& line) { calls.push_back(line); }
  // The slash is written even between empty names, so null names show as "scheduled /".
  static std::string Name(const EnterpriseUpgrade::ActionInfo& a) { return a.action + "/" + a.workflow; }
  static std::string Utf8(const Common::UString& text) {
    std::string out;
    Utf16ToUtf8(out, text.c_str(), text.size());
    return out;
  }
};

}  // namespace UpgradeTesting
