#include "formats/png/png_inspect.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>

#include "core/fields.h"
#include "core/icc.h"
#include "core/text.h"
#include "formats/exif.h"
#include "formats/xmp.h"

namespace brisdal::clean {

Inflated inflateCapped(ByteView src, size_t cap) {
    Inflated r;
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK) {
        r.failed = true;
        return r;
    }
    const uint8_t* next = src.data();
    size_t left = src.size();
    size_t produced = 0;
    // Start small and double: most texts are short, and a bomb stops at the cap.
    r.out.resize(std::min(cap, std::max<size_t>(4096, std::min(src.size(), cap / 4) * 4)));
    for (;;) {
        if (zs.avail_in == 0 && left > 0) {
            // avail_in is 32 bits wide; feed longer inputs in slices.
            uInt part = static_cast<uInt>(std::min<size_t>(left, UINT_MAX));
            zs.next_in = const_cast<Bytef*>(next);
            zs.avail_in = part;
            next += part;
            left -= part;
        }
        if (produced == r.out.size()) {
            if (produced >= cap) break;
            r.out.resize(std::min(cap, r.out.size() * 2));
        }
        uInt room = static_cast<uInt>(std::min<size_t>(r.out.size() - produced, UINT_MAX));
        zs.next_out = r.out.data() + produced;
        zs.avail_out = room;
        int rc = inflate(&zs, Z_NO_FLUSH);
        produced += room - zs.avail_out;
        if (rc == Z_STREAM_END) break;
        if (rc == Z_OK) continue;
        // Z_BUF_ERROR here means the input ran out before the stream's end
        // (there is always output room); Z_NEED_DICT is a preset-dictionary
        // stream, which no text chunk can supply.
        r.failed = true;
        break;
    }
    inflateEnd(&zs);
    r.out.resize(produced);
    return r;
}

namespace {

// Stands in for a text left compressed because the budget is spent: not
// blank, so the keyword alone decides, and no property name the XMP scan
// would take for a finding.
constexpr std::string_view kUnreadText = "?";

// A chunk whose structure does not read says something all the same: it is
// named as text.
void noteAsText(findings& f) { f.anyMetadata = f.caption = true; }

constexpr std::string_view kRawProfile = "raw profile type ";

// The profile's kind when `keyword` names a raw profile ("icc", "exif", …).
std::string_view rawProfileKind(std::string_view lowerKeyword) {
    if (lowerKeyword.substr(0, kRawProfile.size()) != kRawProfile) return {};
    return lowerKeyword.substr(kRawProfile.size());
}

bool holdsColourProfile(std::string_view kind) { return kind == "icc" || kind == "icm"; }

// Inflates one text within the file's budget; false, with nothing inflated,
// once the budget is spent. The file's first colour profile held as text may
// run past the cap of a text, as a profile may: a text is never more than
// twice its profile's size in hexadecimal.
bool inflateWithin(ByteView stream, InflateBudget& budget, Inflated& out, bool profile = false) {
    const bool wide = profile && !budget.profileTaken;
    if (budget.left == 0 && !wide) return false;
    size_t cap = std::min(kPNGInflateCap, budget.left);
    if (wide) {
        budget.profileTaken = true;
        cap = std::max(cap, 2 * profileCapFor(stream.size()) + 4096);
    }
    out = inflateCapped(stream, cap);
    budget.left -= std::min(budget.left, std::max(out.out.size(), kPNGInflateMinCharge));
    return true;
}

bool rawProfileKeyword(std::string_view keyword) { return holdsColourProfile(rawProfileKind(simpleLower(keyword))); }

// ImageMagick names a text chunk after the EXIF field it holds
// ("exif:GPSLatitude", "exif:Model"); the field decides the label.
void classifyExifField(std::string_view field, ByteView text, findings& f) {
    f.anyMetadata = true;
    if (!nonBlankValue(text)) return;
    auto starts = [&](std::string_view p) { return field.substr(0, p.size()) == p; };
    auto has = [&](std::string_view p) { return field.find(p) != std::string_view::npos; };
    if (starts("gps")) {
        f.gps = true;
    } else if (has("serialnumber")) {
        f.serial = true;
    } else if (field == "make" || field == "model" || field == "uniquecameramodel") {
        f.camera = true;
    } else if (starts("lens")) {
        f.lens = true;
    } else if (field == "artist" || field == "copyright" || has("ownername") || field == "xpauthor") {
        f.owner = true;
    } else if (field == "software" || field == "processingsoftware" || field == "hostcomputer") {
        f.software = true;
    } else if (starts("datetime") || starts("subsectime") || starts("offsettime")) {
        f.timestamp = true;
    } else if (field == "imageuniqueid") {
        f.uniqueID = true;
    } else if (field == "usercomment" || field == "xpcomment") {
        f.comment = true;
    } else if (field == "imagedescription" || starts("xp")) {
        f.caption = true;
    } else if (field == "makernote") {
        f.makerNotes = true;
    } else if (starts("thumbnail:")) {
        f.thumbnail = true;
    } else {
        f.otherExif = true;
    }
}

// A profile held as text, read by what it is.
void classifyRawProfile(std::string_view kind, ByteView text, findings& f, Bytes* profile) {
    Bytes bytes = rawProfileBytes(text);
    if (holdsColourProfile(kind)) {
        if (readsAsICCProfile(bytes)) {
            if (profile && profile->empty()) {
                *profile = std::move(bytes);
                return;
            }
            f.anyMetadata = true;  // a second profile: dropped, and nothing private in it
            return;
        }
        noteAsText(f);
        return;
    }
    f.anyMetadata = true;
    if (kind == "exif" || kind == "app1") {
        if (isExifPrefix(bytes)) {
            parseTIFF(ByteView(bytes).subspan(6), f);
        } else if (!bytes.empty()) {
            parseTIFF(bytes, f);
        } else {
            f.otherExif = true;
        }
    } else if (kind == "xmp") {
        noteXMP(bytes.empty() ? text : ByteView(bytes), f);
    } else if (kind == "iptc" || kind == "8bim") {
        f.iptc = true;
    } else {
        f.caption = true;
    }
}

}  // namespace

