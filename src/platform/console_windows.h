#pragma once
#include <string_view>

namespace brisdal::app {

// Connects standard output and standard error to the console of the parent
// process, or to a new console when there is none.
void attachConsole();
// Writes UTF-8 text to the console as UTF-16 (standard output or error).
void writeConsole(bool toError, std::string_view utf8);

}  // namespace brisdal::app
