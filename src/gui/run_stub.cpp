// Until the window exists, the window face ends at once with exit code 0.
#include <cstdlib>

#include "gui/gui.h"

namespace brisdal::gui {

void Run(const std::vector<std::string>&) { std::exit(0); }

}  // namespace brisdal::gui
