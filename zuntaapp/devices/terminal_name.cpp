#include "devices/terminal_name.h"

#include <algorithm>
#include <iterator>
#include <set>

#include "http/request_fields.h"
#include "text.h"

namespace zunta::app {
namespace {

// Letters spelled with more than one ASCII letter, and punctuation that has a plain form.
// Capitals are written as at the start of a word; in a word of capitals they become capitals
// throughout ("MÜLLER" → "MUELLER"). Sorted by code point.
struct Spelling {
  char32_t codePoint;
  const char* text;
};
constexpr Spelling kSpellings[] = {
    {0x00B4, "'"},    {0x00C4, "Ae"},   {0x00C6, "Ae"},   {0x00D6, "Oe"},   {0x00DC, "Ue"},   {0x00DE, "Th"},
    {0x00DF, "ss"},   {0x00E4, "ae"},   {0x00E6, "ae"},   {0x00F6, "oe"},   {0x00FC, "ue"},   {0x00FE, "th"},
    {0x0132, "Ij"},   {0x0133, "ij"},   {0x0152, "Oe"},   {0x0153, "oe"},   {0x01C4, "Dz"},   {0x01C5, "Dz"},
    {0x01C6, "dz"},   {0x01C7, "Lj"},   {0x01C8, "Lj"},   {0x01C9, "lj"},   {0x01CA, "Nj"},   {0x01CB, "Nj"},
    {0x01CC, "nj"},   {0x01E2, "Ae"},   {0x01E3, "ae"},   {0x01F1, "Dz"},   {0x01F2, "Dz"},   {0x01F3, "dz"},
    {0x01FC, "Ae"},   {0x01FD, "ae"},   {0x02BC, "'"},    {0x0398, "Th"},   {0x03A7, "Ch"},   {0x03A8, "Ps"},
    {0x03B8, "th"},   {0x03C7, "ch"},   {0x03C8, "ps"},   {0x0401, "Yo"},   {0x0402, "Dj"},   {0x0403, "Gj"},
    {0x0404, "Ye"},   {0x0405, "Dz"},   {0x0407, "Yi"},   {0x0409, "Lj"},   {0x040A, "Nj"},   {0x040C, "Kj"},
    {0x040F, "Dz"},   {0x0416, "Zh"},   {0x0425, "Kh"},   {0x0426, "Ts"},   {0x0427, "Ch"},   {0x0428, "Sh"},
    {0x0429, "Shch"}, {0x042E, "Yu"},   {0x042F, "Ya"},   {0x0436, "zh"},   {0x0445, "kh"},   {0x0446, "ts"},
    {0x0447, "ch"},   {0x0448, "sh"},   {0x0449, "shch"}, {0x044E, "yu"},   {0x044F, "ya"},   {0x0451, "yo"},
    {0x0452, "dj"},   {0x0453, "gj"},   {0x0454, "ye"},   {0x0455, "dz"},   {0x0457, "yi"},   {0x0459, "lj"},
    {0x045A, "nj"},   {0x045C, "kj"},   {0x045F, "dz"},   {0x1E9E, "Ss"},   {0x2010, "-"},    {0x2011, "-"},
    {0x2012, "-"},    {0x2013, "-"},    {0x2014, "-"},    {0x2015, "-"},    {0x2018, "'"},    {0x2019, "'"},
};

// Runs of letters that are one ASCII letter each: the letter of `first`, then of the code
// points after it. '-' marks a code point spelled above or dropped (Ъ, Ь, ×, ·).
struct LetterRun {
  char32_t first;
  std::string_view letters;
};
constexpr LetterRun kLetterRuns[] = {
    // Latin with marks: the letter without its marks; ø, đ, ł, ı and kin are counted among them.
    {0x00C0, "AAAAAA-CEEEEIIIIDNOOOOO-OUUUUY--aaaaaa-ceeeeiiiidnooooo-ouuuuy-y"},
    {0x0100, "AaAaAaCcCcCcCcDdDdEeEeEeEeEeGgGgGgGgHhHhIiIiIiIiIi--JjKkkLlLlLlL"},
    {0x0140, "lLlNnNnNnnNnOoOoOo--RrRrRrSsSsSsSsTtTtTtUuUuUuUuUuUuWwYyYZzZzZzs"},
    {0x0180, "bB-----CcDDDd--E-FfG---IKkl--NnOOo--Pp-----tTtTUu-VYyZz---------"},
    {0x01C0, "-------------AaIiOoUuUuUuUuUueAaAa--GgGgKkOoOo--j---Gg--NnAa----"},
    {0x0200, "AaAaEeEeIiIiOoOoRrRrUuUuSsTt--Hh-d--ZzAaEeOoOoOoOoYylntj--ACcLTs"},
    {0x0240, "z--BU-EeJjQqRrYy"},
    {0x0259, "e"},
    {0x1E00, "AaBbBbBbCcDdDdDdDdDdEeEeEeEeEeFfGgHhHhHhHhHhIiIiKkKkKkLlLlLlLlMm"},
    {0x1E40, "MmMmNnNnNnNnOoOoOoOoPpPpRrRrRrRrSsSsSsSsSsTtTtTtTtUuUuUuUuUuVvVv"},
    {0x1E80, "WwWwWwWwWwXxXxYyZzZzZzhtwy--ss-dAaAaAaAaAaAaAaAaAaAaAaAaEeEeEeEe"},
    {0x1EC0, "EeEeEeEeIiIiOoOoOoOoOoOoOoOoOoOoOoOoUuUuUuUuUuUuUuYyYyYyYy"},
    // Greek, as in Greek passports: η → i, β → v, υ → y (ου → ou below).
    {0x0386, "A-EII-O-YO"},
    {0x0390, "iAVGDEZI-IKLMNXO"},
    {0x03A0, "PR-STYF--OIYaeii"},
    {0x03B0, "yavgdezi-iklmnxo"},
    {0x03C0, "prsstyf--oiyoyo"},
    // Cyrillic: Russian, Ukrainian, Belarusian, Serbian and Macedonian letters.
    {0x0400, "E-----I-J--C-IU-"},
    {0x0410, "ABVGDE-ZIYKLMNOPRSTUF------Y-E--"},
    {0x0430, "abvgde-ziyklmnoprstuf------y-e--"},
    {0x0450, "e-----i-j--c-iu-"},
    {0x0490, "Gg"},
};

// Greek ου is one sound: "ou", not "oy".
struct PairSpelling {
  char32_t first, second;
  const char* text;
};
constexpr PairSpelling kPairSpellings[] = {
    {0x039F, 0x038E, "OU"}, {0x039F, 0x03A5, "OU"}, {0x039F, 0x03C5, "Ou"},
    {0x039F, 0x03CD, "Ou"}, {0x03BF, 0x03C5, "ou"}, {0x03BF, 0x03CD, "ou"},
};

constexpr char32_t kCombiningDiaeresis = 0x0308;

bool isWhiteSpace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool isUpper(char c) { return c >= 'A' && c <= 'Z'; }
bool isLower(char c) { return c >= 'a' && c <= 'z'; }

// The ASCII text of one code point; empty when it is dropped.
std::string_view spellingOf(char32_t c) {
  if (c >= 0x20 && c <= 0x7E) {
    static const std::string printable = [] {
      std::string all;
      for (char k = 0x20; k <= 0x7E; ++k) all += k;
      return all;
    }();
    return std::string_view(printable).substr(c - 0x20, 1);
  }
  auto spelled = std::lower_bound(std::begin(kSpellings), std::end(kSpellings), c,
                                  [](const Spelling& entry, char32_t value) { return entry.codePoint < value; });
  if (spelled != std::end(kSpellings) && spelled->codePoint == c) return spelled->text;
  for (const LetterRun& run : kLetterRuns) {
    if (c >= run.first && c - run.first < run.letters.size()) {
      std::string_view letter = run.letters.substr(c - run.first, 1);
      return letter == "-" ? std::string_view() : letter;
    }
  }
  return {};
}

// A base letter followed by a combining diaeresis is the letter with its dots, so a decomposed
// "Mu\u0308ller" is spelled like "Müller".
std::u32string composeUmlauts(const std::u32string& points) {
  std::u32string out;
  out.reserve(points.size());
  for (char32_t c : points) {
    if (c == kCombiningDiaeresis && !out.empty()) {
      char32_t& base = out.back();
      const std::u32string_view plain = U"AOUaou";
      const std::u32string_view dotted = U"\u00C4\u00D6\u00DC\u00E4\u00F6\u00FC";
      if (auto at = plain.find(base); at != std::u32string_view::npos) {
        base = dotted[at];
        continue;
      }
    }
    out.push_back(c);
  }
  return out;
}

// The text for the code point at `i`, and how many code points it takes.
std::string_view spellingAt(const std::u32string& points, std::size_t i, std::size_t& taken) {
  taken = 1;
  if (i + 1 < points.size()) {
    for (const PairSpelling& pair : kPairSpellings) {
      if (pair.first == points[i] && pair.second == points[i + 1]) {
        taken = 2;
        return pair.text;
      }
    }
  }
  return spellingOf(points[i]);
}

}  // namespace

std::string asciiName(std::string_view name) {
  const std::u32string points = composeUmlauts(decodeUtf8(name));
  std::string out;
  bool blankPending = false;
  for (std::size_t i = 0; i < points.size();) {
    if (isWhiteSpace(points[i])) {
      blankPending = !out.empty();
      ++i;
      continue;
    }
    std::size_t taken = 1;
    std::string text(spellingAt(points, i, taken));
    i += taken;
    if (text.empty()) continue;
    if (blankPending) out += ' ';
    // A capital spelled with several letters is written in capitals inside a word of capitals.
    if (text.size() > 1 && isUpper(text[0]) && isLower(text[1])) {
      std::size_t nextTaken = 1;
      const std::string_view next = i < points.size() ? spellingAt(points, i, nextTaken) : std::string_view();
      const bool nextIsLetter = !next.empty() && (isUpper(next[0]) || isLower(next[0]));
      const bool capitals = nextIsLetter ? isUpper(next[0]) : !out.empty() && isUpper(out.back());
      if (capitals) {
        std::transform(text.begin(), text.end(), text.begin(),
                       [](char c) { return isLower(c) ? static_cast<char>(c - 'a' + 'A') : c; });
      }
    }
    blankPending = false;
    out += text;
  }
  if (out.size() > kMaxTextField) {
    out.resize(kMaxTextField);
    while (!out.empty() && out.back() == ' ') out.pop_back();
  }
  return out;
}

std::string terminalName(std::string_view name, std::string_view deviceUserId) {
  std::string ascii = asciiName(name);
  if (ascii.empty()) return "Employee " + std::string(deviceUserId);
  return ascii;
}

bool namesOnTerminalsDisagree(std::string_view personName, std::string_view deviceUserId,
                              const std::vector<std::string>& namesOnTerminals) {
  const std::string written = terminalName(personName, deviceUserId);
  std::set<std::string_view> names;
  for (const std::string& name : namesOnTerminals) {
    if (name.empty()) continue;
    names.insert(name == written ? personName : std::string_view(name));
  }
  return names.size() > 1;
}

}  // namespace zunta::app
