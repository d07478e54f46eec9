/*
 * Splits the arguments into options and paths, prints help when asked or when no path is given,
 * and otherwise runs the cleaning pipeline and prints one line per result as each file finishes.
 * Options are matched after lower-casing against a table of English and German spellings, and "--"
 * ends them. The exit code is 0, 1 when a file failed or the run was stopped, and 2 for an unknown
 * option or no paths.
 */
#include "cli/cli.h"

#include "core/text.h"
#include "pipeline/process.h"
#include "texts/sentences.h"

namespace brisdal::cli {

const char* const kHelpText = text::help;
const char* const kStoppedText = text::stopped;

namespace {

enum class Opt { none, cli, check, overwrite, help };

// Exact compare of the lowered argument with each form, so "--CHECK" and "--Prüfen" match too.
Opt lookup(const std::string& lowered) {
    static const struct {
        const char* form;
        Opt opt;
    } kOptions[] = {
        {"--cli", Opt::cli},
        {"-c", Opt::cli},
        {"--check", Opt::check},
        {"--pruefen", Opt::check},
        {"--prüfen", Opt::check},
        {"--overwrite", Opt::overwrite},
        {"--ueberschreiben", Opt::overwrite},
        {"--überschreiben", Opt::overwrite},
        {"--help", Opt::help},
        {"--hilfe", Opt::help},
        {"-h", Opt::help},
        {"/?", Opt::help},
    };
    for (const auto& o : kOptions) {
        if (lowered == o.form) return o.opt;
    }
    return Opt::none;
}

}  // namespace

bool selectsCommandLine(const std::string& arg) { return arg == "/?" || (!arg.empty() && arg[0] == '-'); }

int Run(const std::vector<std::string>& args, const Sink& out, const Sink& err) {
    bool overwrite = false, checkOnly = false, help = false;
    std::vector<std::string> paths;
    // After "--" every argument is a path, also one that begins with "-".
    bool optionsEnded = false;
    for (const auto& a : args) {
        if (optionsEnded) {
            paths.push_back(a);
            continue;
        }
        if (a == "--") {
            optionsEnded = true;
            continue;
        }
        switch (lookup(simpleLower(a))) {
            // Accepted and ignored here.
            case Opt::cli:
                continue;
            case Opt::check:
                checkOnly = true;
                continue;
            case Opt::overwrite:
                overwrite = true;
                continue;
            case Opt::help:
                help = true;
                continue;
            case Opt::none:
                break;
        }
        // Any unmatched argument with a leading "-" is rejected, so such a path needs "--" before
        // it.
        if (!a.empty() && a[0] == '-') {
            err(text::unknownOption + a + "\n\n");
            err(kHelpText);
            return 2;
        }
        paths.push_back(a);
    }
    // Help wins over paths; an empty path list shows help too, but with code 2.
    if (help || paths.empty()) {
        out(kHelpText);
        return help ? 0 : 2;
    }
    // Each line as soon as its file is done: a long batch shows it is at work.
    int code = 0;
    // The sink runs on this thread, so `code` is set without any locking.
    clean::ProcessPaths(paths, overwrite, checkOnly, [&](const clean::Result& r, size_t, size_t) {
        out(r.Line() + '\n');
        if (r.Action == clean::Outcome::failed) code = 1;
    });
    // Checked after every result is printed, so the stop notice comes last.
    if (clean::batchesStopped()) {
        err(kStoppedText);
        return 1;
    }
    return code;
}

}  // namespace brisdal::cli
