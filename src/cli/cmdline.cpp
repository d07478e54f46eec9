/*
 * Splits one command-line string into arguments. The program name is read first with simpler
 * rules, in which quotes only group and backslashes stay literal. Each later argument is read
 * under the backslash and quote rules and is ended by a blank outside quotes.
 */
#include "cli/cmdline.h"

namespace brisdal::cli {

std::vector<std::string> splitCommandLine(const std::string& s) {
    std::vector<std::string> args;
    size_t i = 0, n = s.size();
    auto blank = [](char c) { return c == ' ' || c == '\t'; };

    // The program name: quotes group, backslashes are literal.
    std::string prog;
    bool inQuote = false;
    while (i < n) {
        char c = s[i];
        if (c == '"') {
            inQuote = !inQuote;
            ++i;
            continue;
        }
        if (!inQuote && blank(c)) break;
        prog += c;
        ++i;
    }
    args.push_back(prog);

    for (;;) {
        while (i < n && blank(s[i])) ++i;
        // Trailing blanks add no argument, but a quoted empty pair such as "" still yields an
        // empty one.
        if (i >= n) break;
        std::string arg;
        inQuote = false;
        while (i < n) {
            char c = s[i];
            // A run of backslashes counts only before a quote: three then a quote give one
            // backslash and a literal quote, while two give one backslash and the quote toggles
            // quoting.
            if (c == '\\') {
                size_t bs = 0;
                while (i < n && s[i] == '\\') {
                    ++bs;
                    ++i;
                }
                if (i < n && s[i] == '"') {
                    arg.append(bs / 2, '\\');
                    if (bs % 2) {
                        arg += '"';
                        ++i;
                    }
                } else {
                    arg.append(bs, '\\');
                }
                continue;
            }
            if (c == '"') {
                // Inside quotes, a doubled quote gives one literal quote and quoting stays on.
                if (inQuote && i + 1 < n && s[i + 1] == '"') {
                    arg += '"';
                    i += 2;
                    continue;
                }
                inQuote = !inQuote;
                ++i;
                continue;
            }
            if (!inQuote && blank(c)) break;
            arg += c;
            ++i;
        }
        args.push_back(std::move(arg));
    }
    return args;
}

}  // namespace brisdal::cli