Bytes rawProfileBytes(ByteView text) {
    Reader r(text);
    auto skipSpace = [&] {
        while (!r.atEnd() &&
               (text[r.pos()] == '\n' || text[r.pos()] == ' ' || text[r.pos()] == '\r' || text[r.pos()] == '\t'))
            r.skip(1);
    };
    skipSpace();
    while (!r.atEnd() && text[r.pos()] != '\n') r.skip(1);  // the profile's name
    skipSpace();
    uint64_t length = 0;
    bool digits = false;
    while (!r.atEnd() && text[r.pos()] >= '0' && text[r.pos()] <= '9') {
        length = length * 10 + (text[r.pos()] - '0');
        if (length > text.size()) return {};
        digits = true;
        r.skip(1);
    }
    // Two hex digits a byte: a length beyond half the text cannot be there.
    if (!digits || length == 0 || length > text.size() / 2) return {};
    Bytes out;
    out.reserve(static_cast<size_t>(length));
    int high = -1;
    for (size_t i = r.pos(); i < text.size() && out.size() < length; ++i) {
        const uint8_t c = text[i];
        int v;
        if (c >= '0' && c <= '9') {
            v = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            v = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            v = c - 'A' + 10;
        } else if (c == '\n' || c == '\r' || c == ' ' || c == '\t') {
            continue;
        } else {
            return {};
        }
        if (high < 0) {
            high = v;
        } else {
            out.push_back(uint8_t(high << 4 | v));
            high = -1;
        }
    }
    if (out.size() != length) return {};
    return out;
}

void classifyTextKey(std::string_view keyword, ByteView text, findings& f, Bytes* profile) {
    std::string key = simpleLower(keyword);
    auto has = [&](std::string_view part) { return key.find(part) != std::string::npos; };
    if (const std::string_view kind = rawProfileKind(key); !kind.empty()) {
        classifyRawProfile(kind, text, f, profile);
        return;
    }
    f.anyMetadata = true;
    if (key.substr(0, 5) == "exif:") {
        classifyExifField(std::string_view(key).substr(5), text, f);
    } else if (has("xmp")) {
        noteXMP(text, f);
    } else if (key == "author" || key == "artist" || key == "copyright" || key == "owner") {
        if (nonBlankValue(text)) f.owner = true;
    } else if (key == "software" || key == "source") {
        if (nonBlankValue(text)) f.software = true;
    } else if (has("time") || has("date")) {
        if (nonBlankValue(text)) f.timestamp = true;
    } else if (nonBlankValue(text) || !key.empty()) {
        f.caption = true;
    }
}

