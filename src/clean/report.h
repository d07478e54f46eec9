#pragma once
// The outcome of one file as both faces show it: the labels of what was found,
// the German sentence, the action word and the result record.
#include <string>
#include <vector>

#include "clean/findings.h"

namespace brisdal::clean {

// The labels of the kinds found, in the order the sentence names them.
std::vector<std::string> labels(const findings& f);

// The sentence for one file. `outputPath` is empty when nothing was written.
std::string describe(const std::string& outputPath, bool overwrite, const findings& f);

// Action words; consumers compare them exactly.
inline constexpr const char* kActionCleaned = "bereinigt";
inline constexpr const char* kActionChecked = "geprüft";
inline constexpr const char* kActionSkipped = "übersprungen";
inline constexpr const char* kActionFailed = "fehler";

struct Result {
    std::string Input;
    std::string Output;
    std::string Action;
    std::vector<std::string> Removed;
    std::string Message;

    // The base name, " — " and the message.
    std::string Line() const;
    bool operator==(const Result&) const = default;
};

}  // namespace brisdal::clean
