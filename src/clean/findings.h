#pragma once
// The outcome of one file: what its metadata held (`findings`) and the record
// both faces show (`Result`), with their German wording.
#include <string>
#include <vector>

namespace brisdal::clean {

// Kinds of sensitive metadata met in one file. Flags are only ever set.
struct findings {
    bool gps = false;
    bool camera = false;
    bool serial = false;
    bool lens = false;
    bool owner = false;
    bool software = false;
    bool timestamp = false;
    bool thumbnail = false;
    bool makerNotes = false;
    bool uniqueID = false;
    bool xmp = false;
    bool iptc = false;
    bool comment = false;
    bool caption = false;
    bool otherExif = false;
    bool trailer = false;
    bool anyMetadata = false;
    int orientation = 0;  // 0 for none, otherwise 1 to 8
    bool colorProfile = false;

    std::vector<std::string> labels() const;
    bool operator==(const findings&) const = default;
};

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

// The last element of a path under Windows rules (backslash and slash both
// separate; drive and share prefixes never belong to it).
std::string baseName(const std::string& path);

}  // namespace brisdal::clean
