#pragma once
#include <string>
#include <vector>

namespace brisdal::cli {

// Splits a Windows command line (UTF-8) into arguments under the rules of the
// C runtime: the program name ends at the first blank or closing quote; after
// it, 2n backslashes before a quote give n backslashes and toggle quoting,
// 2n+1 give n backslashes and a literal quote, other backslashes are literal,
// and "" inside quotes is a literal quote. Nothing is wildcard-expanded.
std::vector<std::string> splitCommandLine(const std::string& line);

}  // namespace brisdal::cli
