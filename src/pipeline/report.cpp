/*
 * Turns a file's findings into the sentence shown for it, and builds the line that names a result.
 * labels feeds describe, which adds notes for orientation, color profile and HDR and then says
 * where the copy went; shownName and oneLine shape Result::Line.
 */
#include "pipeline/report.h"

#include "core/fields.h"
#include "core/path.h"
#include "core/text.h"
#include "texts/sentences.h"

namespace brisdal::clean {

std::vector<std::string> labels(const findings& f) {
    // The labels of hidden bytes come last although their fields stand before anyMetadata.
    const std::pair<bool, const char*> order[] = {
        {f.gps, text::label::gps},
        {f.camera, text::label::camera},
        {f.serial, text::label::serial},
        {f.lens, text::label::lens},
        {f.owner, text::label::owner},
        {f.software, text::label::software},
        {f.timestamp, text::label::timestamp},
        {f.thumbnail, text::label::thumbnail},
        {f.makerNotes, text::label::makerNotes},
        {f.uniqueID, text::label::uniqueID},
        {f.faces, text::label::faces},
        {f.sensors, text::label::sensors},
        {f.xmp, text::label::xmp},
        {f.iptc, text::label::iptc},
        {f.credentials, text::label::credentials},
        {f.comment, text::label::comment},
        {f.caption, text::label::caption},
        {f.padding, text::label::padding},
        {f.trailer, text::label::trailer},
    };
    std::vector<std::string> out;
    // The array's order fixes the order of the labels in the sentence.
    for (const auto& [set, label] : order) {
        if (set) out.emplace_back(label);
    }
    // Settings is the fallback label only: with otherExif and gps both set, the list is just
    // {gps}.
    if (out.empty() && (f.otherExif || f.anyMetadata)) out.emplace_back(text::label::settings);
    return out;
}

std::string describe(const std::string& outputPath, bool overwrite, const findings& f) {
    // For example, an empty output path without overwrite counts as not written, so the
    // "contained" and "there" wordings are chosen.
    const bool written = !outputPath.empty() || overwrite;
    std::string s;
    auto ls = labels(f);
    if (ls.empty()) {
        s = text::nothingFound;
    } else {
        s = written ? text::removed : text::contained;
        for (size_t i = 0; i < ls.size(); ++i) {
            if (i) s += text::labelsBetween;
            s += ls[i];
        }
    }
    // These notes are appended even after nothingFound, so a file with no labels can still report
    // kept orientation, profile or HDR.
    if (turnsPicture(f.orientation)) {
        s += written ? text::orientationKept : text::orientationThere;
    }
    if (f.colorProfile) {
        s += written ? text::profileKept : text::profileThere;
    }
    if (f.hdr) {
        s += written ? text::hdrKept : text::hdrThere;
    }
    // With overwrite but an empty output path, the "removed" wording is used yet no replaced
    // suffix is added.
    if (!outputPath.empty()) {
        if (overwrite) {
            s += text::replaced;
        } else {
            s += text::savedAs;
            s += baseName(outputPath);
        }
    }
    return s;
}

std::string_view actionWord(Outcome o) {
    switch (o) {
        case Outcome::cleaned:
            return text::actionCleaned;
        case Outcome::checked:
            return text::actionChecked;
        case Outcome::skipped:
            return text::actionSkipped;
        case Outcome::failed:
            return text::actionFailed;
    }
    // Reached only for a value outside the four listed cases.
    return text::actionFailed;
}

std::string shownName(const std::string& input) {
    std::string name = baseName(input);
    // Falls back to the whole input so the line always has a name to show.
    if (name.empty() || name == ".") name = input;
    return name;
}

std::string Result::Line() const {
    std::string name = shownName(Input);
    if (Message.empty()) return oneLine(name);
    // The message names the copy, whose name may hold what the input's does.
    return oneLine(name + text::nameBetween + Message);
}

}  // namespace brisdal::clean
