#pragma once
// The outcome of one file as both faces show it: the labels of what was found,
// the German sentence, the action word and the result record.
#include <string>
#include <string_view>
#include <vector>

#include "formats/findings.h"

namespace brisdal::clean {

// The labels of the kinds found, in the order the sentence names them.
std::vector<std::string> labels(const findings& f);

// The sentence for one file. `outputPath` is empty when nothing was written.
std::string describe(const std::string& outputPath, bool overwrite, const findings& f);

// What became of one reported item: cleaned and written, only checked, not
// processed, or failed.
enum class Outcome { cleaned, checked, skipped, failed };
// The German action word the faces print for it: "bereinigt", "geprüft",
// "übersprungen", "fehler".
std::string_view actionWord(Outcome o);

// The name a result line shows for its item, in both faces: the last
// element of the path, or the path itself where it has none.
std::string shownName(const std::string& input);

struct Result {
    std::string Input;
    std::string Output;
    Outcome Action = Outcome::failed;
    std::vector<std::string> Removed;
    std::string Message;
    // Why the item was skipped or failed, for the diagnostic log: the
    // cleaner's refusal with its reason, or the operating system's error
    // beside the sentence the user reads. Never file contents; empty when the
    // sentence says all there is.
    std::string Detail;

    // The name shownName gives, " — " and the message.
    std::string Line() const;
    bool operator==(const Result&) const = default;
};

}  // namespace brisdal::clean
