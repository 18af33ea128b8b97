// Windows command lines: each argument reaches the child's argv unchanged, whatever it holds.
#pragma once

#include <string>
#include <vector>

namespace zunta {

// Quotes one argument by the rules that CommandLineToArgvW and the C runtime parse with:
// an argument that is empty or holds blanks, tabs, line breaks or quotes is put in quotes;
// inside them, a quote is escaped with a backslash and backslashes are doubled where they
// precede a quote or the closing quote.
std::string quoteArgument(const std::string& argument);

// The program followed by every argument, each quoted as needed, separated by one blank.
std::string buildCommandLine(const std::string& program, const std::vector<std::string>& args);

}  // namespace zunta
