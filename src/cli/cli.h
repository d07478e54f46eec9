#pragma once
// The command-line face: options, help, one line per result, exit code.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace brisdal::cli {

using Sink = std::function<void(std::string_view utf8)>;

extern const char* const kHelpText;
// Printed (to the error sink) after the results when the run was stopped by
// Ctrl+C or its console closing; the exit code is then 1.
extern const char* const kStoppedText;

// `args` excludes the program's own path. Gives 0, 1 or 2: 1 when a file
// failed or the run was stopped (clean::stopBatches).
int Run(const std::vector<std::string>& args, const Sink& out, const Sink& err);

// True when an argument asks for the command-line face ("/?" or a leading "-").
bool selectsCommandLine(const std::string& arg);

}  // namespace brisdal::cli
