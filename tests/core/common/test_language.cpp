// The language list: normalisation, building from the system, listeners.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "core/common/language.h"

namespace {

// The encoding after the dot is dropped and most regions go too, as de_DE becomes de. Brazilian
// Portuguese and British English keep theirs, and the traditional Chinese names all become zh_TW.
// "C", an empty name and null give an empty result.
TEST(Language, NormalizeTable) {
  const struct {
    const char* text;
    const char* code;
  } table[] = {
      {"zh_TW.UTF-8", "zh_TW"},
      {"zh_HK", "zh_TW"},
      {"zh_MO.Big5", "zh_TW"},
      {"zh_Hant", "zh_TW"},
      {"en_UK", "en_GB"},
      {"en_GB.UTF-8", "en_GB"},
      {"pt_BR.UTF-8", "pt_BR"},
      {"pt_PT", "pt"},
      {"de_DE.UTF-8", "de"},
      {"zh_CN", "zh"},
      {"C", ""},
      {"", ""},
      {nullptr, ""},
  };
  for (const auto& t : table) EXPECT_EQ(t.code, NormalizeLanguageName(t.text)) << (t.text ? t.text : "null");
}

// The list runs from the most to the least wanted name and is never empty here, as English stands
// in when LANG gives nothing. zh_HK shows the steps: it becomes zh_TW, and the plain zh follows.
TEST(Language, ListFromTheSystem) {
  using List = std::vector<std::string>;
  const struct {
    const char* lang;  // null: LANG unset
    List list;
  } table[] = {
      {"de_DE.UTF-8", {"de"}},
      {"pt_BR.UTF-8", {"pt_BR", "pt"}},
      {"es_ES.UTF-8", {"es", "es_ES"}},
      {"zh_HK.UTF-8", {"zh_TW", "zh"}},
      {"en_UK", {"en_GB"}},
      {"C", {"en"}},
      {nullptr, {"en"}},
  };
  // The machine has no /etc/i18n; LANG decides.
  for (const auto& t : table) {
    if (t.lang) {
      setenv("LANG", t.lang, 1);
    } else {
      unsetenv("LANG");
    }
    EXPECT_EQ(t.list, BuildLanguageList(GetSystemLanguages())) << (t.lang ? t.lang : "unset");
  }
}

std::vector<std::string> g_calls;
void ListenerA() { g_calls.push_back("A"); }
void ListenerB() { g_calls.push_back("B"); }
void ListenerInner() { g_calls.push_back("inner"); }
void ListenerOuter() {
  g_calls.push_back("outer");
  AddLanguageListener(ListenerInner);
}

TEST(Language, ForceAndListeners) {
  ASSERT_TRUE(ForceLanguage("fr_FR"));
  AddLanguageListener(ListenerA);
  AddLanguageListener(ListenerA);  // already registered: not called again
  AddLanguageListener(ListenerB);
  // Registering calls the listener at once, so both names are here before the language changes.
  EXPECT_EQ((std::vector<std::string>{"A", "B"}), g_calls);

  g_calls.clear();
  EXPECT_TRUE(ForceLanguage("fr"));  // the same list: nobody is called
  EXPECT_TRUE(g_calls.empty());
  EXPECT_FALSE(ForceLanguage("x"));  // normalises to nothing
  EXPECT_TRUE(ForceLanguage("de_AT"));
  EXPECT_EQ((std::vector<std::string>{"A", "B"}), g_calls);
  EXPECT_EQ(std::vector<std::string>{"de"}, CopyLanguageList());

  // A listener registered by another's first call comes before it.
  RemoveLanguageListener(ListenerA);
  // ListenerOuter is called before it is put on the list, and during that call it adds
  // ListenerInner, which therefore comes first. On later calls the repeated registration does
  // nothing, so "inner" appears once.
  AddLanguageListener(ListenerOuter);
  g_calls.clear();
  ForceLanguage("it");
  EXPECT_EQ((std::vector<std::string>{"B", "inner", "outer"}), g_calls);
}

TEST(Language, StoredChoiceGoesThroughTheHooks) {
  // Static because the lambdas capture nothing, and because the hooks stay installed after the
  // test returns.
  static std::string stored;
  SetLanguageSettingHooks({[](const std::string& code) { stored = code; },
                           [](std::string& code) {
                             code = stored;
                             return !stored.empty();
                           }});
  EXPECT_TRUE(SetLanguage("pt_BR.UTF-8"));
  // The hook receives the normalised name, not the text passed in.
  EXPECT_EQ("pt_BR", stored);
  stored = "zh_Hant";  // 7 bytes fit the 8-byte buffer
  RestoreLanguageSetting();
  EXPECT_EQ(std::vector<std::string>{"zh_TW"}, CopyLanguageList());
  stored = "zh_Hant1";  // 8 bytes do not
  RestoreLanguageSetting();
  // A stored name that is too long is ignored, and the list stays as it was.
  EXPECT_EQ(std::vector<std::string>{"zh_TW"}, CopyLanguageList());
}

}  // namespace
