// The Linux command-line tool: there is no window, so a start with paths and
// no option cleans them, and a start with nothing prints the help.
#include <cstdio>
#include <string>
#include <vector>

#include "cli/cli.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    auto sink = [](FILE* f) {
        return [f](std::string_view s) {
            fwrite(s.data(), 1, s.size(), f);
            fflush(f);
        };
    };
    return brisdal::cli::Run(args, sink(stdout), sink(stderr));
}
