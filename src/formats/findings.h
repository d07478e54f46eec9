#pragma once
// What one file's metadata held, as the cleaners and inspections note it.
// The wording for the user lives apart, in report.h: a cleaner only sets flags.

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
    bool faces = false;    // where a camera found faces, frame by frame
    bool sensors = false;  // a timed track of sensor readings (position, motion)
    bool xmp = false;
    bool iptc = false;
    bool credentials = false;  // a signed provenance manifest (content credentials)
    bool comment = false;
    bool caption = false;
    bool otherExif = false;
    bool trailer = false;
    bool padding = false;  // bytes hidden in padding inside the file, not after its end
    bool anyMetadata = false;
    int orientation = 0;  // 0 for none, otherwise 1 to 8
    bool colorProfile = false;
    bool hdr = false;  // an HDR gain map and the numbers that render it, kept

    bool operator==(const findings&) const = default;
};

}  // namespace brisdal::clean
