/*
 * Builds Windows command lines so that the standard argument parsing gives back each argument
 * unchanged. Plain arguments pass through as they are; other arguments are quoted, and each run of
 * backslashes is doubled only before a quote or the closing quote.
 */
#include "command_line.h"

namespace zunta {

std::string quoteArgument(const std::string& argument) {
  if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos) {
    return argument;
  }
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      // Two backslashes followed by a quote become five backslashes and the quote: 2 * 2 to keep
      // them, plus 1 to escape the quote.
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, '\\');  // they precede the closing quote
  out += '"';
  return out;
}

std::string buildCommandLine(const std::string& program, const std::vector<std::string>& args) {
  std::string line = quoteArgument(program);
  for (const std::string& argument : args) {
    line += ' ';
    line += quoteArgument(argument);
  }
  return line;
}

}  // namespace zunta
