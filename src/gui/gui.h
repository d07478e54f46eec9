#pragma once
#include <string>
#include <vector>

namespace brisdal::gui {

// Starts the window face with the start-up paths; ends the process itself
// (exit code 0 after a normal close, 1 after an error or crash).
[[noreturn]] void Run(const std::vector<std::string>& args);

}  // namespace brisdal::gui