void notePNGText(ByteView data, findings& f, Bytes* profile) {
    CString kw = splitCString(data);
    if (!kw.found) {
        noteAsText(f);
        return;
    }
    classifyTextKey(kw.text, kw.rest, f, profile);
}

// zTXt: keyword NUL, method byte, zlib stream.
void notePNGzTXt(ByteView data, findings& f, InflateBudget& budget, Bytes* profile) {
    CString kw = splitCString(data);
    if (!kw.found || kw.rest.size() < 2) {
        noteAsText(f);
        return;
    }
    Reader r(kw.rest);
    uint8_t method = r.u8();
    ByteView stream = r.rest();
    if (method != 0) {
        classifyTextKey(kw.text, stream, f, profile);
        return;
    }
    Inflated text;
    if (!inflateWithin(stream, budget, text, rawProfileKeyword(kw.text))) {
        classifyTextKey(kw.text, viewOf(kUnreadText), f);
        return;
    }
    if (text.failed && text.out.empty()) {
        noteAsText(f);
        return;
    }
    classifyTextKey(kw.text, text.out, f, profile);
}

// iTXt: keyword NUL, compression flag, method, language NUL, translated
// keyword NUL, text (zlib-compressed when the flag is 1).
void notePNGiTXt(ByteView data, findings& f, InflateBudget& budget, Bytes* profile) {
    CString kw = splitCString(data);
    if (!kw.found || kw.rest.size() < 2) {
        noteAsText(f);
        return;
    }
    Reader r(kw.rest);
    uint8_t compressed = r.u8();
    r.skip(1);  // method byte: only deflate exists, and a wrong one shows in the stream
    CString lang = splitCString(r.rest());
    if (!lang.found) {
        noteAsText(f);
        return;
    }
    CString translated = splitCString(lang.rest);
    ByteView text = translated.found ? translated.rest : lang.rest;
    Inflated plain;
    if (compressed == 1) {
        if (!inflateWithin(text, budget, plain, rawProfileKeyword(kw.text))) {
            text = viewOf(kUnreadText);
        } else if (!(plain.failed && plain.out.empty())) {
            text = plain.out;
        }
        // Otherwise the stream is damaged: it still says something through
        // its keyword, so the compressed bytes stand in for the text.
    }
    classifyTextKey(kw.text, text, f, profile);
}

bool gIFxHoldsXMP(ByteView data) {
    constexpr std::string_view kXMPApplication = "XMP DataXMP";
    if (data.size() >= kXMPApplication.size() && textOf(data.first(kXMPApplication.size())) == kXMPApplication)
        return true;
    // Searched by skipping: the chunk may be the whole file, and is read twice.
    auto holds = [&](std::string_view needle) {
        return std::search(data.begin(), data.end(),
                           std::boyer_moore_horspool_searcher(needle.begin(), needle.end())) != data.end();
    };
    return holds("<?xpacket") || holds("xmpmeta");
}

void notePNGChunk(ByteView type, ByteView data, findings& f, InflateBudget& budget, Bytes* profile) {
    if (isChunkType(type, "eXIf")) {
        // The PNG chunk should hold a bare TIFF structure, but some writers
        // keep the JPEG APP1 identifier in front of it.
        f.anyMetadata = true;
        parseTIFF(isExifPrefix(data) ? data.subspan(6) : data, f);
    } else if (isChunkType(type, "tEXt")) {
        notePNGText(data, f, profile);
    } else if (isChunkType(type, "zTXt")) {
        notePNGzTXt(data, f, budget, profile);
    } else if (isChunkType(type, "iTXt")) {
        notePNGiTXt(data, f, budget, profile);
    } else if (isChunkType(type, "gIFx")) {
        // A GIF application block: an XMP packet, or data of the program
        // its identifier names.
        f.anyMetadata = true;
        if (gIFxHoldsXMP(data)) {
            noteXMP(data, f);
        } else {
            f.software = true;
        }
    } else if (isChunkType(type, "caBX")) {
        f.anyMetadata = true;
        f.credentials = true;
    } else if (isChunkType(type, "tIME")) {
        f.anyMetadata = true;
        f.timestamp = true;
    } else {
        // Everything else that can hold words: GIF plain text, private
        // chunks, the names in calibration and palette chunks.
        f.anyMetadata = true;
        f.caption = true;
    }
}

}  // namespace brisdal::clean
