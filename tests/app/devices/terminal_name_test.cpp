// Names go to terminals, which hold printable ASCII only, in a readable ASCII form; the
// application keeps the full name.
#include "devices/terminal_name.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "devices/device_request_fields.h"
#include "http/request_fields.h"

namespace zunta::app {
namespace {

using nlohmann::json;

// asciiName spells each script in ASCII. German umlauts become two letters and stay in capitals
// only when the whole word is in capitals. Cyrillic and Greek use spellings of several letters.
// Characters with no spelling are dropped, as are control and invisible characters, invalid UTF-8
// and NUL. Any run of white space folds to one blank, and the ends are trimmed.
TEST(TerminalName, SpellsNamesOfEachScriptInReadableAscii) {
  struct Case {
    const char* what;
    std::string name;
    std::string ascii;
  };
  const Case cases[] = {
      {"plain ASCII stays as it is", "Ana O'Neil-Lima (HR)", "Ana O'Neil-Lima (HR)"},
      {"German umlauts and sharp s", "Jürgen Müller-Lüdenscheidt, Größe Äsop Özil Übel",
       "Juergen Mueller-Luedenscheidt, Groesse Aesop Oezil Uebel"},
      {"a word of capitals stays in capitals", "MÜLLER ÄRZTIN STRAẞE Ö.", "MUELLER AERZTIN STRASSE Oe."},
      {"a capital alone or before small letters", "Ü Ärzte DÜ", "Ue Aerzte DUE"},
      {"a decomposed umlaut", "Mu\u0308ller Jo\u0301se", "Mueller Jose"},
      {"French accents", "François Hélène Benoît Noël Cœur Æsa", "Francois Helene Benoit Noel Coeur Aesa"},
      {"Polish", "Łukasz Żółć Świętosław Gęś", "Lukasz Zolc Swietoslaw Ges"},
      {"Nordic", "Søren Ålesund Þórður Æbeltoft Björk", "Soren Alesund Thordur Aebeltoft Bjoerk"},
      {"Turkish", "Şükrü İğdır Işık", "Suekrue Igdir Isik"},
      {"Czech, Hungarian, Romanian, Croatian, Vietnamese", "Dvořák Erdős Ștefan Đorđe Nguyễn Thị Ánh",
       "Dvorak Erdos Stefan Dorde Nguyen Thi Anh"},
      {"Russian", "Иван Петров Щукин Жанна Юлия Фёдор Хрущёв", "Ivan Petrov Shchukin Zhanna Yuliya Fyodor Khrushchyov"},
      {"Russian in capitals", "ЩУКИН ЮРИЙ", "SHCHUKIN YURIY"},
      {"hard and soft signs are dropped", "Подъячев Игорь", "Podyachev Igor"},
      {"Ukrainian and Serbian", "Олексій Ґудзь Їжакевич Євген Ђорђе Љиљана Џајић", "Oleksiy Gudz Yizhakevich Yevgen Djordje Ljiljana Dzajic"},
      {"Greek", "Αλέξανδρος Θεοδωράκης Χρήστος Ψαρράς Νικολάου", "Alexandros Theodorakis Christos Psarras Nikolaou"},
      {"Greek in capitals", "ΝΙΚΟΛΑΟΥ ΘΕΟΔΩΡΟΣ", "NIKOLAOU THEODOROS"},
      {"mixed scripts", "Анна Müller Σοφία 李", "Anna Mueller Sofia"},
      {"typographic apostrophes and dashes", "O’Brien – Dʼyachenko", "O'Brien - D'yachenko"},
      {"CJK and other scripts are dropped", "山田 太郎 Taro", "Taro"},
      {"nothing left", "李明", ""},
      {"white space folded and trimmed", " \t Ana\u00A0\u00A0Lima \u3000\n", "Ana Lima"},
      {"a dropped word leaves one blank", "Li 明 Wei", "Li Wei"},
      {"control characters are dropped", "An\x01" "a\x7F Li\u0085ma\x1b", "Ana Li ma"},
      {"zero-width and other invisible characters are dropped", "Ana\u200B\u00AD\uFEFFLima", "AnaLima"},
      {"invalid UTF-8 is dropped", "Ana\xff\xc3 Lima\xe2\x82", "Ana Lima"},
      {"an embedded NUL is dropped", std::string("Ana\0Lima", 8), "AnaLima"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(asciiName(c.name), c.ascii);
  }
}

TEST(TerminalName, AFormLongerThanANameFieldIsCutAfterTransliteration) {
  // 60 characters that spell as 240: the limit counts what the terminal gets.
  std::string name = "Щ";
  for (int i = 1; i < 60; ++i) name += "щ";
  const std::string ascii = asciiName(name);
  // The cut counts the spelled bytes: the capital spells as Shch, and each small letter spells as
  // shch.
  ASSERT_EQ(ascii.size(), kMaxTextField);
  EXPECT_EQ(ascii.substr(0, 8), "Shchshch");

  // One letter short of the limit, then a blank and a letter that spells as two. Cutting at the
  // limit leaves a trailing blank, and that blank is trimmed.
  std::string words = std::string(kMaxTextField - 1, 'a') + " Ö";
  EXPECT_EQ(asciiName(words), std::string(kMaxTextField - 1, 'a')) << "no trailing blank after the cut";
}

TEST(TerminalName, ANameWithNothingLeftIsTheBridgesStandIn) {
  // terminalName falls back to "Employee " followed by the device user id exactly as given,
  // leading zeros kept, when no letter survives.
  EXPECT_EQ(terminalName("Иван Петров", "4"), "Ivan Petrov");
  EXPECT_EQ(terminalName("李明", "4"), "Employee 4");
  EXPECT_EQ(terminalName("", "007"), "Employee 007");
}

TEST(TerminalName, TheNameWrittenForAPersonIsNoDisagreement) {
  struct Case {
    const char* what;
    const char* personName;
    std::vector<std::string> onTerminals;
    bool disagree;
  };
  // Names disagree only when the non-empty names on the terminals are not all either the person's
  // spelled form or the full name; empty names are ignored. The fallback with the user id counts
  // as the spelled form only when the name spells to nothing.
  const Case cases[] = {
      {"the written form on one terminal", "Jürgen Müller", {"Juergen Mueller"}, false},
      {"the written form beside the full name a terminal kept", "Jürgen Müller", {"Jürgen Müller", "Juergen Mueller", ""}, false},
      {"the written stand-in beside the full name", "李明", {"Employee 4", "李明"}, false},
      {"two spellings that both are not the written form", "Jürgen Müller", {"Juergen Mueller", "Jurgen Muller"}, true},
      {"the old stripped form is not what is written now", "Иван Петров", {"Ivan Petrov", "Employee 4"}, true},
      {"really different names", "Ana", {"Ana", "Ana Lima"}, true},
      {"empty names say nothing", "Ana", {"", "Bo"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(namesOnTerminalsDisagree(c.personName, "4", c.onTerminals), c.disagree);
  }
}

TEST(TerminalName, RequestsThatWriteANameSendItsAsciiForm) {
  // Prepares a request body and returns the payload the bridge would get: the first batch when the
  // request is split into batches, otherwise the single payload.
  auto payloadOf = [](const json& body) {
    auto prepared = prepareDeviceRequest(body);
    EXPECT_TRUE(std::holds_alternative<PreparedRequest>(prepared)) << body.dump();
    const PreparedRequest& request = std::get<PreparedRequest>(prepared);
    return request.batches.empty() ? *request.payload : request.batches.front();
  };
  json upsert = payloadOf({{"kind", "upsert-users"},
                           {"employees", {{{"device_user_id", "4"}, {"name", "Иван Петров"}},
                                          {{"device_user_id", "5"}, {"name", "李明"}},
                                          {{"device_user_id", "6"}, {"name", "  Zoë  Ångström "}}}}});
  EXPECT_EQ(upsert[0]["name"], "Ivan Petrov");
  // A name that spells to nothing goes out empty, not as the fallback text.
  EXPECT_EQ(upsert[1]["name"], "") << "the bridge writes its stand-in \"Employee 5\"";
  // Blanks around and inside the name are folded before spelling; Å becomes A and ö becomes oe.
  EXPECT_EQ(upsert[2]["name"], "Zoe Angstroem");

  // Each request kind here that may create a missing user also sends the spelled name.
  for (const char* kind : {"user-biometrics", "capture-card", "enroll-finger"}) {
    SCOPED_TRACE(kind);
    json payload = payloadOf({{"kind", kind}, {"device_user_id", "4"}, {"create_if_missing", true}, {"name", "Фёдор"}});
    EXPECT_EQ(payload["name"], "Fyodor");
  }
}

}  // namespace
}  // namespace zunta::app
