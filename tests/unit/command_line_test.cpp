#include "command_line.h"

#include <gtest/gtest.h>

namespace zunta {
namespace {

// Each case was checked against the parsing rules of CommandLineToArgvW.
TEST(CommandLine, QuotesOneArgumentByTheWindowsRules) {
  struct Case {
    const char* input;
    const char* quoted;
  } cases[] = {
      {"/IM", "/IM"},
      {"", "\"\""},
      {"C:\\Program Files\\ZUNTA", "\"C:\\Program Files\\ZUNTA\""},
      {"tab\there", "\"tab\there\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"a\"b", "\"a\\\"b\""},
      {"C:\\My Data\\", "\"C:\\My Data\\\\\""},  // trailing backslash doubled before the quote
      {"C:\\x\\\\", "C:\\x\\\\"},                // no quoting needed: backslashes stay as they are
      {"a\\\"b", "\"a\\\\\\\"b\""},              // backslash before a quote: 2n+1
      {"a\\\\ b", "\"a\\\\ b\""},                // backslashes not before a quote stay single
      {"*S-1-5-32-545:(OI)(CI)M", "*S-1-5-32-545:(OI)(CI)M"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(quoteArgument(c.input), c.quoted) << c.input;
  }
}

TEST(CommandLine, BuildsTheWholeLine) {
  EXPECT_EQ(buildCommandLine("icacls.exe", {"D:\\Shared Data\\ZUNTA", "/grant", "", "/T"}),
            "icacls.exe \"D:\\Shared Data\\ZUNTA\" /grant \"\" /T");
  EXPECT_EQ(buildCommandLine("C:\\Program Files\\ZUNTA\\ZUNTA.exe", {"--open"}),
            "\"C:\\Program Files\\ZUNTA\\ZUNTA.exe\" --open");
  EXPECT_EQ(buildCommandLine("taskkill.exe", {}), "taskkill.exe");
}

}  // namespace
}  // namespace zunta
