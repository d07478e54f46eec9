#include "clean/png_inspect.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>

#include "clean/exif.h"
#include "clean/xmp.h"
#include "core/fields.h"
#include "core/text.h"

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

// Inflates one text within the file's budget; false, with nothing inflated,
// once the budget is spent.
bool inflateWithin(ByteView stream, InflateBudget& budget, Inflated& out) {
    if (budget.left == 0) return false;
    out = inflateCapped(stream, std::min(kPNGInflateCap, budget.left));
    budget.left -= std::min(budget.left, std::max(out.out.size(), kPNGInflateMinCharge));
    return true;
}

}  // namespace

void classifyTextKey(std::string_view keyword, ByteView text, findings& f) {
    std::string key = simpleLower(keyword);
    auto has = [&](std::string_view part) { return key.find(part) != std::string::npos; };
    if (has("xmp")) {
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

void notePNGText(ByteView data, findings& f) {
    CString kw = splitCString(data);
    if (!kw.found) {
        f.caption = true;
        return;
    }
    classifyTextKey(kw.text, kw.rest, f);
}

// zTXt: keyword NUL, method byte, zlib stream.
void notePNGzTXt(ByteView data, findings& f, InflateBudget& budget) {
    CString kw = splitCString(data);
    if (!kw.found || kw.rest.size() < 2) {
        f.caption = true;
        return;
    }
    Reader r(kw.rest);
    uint8_t method = r.u8();
    ByteView stream = r.rest();
    if (method != 0) {
        classifyTextKey(kw.text, stream, f);
        return;
    }
    Inflated text;
    if (!inflateWithin(stream, budget, text)) {
        classifyTextKey(kw.text, viewOf(kUnreadText), f);
        return;
    }
    if (text.failed && text.out.empty()) {
        f.caption = true;
        return;
    }
    classifyTextKey(kw.text, text.out, f);
}

// iTXt: keyword NUL, compression flag, method, language NUL, translated
// keyword NUL, text (zlib-compressed when the flag is 1).
void notePNGiTXt(ByteView data, findings& f, InflateBudget& budget) {
    CString kw = splitCString(data);
    if (!kw.found || kw.rest.size() < 2) {
        f.caption = true;
        return;
    }
    Reader r(kw.rest);
    uint8_t compressed = r.u8();
    r.skip(1);  // method byte: only deflate exists, and a wrong one shows in the stream
    CString lang = splitCString(r.rest());
    if (!lang.found) {
        f.caption = true;
        return;
    }
    CString translated = splitCString(lang.rest);
    ByteView text = translated.found ? translated.rest : lang.rest;
    Inflated plain;
    if (compressed == 1) {
        if (!inflateWithin(text, budget, plain)) {
            text = viewOf(kUnreadText);
        } else if (!(plain.failed && plain.out.empty())) {
            text = plain.out;
        }
        // Otherwise the stream is damaged: it still says something through
        // its keyword, so the compressed bytes stand in for the text.
    }
    classifyTextKey(kw.text, text, f);
}

bool gIFxHoldsXMP(ByteView data) {
    constexpr std::string_view kXMPApplication = "XMP DataXMP";
    if (data.size() >= kXMPApplication.size() && textOf(data.first(kXMPApplication.size())) == kXMPApplication)
        return true;
    // Searched by skipping: the chunk may be the whole file, and is read twice.
    auto holds = [&](std::string_view needle) {
        return std::search(data.begin(), data.end(), std::boyer_moore_horspool_searcher(needle.begin(), needle.end())) !=
               data.end();
    };
    return holds("<?xpacket") || holds("xmpmeta");
}

void notePNGChunk(ByteView type, ByteView data, findings& f, InflateBudget& budget) {
    f.anyMetadata = true;
    if (isChunkType(type, "eXIf")) {
        // The PNG chunk should hold a bare TIFF structure, but some writers
        // keep the JPEG APP1 identifier in front of it.
        parseTIFF(isExifPrefix(data) ? data.subspan(6) : data, f);
    } else if (isChunkType(type, "tEXt")) {
        notePNGText(data, f);
    } else if (isChunkType(type, "zTXt")) {
        notePNGzTXt(data, f, budget);
    } else if (isChunkType(type, "iTXt")) {
        notePNGiTXt(data, f, budget);
    } else if (isChunkType(type, "gIFx")) {
        noteXMP(data, f);
    } else if (isChunkType(type, "tIME")) {
        f.timestamp = true;
    } else {
        f.caption = true;
    }
}

}  // namespace brisdal::clean
