#include "text.h"

#include <gtest/gtest.h>

#include "hresult.h"

namespace zunta {
namespace {

TEST(WideText, ConvertsUtf8ToUtf16IncludingSurrogatePairs) {
  EXPECT_EQ(w("C:\\Program Files\\ZUNTA"), std::u16string(u"C:\\Program Files\\ZUNTA"));
  EXPECT_EQ(w("Gr\xC3\xBC\xC3\x9F"), std::u16string(u"Gr\u00FC\u00DF"));
  EXPECT_EQ(w("\xF0\x9F\x98\x80"), std::u16string(u"\U0001F600"));
  EXPECT_EQ(w(""), std::u16string());
}

TEST(WideText, RefusesATextHoldingNulInsteadOfCuttingIt) {
  EXPECT_FALSE(w(std::string("ab\0cd", 5)).has_value());
  EXPECT_FALSE(w(std::string("\0", 1)).has_value());
}

TEST(WideText, InvalidUtf8BecomesReplacementCharacters) {
  struct Case {
    const char* name;
    std::string input;
    std::u16string expected;
  } cases[] = {
      {"stray continuation byte", "a\x80z", u"a\uFFFDz"},
      {"lone lead byte at the end", "a\xC3", u"a\uFFFD"},
      {"overlong slash", "\xC0\xAF", u"\uFFFD\uFFFD"},
      {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"cut sequence before ASCII", "\xE2\x82x", u"\uFFFD\uFFFDx"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(w(c.input), c.expected) << c.name;
  }
}

TEST(PathCase, ComparesWithSimpleUnicodeCaseFolding) {
  EXPECT_TRUE(equalIgnoringCase("C:\\Program Files\\ZUNTA\\ZUNTA_Uninstall.exe",
                                "c:\\program files\\zunta\\zunta_uninstall.EXE"));
  // Non-ASCII letters: German, Greek (final sigma folds to sigma), Cyrillic, Turkish dotless i.
  EXPECT_TRUE(equalIgnoringCase("C:\\\xC3\x9C" "BUNG", "c:\\\xC3\xBC" "bung"));                 // Ü/ü
  EXPECT_TRUE(equalIgnoringCase("\xCE\xA3\xCE\xA3", "\xCF\x83\xCF\x82"));                          // ΣΣ/σς
  EXPECT_TRUE(equalIgnoringCase("\xD0\x9F\xD0\xA0\xD0\x9E", "\xD0\xBF\xD1\x80\xD0\xBE"));          // ПРО/про
  EXPECT_TRUE(equalIgnoringCase("\xE1\xBA\x9E", "\xC3\x9F"));                                     // ẞ/ß (simple)
  EXPECT_FALSE(equalIgnoringCase("\xC3\x9F", "ss"));  // full folding would expand; simple does not
  EXPECT_FALSE(equalIgnoringCase("C:\\ZUNTA\\a.exe", "C:\\ZUNTA\\a.ex"));
  EXPECT_FALSE(equalIgnoringCase("C:\\ZUNTA\\\xC3\xA4", "C:\\ZUNTA\\a"));
  // Two different invalid byte sequences never compare equal, though both would show as U+FFFD.
  EXPECT_FALSE(equalIgnoringCase("C:\\\xFF", "C:\\\xFE"));
  EXPECT_TRUE(equalIgnoringCase("C:\\\xFF", "c:\\\xFF"));
}

TEST(HResult, FailureIsTheSignOfTheLow32Bits) {
  EXPECT_FALSE(hresultFailed(0));           // S_OK
  EXPECT_FALSE(hresultFailed(1));           // S_FALSE
  EXPECT_TRUE(hresultFailed(0x80004005));   // E_FAIL as an unsigned value
  EXPECT_TRUE(hresultFailed(-2147467259));  // E_FAIL as a signed value
  EXPECT_TRUE(hresultFailed(0x180004005LL));   // only the low 32 bits count
  EXPECT_FALSE(hresultFailed(0x100000001LL));
  EXPECT_EQ(hresultText(0x80004005), "0x80004005");
  EXPECT_EQ(hresultText(-2147024891), "0x80070005");
  EXPECT_EQ(hresultText(0x1), "0x00000001");
  EXPECT_EQ(hresultText(0x8007000e), "0x8007000E");
}

}  // namespace
}  // namespace zunta
