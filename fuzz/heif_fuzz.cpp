// Cleans arbitrary bytes as HEIF. Besides the sanitizers it checks what the
// cleaner promises, and aborts when a promise is broken: a failure is a
// refusal with nothing left behind; a success ends where the plan's boxes
// end, changes bytes outside the "meta" box only where it planned writes,
// carries every box of "meta" it keeps unchanged (apart from planned writes)
// to where the plan says, zeroes the data of removed items, leaves every kept
// item's data the same, writes the movie's dates and user data only where
// planned, leaves no top-level box outside the kept kinds that is not an
// emptied "free" box of the input's size and no padding there that holds
// anything but zeros, every XMP item is zero but a gain map's, which holds
// nothing but the gain map's own properties, and a second cleaning of its
// output succeeds and changes nothing.
#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "formats/cleaners.h"
#include "formats/heif/heif_clean.h"
#include "formats/heif/heif_movie.h"
#include "fuzz_check.h"
#include "heap_watch.h"

using namespace brisdal;
using namespace brisdal::clean;

namespace {

ByteView bytesOf(ByteView b, byteRange s) { return b.subspan(size_t(s.start), size_t(s.end - s.start)); }

bool blank(std::string_view t) { return t.find_first_not_of(" \t\r\n") == std::string_view::npos; }
bool number(std::string_view t) {
    return !t.empty() && t.find_first_not_of("0123456789+-.eE") == std::string_view::npos;
}

bool gainMapProperty(std::string_view name) { return name.starts_with("HDRGainMap:") || name.starts_with("apdi:"); }

bool allowedElement(std::string_view name) {
    for (std::string_view e : {"x:xmpmeta", "rdf:RDF", "rdf:Description", "rdf:Seq", "rdf:li"}) {
        if (name == e) return true;
    }
    return gainMapProperty(name);
}

bool allowedAttribute(std::string_view name, std::string_view value) {
    if (name == "xmlns:x") return value == "adobe:ns:meta/";
    if (name == "xmlns:rdf") return value == "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
    if (name == "xmlns:HDRGainMap") return value == "http://ns.apple.com/HDRGainMap/1.0/";
    if (name == "xmlns:apdi") return value == "http://ns.apple.com/pixeldatainfo/1.0/";
    if (name == "rdf:about") return value.empty();
    if (name == "apdi:AuxiliaryImageType") return value == "urn:com:apple:photo:2020:aux:hdrgainmap";
    return gainMapProperty(name) && number(value);
}

// A gain map's XMP as the cleaner keeps it, read by a scan of its own and
// not by the code that wrote it: the packet wrapper, the RDF frame, namespace
// declarations of the kept properties, and Apple gain-map properties whose
// values are numbers (or Apple's fixed auxiliary type); between the tags only
// blanks and numbers, to the last byte of the item.
bool onlyGainMapProperties(std::string_view t) {
    size_t i = 0;
    while (i < t.size()) {
        if (t[i] != '<') {
            const size_t j = std::min(t.find('<', i), t.size());
            const std::string_view text = t.substr(i, j - i);
            if (!blank(text) && !number(text)) return false;
            i = j;
            continue;
        }
        const size_t j = t.find('>', i);
        if (j == std::string_view::npos) return false;
        std::string_view tag = t.substr(i + 1, j - i - 1);
        i = j + 1;
        if (tag.starts_with('?')) {
            if (tag != "?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?" &&
                tag != "?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?" && tag != "?xpacket end=\"w\"?")
                return false;
            continue;
        }
        if (tag.starts_with('/')) {
            if (!allowedElement(tag.substr(1))) return false;
            continue;
        }
        if (tag.ends_with('/')) tag.remove_suffix(1);
        const size_t nameEnd = std::min(tag.find_first_of(" \t\r\n"), tag.size());
        if (!allowedElement(tag.substr(0, nameEnd))) return false;
        tag.remove_prefix(nameEnd);
        while (!blank(tag)) {
            tag.remove_prefix(tag.find_first_not_of(" \t\r\n"));
            const size_t eq = tag.find('=');
            if (eq == std::string_view::npos || eq + 1 >= tag.size()) return false;
            const char quote = tag[eq + 1];
            const size_t close = tag.find(quote, eq + 2);
            if ((quote != '"' && quote != '\'') || close == std::string_view::npos) return false;
            if (!allowedAttribute(tag.substr(0, eq), tag.substr(eq + 2, close - eq - 2))) return false;
            tag.remove_prefix(close + 1);
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fuzz::HeapWatch heap(size);
    const ByteView in(data, size);
    CleanOutput o = cleanHEIF(in);
    checkKeeping(cleanHEIF, in, o);
    heifPlan plan;
    Error planned = planHEIF(in, plan);
    if (o.err.failed()) {
        check(o.err.is(errNotHEIF) || o.err.is(errHEIFUnsafe));
        checkRefusal(o);
        return 0;
    }
    check(planned.ok());
    check(plan.tail >= 0 && uint64_t(plan.tail) <= size);
    check(o.bytes.size() == size_t(plan.tail));
    check(o.found.anyMetadata || plan.removedItems.empty());
    check(o.found.anyMetadata || plan.emptied.empty());
    // Hidden bytes: after the last box, or in padding that is emptied.
    bool hiddenInPadding = false;
    check(plan.rebuild.has_value() == !plan.removedItems.empty());

    // Input positions the plan writes.
    std::vector<bool> writable(size, false);
    auto allow = [&](byteRange s) {
        check(s.start >= 0 && s.start <= s.end && s.end <= plan.tail);
        for (int64_t i = s.start; i < s.end; ++i) writable[size_t(i)] = true;
    };
    for (const region& r : plan.regions) {
        if (!r.clean) allow(r.at);
    }
    for (byteRange run : plan.emptied) {
        allow(run);
        // Each box of the run: the size fields stay, the type reads "free"
        // (padding keeps its own), the payload is zero.
        const int64_t at = outputAt(plan, run);
        check(at >= 0);
        const uint8_t* out = o.bytes.data() + (at - run.start);
        heifBox b;
        for (size_t pos = size_t(run.start); pos < size_t(run.end); pos = b.end) {
            check(readBox(in, pos, size_t(run.end), b).ok());
            const bool padding = b.type == "free" || b.type == "skip";
            check(std::equal(out + b.start, out + b.start + 4, data + b.start));
            check(std::equal(out + b.start + 4, out + b.start + 8,
                             padding ? data + b.start + 4 : (const uint8_t*)"free"));
            check(std::equal(out + b.start + 8, out + b.payload, data + b.start + 8));
            for (size_t i = b.payload; i < b.end; ++i) {
                check(out[i] == 0);
                hiddenInPadding |= padding && data[i] != 0;
            }
        }
    }
    check(o.found.trailer == (uint64_t(plan.tail) < size));
    check(o.found.padding || !hiddenInPadding);
    std::vector<byteRange> zeroed;
    findings movie;
    check(planHEIFMovie(in, plan, zeroed, movie).ok());
    for (byteRange s : zeroed) allow(s);
    for (byteRange s : plan.removedData) allow(s);
    // The fixed forms: names, locations and tails blanked, unlisted bytes
    // of "mdat" and "idat" zeroed, and the fields set a reader needs.
    for (byteRange s : plan.fixed.zeroed) allow(s);
    for (const bytePatch& p : plan.fixed.patches) allow({p.at, p.at + int64_t(p.bytes.size())});
    for (const toneMapData& t : plan.toneMaps) allow(t.at);

    byteRange meta{0, 0};
    if (plan.rebuild) {
        meta = plan.rebuild->meta;
        for (byteRange s : plan.rebuild->written) allow(s);
        check(meta.start >= 0 && meta.end <= plan.tail);
        check(plan.rebuild->bytes.size() == size_t(meta.end - meta.start));
        for (const movedRange& m : plan.rebuild->moved) {
            check(m.from.start >= meta.start && m.from.end <= meta.end);
            check(m.to >= meta.start && m.to + (m.from.end - m.from.start) <= meta.end);
            for (int64_t k = 0; k < m.from.end - m.from.start; ++k) {
                const size_t i = size_t(m.from.start + k);
                if (!writable[i]) check(o.bytes[size_t(m.to + k)] == data[i]);
            }
        }
    }
    for (size_t i = 0; i < size_t(plan.tail); ++i) {
        if (int64_t(i) >= meta.start && int64_t(i) < meta.end) continue;
        if (o.bytes[i] != data[i]) check(writable[i]);
    }
    for (byteRange s : plan.removedData) {
        const int64_t at = outputAt(plan, s);
        check(at >= 0);
        for (int64_t k = 0; k < s.end - s.start; ++k) check(o.bytes[size_t(at + k)] == 0);
    }

    // XMP items are zero, but a gain map's that keeps its own properties.
    for (const region& r : plan.regions) {
        if (r.kind != regionKind::xmp || r.clean) continue;
        const int64_t at = outputAt(plan, r.at);
        check(at >= 0);
        const ByteView kept = bytesOf(o.bytes, {at, at + (r.at.end - r.at.start)});
        if (std::all_of(kept.begin(), kept.end(), [](uint8_t b) { return b == 0; })) continue;
        check(r.hdr && o.found.hdr);
        check(onlyGainMapProperties(textOf(kept)));
    }

    // A tone map's data is metadata that reads, or the form readers pass over.
    for (const toneMapData& t : plan.toneMaps) {
        const int64_t at = outputAt(plan, t.at);
        check(at >= 0);
        const ByteView written = bytesOf(o.bytes, {at, at + (t.at.end - t.at.start)});
        check(t.readable ? toneMapReads(written) : isSkippedToneMap(written));
    }

    // Every top-level box of the output is of a kept kind.
    for (size_t pos = 0; o.bytes.size() - pos >= 8;) {
        heifBox b;
        check(readBox(o.bytes, pos, o.bytes.size(), b).ok());
        check(isKeptTopLevel(b.type));
        if (b.type == "free" || b.type == "skip")
            check(std::all_of(o.bytes.begin() + ptrdiff_t(b.payload), o.bytes.begin() + ptrdiff_t(b.end),
                              [](uint8_t c) { return c == 0; }));
        pos = b.end;
    }

    // The output's own plan finds the kept pictures where they were, byte
    // for byte, and nothing more to remove.
    heifPlan after;
    check(planHEIF(o.bytes, after).ok());
    check(after.removedItems.empty() && after.tail == int64_t(o.bytes.size()));
    check(after.others.size() == plan.others.size());
    for (size_t k = 0; k < plan.others.size(); ++k) {
        const ByteView a = bytesOf(in, plan.others[k]), b = bytesOf(o.bytes, after.others[k]);
        check(a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin()));
    }

    // What is left is at most an orientation entry of our own making, and
    // the gain map that stayed.
    findings rest = checkCleanAgain(cleanHEIF, o.bytes);
    check(rest.hdr == o.found.hdr);
    rest.anyMetadata = false;
    rest.orientation = 0;
    rest.hdr = false;
    check(rest == findings{});
    return 0;
}
