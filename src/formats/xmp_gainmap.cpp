// The HDR gain-map properties kept from a packet.
//
// A small XML reader, enough for RDF/XML as XMP writers produce it: elements,
// attributes, namespace declarations, text, comments, processing instructions
// and CDATA. A document type declaration (the only way to define entities)
// or tags that do not match end the reading, and nothing is kept. Names are
// resolved to their namespaces, so any prefix the writer chose is read; the
// output is written from scratch and copies nothing but values that pass the
// checks below.
#include "formats/xmp_gainmap.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/limits.h"
#include "core/text.h"

namespace brisdal::clean {
namespace {

// These URIs are matched exactly against xmlns attribute values, byte for byte. A URI that differs
// in any way, such as case or a trailing blank, resolves to Ns::other, and the properties under it
// are ignored.
constexpr std::string_view kNsRDF = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
constexpr std::string_view kNsHdrgm = "http://ns.adobe.com/hdr-gain-map/1.0/";
constexpr std::string_view kNsContainer = "http://ns.google.com/photos/1.0/container/";
constexpr std::string_view kNsItem = "http://ns.google.com/photos/1.0/container/item/";
constexpr std::string_view kNsAppleGainMap = "http://ns.apple.com/HDRGainMap/1.0/";
constexpr std::string_view kNsApplePixel = "http://ns.apple.com/pixeldatainfo/1.0/";

enum class Ns : uint8_t { other, rdf, hdrgm, container, item, appleGainMap, applePixel };

Ns nsOf(std::string_view uri) {
    if (uri == kNsRDF) return Ns::rdf;
    if (uri == kNsHdrgm) return Ns::hdrgm;
    if (uri == kNsContainer) return Ns::container;
    if (uri == kNsItem) return Ns::item;
    if (uri == kNsAppleGainMap) return Ns::appleGainMap;
    if (uri == kNsApplePixel) return Ns::applePixel;
    return Ns::other;
}

// How a value is checked before it may be written.
enum class Kind : uint8_t { number, integer, version, boolean, appleAuxType };

// Pairs a namespace and local name with the check its values must pass. A property's position in
// kProps is also its index into Found::props and the order writePacket writes it in.
struct PropName {
    Ns ns;
    std::string_view name;
    Kind kind;
};

// Every property that may leave a reducer, in the order they are written.
constexpr PropName kProps[] = {
    {Ns::hdrgm, "Version", Kind::version},
    {Ns::hdrgm, "BaseRenditionIsHDR", Kind::boolean},
    {Ns::hdrgm, "GainMapMin", Kind::number},
    {Ns::hdrgm, "GainMapMax", Kind::number},
    {Ns::hdrgm, "Gamma", Kind::number},
    {Ns::hdrgm, "OffsetSDR", Kind::number},
    {Ns::hdrgm, "OffsetHDR", Kind::number},
    {Ns::hdrgm, "HDRCapacityMin", Kind::number},
    {Ns::hdrgm, "HDRCapacityMax", Kind::number},
    {Ns::appleGainMap, "HDRGainMapVersion", Kind::integer},
    {Ns::appleGainMap, "HDRGainMapHeadroom", Kind::number},
    {Ns::applePixel, "AuxiliaryImageType", Kind::appleAuxType},
    {Ns::applePixel, "NativeFormat", Kind::integer},
    {Ns::applePixel, "StoredFormat", Kind::integer},
};
constexpr size_t kPropCount = std::size(kProps);
// The index of hdrgm:Version in kProps. wanted() and xmpGainMap() treat this entry apart from the
// other hdrgm properties, so it must stay first.
constexpr size_t kHdrgmVersion = 0;

// Linear search over the fixed table. It returns -1 for any name not in it, and callers then
// ignore the property.
int propIndex(Ns ns, std::string_view local) {
    for (size_t i = 0; i < kPropCount; ++i) {
        if (kProps[i].ns == ns && kProps[i].name == local) return int(i);
    }
    return -1;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A decimal number as XMP writes reals: sign, digits with at most one point,
// an optional exponent.
bool isNumber(std::string_view v) {
    // Traces: "-1.5e3" passes; ".5" and "1." pass because one digit is enough. "." fails with no
    // digits, "1e" fails with an empty exponent, and "1.2.3" stops at the second point, so i falls
    // short of the end.
    size_t i = 0;
    if (i < v.size() && (v[i] == '+' || v[i] == '-')) ++i;
    size_t digits = 0;
    bool point = false;
    for (; i < v.size() && (isDigit(v[i]) || (v[i] == '.' && !point)); ++i) {
        if (v[i] == '.')
            point = true;
        else
            ++digits;
    }
    if (digits == 0) return false;
    if (i < v.size() && (v[i] == 'e' || v[i] == 'E')) {
        ++i;
        if (i < v.size() && (v[i] == '+' || v[i] == '-')) ++i;
        const size_t from = i;
        while (i < v.size() && isDigit(v[i])) ++i;
        if (i == from) return false;
    }
    return i == v.size();
}

// Digits only, with no sign, and at most 19 of them. Nineteen nines is below 2^64, so the
// std::stoull in xmpGainMap cannot overflow.
bool isInteger(std::string_view v) { return !v.empty() && v.size() <= 19 && std::all_of(v.begin(), v.end(), isDigit); }

bool valueFits(Kind k, std::string_view v) {
    // kXMPMaxValue bounds every kind. Values are stored cut to one byte past it, so an overlong
    // value still lands here too long and fails.
    if (v.empty() || v.size() > kXMPMaxValue) return false;
    switch (k) {
        case Kind::number:
            return isNumber(v);
        case Kind::integer:
            return isInteger(v);
        // Digits and points, starting and ending with a digit, never two points in a row. "1.0"
        // and "2" pass; ".1", "1." and "1..0" fail.
        case Kind::version:  // "1.0"
            return isDigit(v.front()) && isDigit(v.back()) &&
                   std::all_of(v.begin(), v.end(), [](char c) { return isDigit(c) || c == '.'; }) &&
                   v.find("..") == std::string_view::npos;
        case Kind::boolean:
            // Only these four spellings count; "TRUE" or "1" do not.
            return v == "True" || v == "False" || v == "true" || v == "false";
        case Kind::appleAuxType:
            return v == "urn:com:apple:photo:2020:aux:hdrgainmap";
    }
    return false;
}

// Item:Mime values a gain-map directory may name.
bool isImageMime(std::string_view v) {
    return v == "image/jpeg" || v == "image/heic" || v == "image/heif" || v == "image/avif" || v == "image/png";
}

// Values collected for one property. seq is set when they came from an rdf:Seq, one per rdf:li;
// otherwise there is at most one value.
struct Prop {
    std::vector<std::string> values;
    bool seq = false;
    bool done = false;  // the first occurrence decides
};

struct DirItem {
    std::string semantic, mime, length;
};

// The result of one read. After a failed read, every field keeps its default and ok is false.
struct Found {
    bool ok = false;
    bool wrapper = false;  // the packet has an xpacket header
    std::array<Prop, kPropCount> props;
    bool directory = false;
    std::vector<DirItem> items;

    // The property's values when all pass their check; empty otherwise.
    const Prop* valid(size_t i) const {
        const Prop& p = props[i];
        // A single value must be exactly one string. A sequence may hold any number here; its size
        // limit is checked separately by seqValid.
        if (!p.done || p.values.empty()) return nullptr;
        if (!p.seq && p.values.size() != 1) return nullptr;
        for (const std::string& v : p.values) {
            if (!valueFits(kProps[i].kind, v)) return nullptr;
        }
        return &p;
    }
    const DirItem* item(std::string_view semantic) const {
        for (const DirItem& it : items) {
            if (it.semantic == semantic) return &it;
        }
        return nullptr;
    }
};

// Replaces the five predefined entities and character references; false for
// anything else behind an ampersand.
bool decodeText(std::string_view raw, std::string& out) {
    // Trace: "&#x41;" adds 'A', "&amp;" adds '&', and "&#233;" adds a 0x80 byte that no value
    // check admits. An unknown name such as "&nbsp;" makes the whole text fail.
    out.clear();
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '&') {
            out += raw[i];
            continue;
        }
        const size_t semi = raw.find(';', i);
        // Bounds the search for an entity name: a ';' more than 10 bytes on counts as malformed.
        if (semi == std::string_view::npos || semi - i > 10) return false;
        const std::string_view ent = raw.substr(i + 1, semi - i - 1);
        if (ent == "lt")
            out += '<';
        else if (ent == "gt")
            out += '>';
        else if (ent == "amp")
            out += '&';
        else if (ent == "quot")
            out += '"';
        else if (ent == "apos")
            out += '\'';
        else if (ent.size() >= 2 && ent[0] == '#') {
            // Only ASCII survives the value checks; anything larger is kept
            // as a byte that fails them.
            unsigned long c = 0;
            const bool hex = ent[1] == 'x';
            for (char d : ent.substr(hex ? 2 : 1)) {
                int v = isDigit(d) ? d - '0'
                        : hex && asciiLower(uint8_t(d)) >= 'a' && asciiLower(uint8_t(d)) <= 'f'
                            ? asciiLower(uint8_t(d)) - 'a' + 10
                            : -1;
                if (v < 0) return false;
                c = c * (hex ? 16 : 10) + unsigned(v);
                // Stopping above the Unicode maximum also keeps c from growing without bound on a
                // long run of digits.
                if (c > 0x10FFFF) return false;
            }
            out += c < 0x80 ? char(c) : '\x80';
        } else {
            return false;
        }
        // The loop's ++i then steps past the ';'.
        i = semi;
    }
    return true;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view trimBlank(std::string_view v) {
    while (!v.empty() && isBlank(v.front())) v.remove_prefix(1);
    while (!v.empty() && isBlank(v.back())) v.remove_suffix(1);
    return v;
}

// Reads the text in one pass. A stack holds the open elements, and text_ and cdata_ gather
// character data since the last tag. An element whose text is read as a value is one with no child
// elements.
class GainMapReader {
public:
    explicit GainMapReader(std::string_view text) : t_(text) {}

    Found read() {
        // Any markup error, or an element left open at the end, discards everything gathered so
        // far.
        found_.ok = run() && stack_.empty();
        if (!found_.ok) return Found{};
        return std::move(found_);
    }

private:
    struct Element {
        Ns ns;
        std::string_view local;
        size_t nsMark;  // namespace declarations in scope before it
        bool children = false;
        // For a Container:Item, and for each element inside it, this is the item's index into
        // found_.items; it is inherited from the parent.
        int itemDepth = -1;  // the element is (inside) a directory item
    };
    struct Attr {
        std::string_view name, raw;
    };

    bool run() {
        while (pos_ < t_.size()) {
            const size_t lt = t_.find('<', pos_);
            // Trailing text after the last tag is kept. An element still open is caught by the
            // stack check in read().
            if (lt == std::string_view::npos) {
                text_.append(t_.substr(pos_));
                return true;
            }
            text_.append(t_.substr(pos_, lt - pos_));
            pos_ = lt;
            if (!markup()) return false;
        }
        return true;
    }

    // If the terminator is never found, the read fails, so an unterminated comment, instruction or
    // CDATA section ends the reading.
    bool skipPast(std::string_view end) {
        const size_t e = t_.find(end, pos_);
        if (e == std::string_view::npos) return false;
        pos_ = e + end.size();
        return true;
    }

    bool markup() {
        const std::string_view rest = t_.substr(pos_);
        if (rest.starts_with("<?")) {
            // Processing instructions are skipped. Only the xpacket header is noted, so that the
            // output can carry a wrapper too.
            if (rest.starts_with("<?xpacket begin")) found_.wrapper = true;
            return skipPast("?>");
        }
        if (rest.starts_with("<!--")) return skipPast("-->");
        if (rest.starts_with("<![CDATA[")) {
            // 9 is the length of "<![CDATA[". After skipPast, pos_ is past "]]>", so pos_ - 3 is
            // where the section's content ends.
            const size_t from = pos_ + 9;
            if (!skipPast("]]>")) return false;
            cdata_.append(t_.substr(from, pos_ - 3 - from));
            return true;
        }
        if (rest.starts_with("<!")) return false;  // a document type: entities we do not expand
        if (rest.starts_with("</")) return endTag();
        return startTag();
    }

    // Any byte but blanks and the XML delimiters counts, so names are taken as written, without
    // further checks.
    static bool nameChar(char c) {
        return !isBlank(c) && c != '/' && c != '>' && c != '=' && c != '<' && c != '"' && c != '\'';
    }

    std::string_view name() {
        const size_t from = pos_;
        while (pos_ < t_.size() && nameChar(t_[pos_])) ++pos_;
        return t_.substr(from, pos_ - from);
    }

    void blanks() {
        while (pos_ < t_.size() && isBlank(t_[pos_])) ++pos_;
    }

    // The namespace of a prefixed name and its local part; unprefixed names
    // have no namespace in attributes and none declared here for elements.
    Ns resolve(std::string_view qname, std::string_view& local) const {
        const size_t colon = qname.find(':');
        if (colon == std::string_view::npos) {
            local = qname;
            return Ns::other;
        }
        local = qname.substr(colon + 1);
        // Trace: with hdrgm bound to kNsHdrgm, "hdrgm:Gamma" gives Ns::hdrgm and "Gamma". An
        // unbound prefix gives Ns::other with the local part still set.
        const auto it = bound_.find(qname.substr(0, colon));
        return it == bound_.end() ? Ns::other : decls_[size_t(it->second)].ns;
    }

    // Namespace declarations in scope: each prefix is looked up once in a
    // table of the bindings in force, not through every declaration (a
    // packet can declare hundreds and name thousands of properties).
    // Leaving an element restores what its declarations hid.
    struct Decl {
        std::string_view prefix;
        Ns ns;
        ptrdiff_t hidden;  // the binding of the same prefix it hides, or -1
    };
    void declare(std::string_view prefix, Ns ns) {
        // Trace: an outer element binds "hdrgm" at decls_[3], so bound_ maps hdrgm to 3 and hidden
        // is -1. An inner element rebinds it at decls_[7] with hidden 3, and bound_ now maps it to
        // 7; undeclareTo later puts back 3. The prefix views point into t_.
        const ptrdiff_t at = ptrdiff_t(decls_.size());
        auto [it, fresh] = bound_.try_emplace(prefix, at);
        decls_.push_back({prefix, ns, fresh ? -1 : it->second});
        it->second = at;
    }
    void undeclareTo(size_t mark) {
        // Pops newest first, so nested rebindings of one prefix unwind in the reverse order they
        // were made.
        while (decls_.size() > mark) {
            const Decl& d = decls_.back();
            if (d.hidden < 0)
                bound_.erase(d.prefix);
            else
                bound_[d.prefix] = d.hidden;
            decls_.pop_back();
        }
    }

    bool startTag() {
        // pos_ is on '<'. Attribute values are taken raw between matching quotes and decoded
        // later.
        ++pos_;
        const std::string_view qname = name();
        if (qname.empty()) return false;
        attrs_.clear();
        bool empty = false;
        for (;;) {
            blanks();
            if (pos_ >= t_.size()) return false;
            if (t_[pos_] == '>') {
                ++pos_;
                break;
            }
            if (t_.substr(pos_).starts_with("/>")) {
                pos_ += 2;
                empty = true;
                break;
            }
            const std::string_view an = name();
            blanks();
            if (an.empty() || pos_ >= t_.size() || t_[pos_] != '=') return false;
            ++pos_;
            blanks();
            if (pos_ >= t_.size() || (t_[pos_] != '"' && t_[pos_] != '\'')) return false;
            const char q = t_[pos_++];
            const size_t close = t_.find(q, pos_);
            if (close == std::string_view::npos) return false;
            attrs_.push_back({an, t_.substr(pos_, close - pos_)});
            pos_ = close + 1;
        }
        // Exceeding kXMPMaxDepth fails the whole read, not just this element.
        if (stack_.size() >= kXMPMaxDepth) return false;
        // A parent with a child element no longer counts as a leaf, so its own text is never read
        // as a value.
        if (!stack_.empty()) stack_.back().children = true;
        const size_t mark = decls_.size();
        // Declarations are bound before the element's own name and attributes are resolved, since
        // an element may use a prefix it declares itself.
        for (const Attr& a : attrs_) {
            if (!a.name.starts_with("xmlns:")) continue;
            // Too many declarations in scope fail the read.
            if (decls_.size() >= kXMPMaxNamespaces) return false;
            declare(a.name.substr(6), nsOf(a.raw));
        }
        Element e{};
        e.ns = resolve(qname, e.local);
        e.nsMark = mark;
        e.itemDepth = stack_.empty() ? -1 : stack_.back().itemDepth;
        if (e.ns == Ns::container && e.local == "Directory") found_.directory = true;
        // Items count only inside a Container:Directory, up to kXMPMaxItems. Past the cap, no
        // entry is added and the element keeps its parent's itemDepth.
        if (e.ns == Ns::container && e.local == "Item" && inDirectory() && found_.items.size() < kXMPMaxItems) {
            found_.items.emplace_back();
            e.itemDepth = int(found_.items.size()) - 1;
        }
        for (const Attr& a : attrs_) {
            // This prefix test skips both xmlns and every xmlns:* attribute.
            if (a.name.starts_with("xmlns")) continue;
            std::string_view local;
            const Ns ns = resolve(a.name, local);
            // An attribute whose value holds an unknown entity is dropped; the element is still
            // read.
            if (!decodeText(a.raw, value_)) continue;
            property(ns, local, e.itemDepth, value_);
        }
        // The new element's text starts empty, so text seen before it does not count as its value.
        text_.clear();
        cdata_.clear();
        stack_.push_back(e);
        // Keeps the qname as written, so an end tag must repeat the same prefix text, not merely
        // resolve to the same namespace.
        elementNames_.push_back(qname);
        // A self-closing element is closed at once. As a leaf with an empty value, it still counts
        // as the property's first occurrence.
        if (empty) return closeTop();
        return true;
    }

    bool endTag() {
        pos_ += 2;
        const std::string_view qname = name();
        blanks();
        if (pos_ >= t_.size() || t_[pos_] != '>') return false;
        ++pos_;
        if (stack_.empty() || elementNames_.back() != qname) return false;
        return closeTop();
    }

    bool inDirectory() const {
        return std::any_of(stack_.begin(), stack_.end(),
                           [](const Element& e) { return e.ns == Ns::container && e.local == "Directory"; });
    }

    bool closeTop() {
        // The element is copied before pop_back, which would invalidate a reference.
        const Element e = stack_.back();
        stack_.pop_back();
        elementNames_.pop_back();
        undeclareTo(e.nsMark);
        if (!e.children) {
            // Text segments are joined before CDATA segments, whatever order they appeared in.
            std::string raw = text_ + cdata_;
            if (decodeText(raw, value_)) leaf(e, std::string(trimBlank(value_)));
        } else if (e.ns != Ns::other && e.ns != Ns::rdf) {
            const int i = propIndex(e.ns, e.local);
            // When a property element closes after its rdf:Seq has filled values, it becomes done.
            // A later occurrence of the same property then cannot add to or replace the sequence.
            if (i >= 0 && !found_.props[size_t(i)].values.empty()) found_.props[size_t(i)].done = true;
        }
        text_.clear();
        cdata_.clear();
        return true;
    }

    // A property with a single value, from an attribute or a leaf element.
    void property(Ns ns, std::string_view local, int itemDepth, const std::string& value) {
        // Item fields are read only inside a directory item. Outside one, propIndex finds no
        // Ns::item entry, so they are ignored.
        if (ns == Ns::item && itemDepth >= 0) {
            DirItem& it = found_.items[size_t(itemDepth)];
            std::string* field = local == "Semantic" ? &it.semantic
                                 : local == "Mime"   ? &it.mime
                                 : local == "Length" ? &it.length
                                                     : nullptr;
            // The first non-empty value of each field wins. It is cut to one byte past
            // kXMPMaxValue, so an overlong value stays too long instead of looking valid.
            if (field && field->empty()) *field = std::string(trimBlank(value)).substr(0, kXMPMaxValue + 1);
            return;
        }
        const int i = propIndex(ns, local);
        if (i < 0) return;
        Prop& p = found_.props[size_t(i)];
        // The first occurrence wins, whether it came from an attribute or from a leaf element.
        if (p.done) return;
        p.values = {std::string(trimBlank(value)).substr(0, kXMPMaxValue + 1)};
        p.seq = false;
        p.done = true;
    }

    void leaf(const Element& e, std::string value) {
        // The li has already been popped, so the stack ends with the Seq, and the element before
        // it is the property.
        if (e.ns == Ns::rdf && e.local == "li" && stack_.size() >= 2) {
            // <hdrgm:GainMapMin><rdf:Seq><rdf:li>v</rdf:li>...: one value per channel
            const Element& seq = stack_.back();
            const Element& prop = stack_[stack_.size() - 2];
            const int i = propIndex(prop.ns, prop.local);
            if (seq.ns != Ns::rdf || seq.local != "Seq" || i < 0) return;
            Prop& p = found_.props[size_t(i)];
            if (p.done) return;
            if (!p.seq) p.values.clear();
            p.seq = true;
            // At most one value past kXMPMaxSeqValues is stored. A longer sequence then fails
            // seqValid as a whole instead of being cut to a valid-looking prefix.
            if (p.values.size() < kXMPMaxSeqValues + 1) p.values.push_back(value.substr(0, kXMPMaxValue + 1));
            return;
        }
        property(e.ns, e.local, e.itemDepth, value);
    }

    // Every string_view kept by the reader, including names, prefixes and raw attributes, points
    // into t_, which must outlive the reader.
    std::string_view t_;
    size_t pos_ = 0;
    Found found_;
    std::vector<Element> stack_;
    std::vector<std::string_view> elementNames_;
    std::vector<Decl> decls_;
    std::unordered_map<std::string_view, ptrdiff_t> bound_;  // prefix -> its binding in decls_
    std::vector<Attr> attrs_;
    std::string text_, cdata_, value_;
};

Found readGainMap(ByteView packet) {
    std::string_view t = textOf(packet);
    // Drops a UTF-8 byte-order mark.
    if (t.starts_with("\xEF\xBB\xBF")) t.remove_prefix(3);
    // XMP in these files is UTF-8; a zero byte means another encoding, or
    // trailing padding of zeros, which ends the packet.
    if (const size_t z = t.find('\0'); z != std::string_view::npos) {
        // Trace: "abc\0\0" is read as "abc", while "a\0b" returns an empty Found with ok false.
        if (t.find_first_not_of('\0', z) != std::string_view::npos) return {};
        t = t.substr(0, z);
    }
    return GainMapReader(t).read();
}

// Which properties a reducer writes.
struct Keep {
    bool version = false;
    bool params = false;
    bool apple = false;
    bool directory = false;
    std::string gainMapLength;  // for the directory
};

// A single value already passed valid(), so only sequences need the length check here.
bool seqValid(const Prop& p) { return !p.seq || p.values.size() <= kXMPMaxSeqValues; }

// Fixed prefixes, whatever the input used. They must match the prefixes declared in writePacket.
std::string prefixOf(Ns ns) {
    switch (ns) {
        case Ns::hdrgm:
            return "hdrgm";
        case Ns::appleGainMap:
            return "HDRGainMap";
        case Ns::applePixel:
            return "apdi";
        default:
            return "";
    }
}

// Index 0 is the version, other hdrgm entries are the gain-map parameters, and everything else
// belongs to the Apple namespaces.
bool wanted(const Keep& k, size_t i) {
    if (i == kHdrgmVersion) return k.version;
    if (kProps[i].ns == Ns::hdrgm) return k.params;
    return k.apple;
}

std::string writePacket(const Found& f, const Keep& k) {
    std::vector<size_t> props;
    for (size_t i = 0; i < kPropCount; ++i) {
        const Prop* p = f.valid(i);
        if (p && seqValid(*p) && wanted(k, i)) props.push_back(i);
    }
    const DirItem* primary = f.item("Primary");
    // The directory is written only when asked for, when the input had a Directory naming a
    // GainMap item, and when the length is plain digits. The Primary item need not be present.
    const bool directory = k.directory && f.directory && f.item("GainMap") != nullptr && isInteger(k.gainMapLength);
    // An empty string becomes empty Bytes, which the reducers return when nothing qualifies.
    if (props.empty() && !directory) return {};

    std::string s;
    if (f.wrapper) s += "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n";
    s += "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
         "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
         "<rdf:Description rdf:about=\"\"";
    // A namespace is declared only when something from it is written. Both Container and Item are
    // declared whenever the directory is.
    auto declare = [&](Ns ns, std::string_view prefix, std::string_view uri) {
        if (std::any_of(props.begin(), props.end(), [&](size_t i) { return kProps[i].ns == ns; }) ||
            (directory && ns == Ns::container) || (directory && ns == Ns::item)) {
            s += "\n xmlns:";
            s += prefix;
            s += "=\"";
            s += uri;
            s += '"';
        }
    };
    declare(Ns::hdrgm, "hdrgm", kNsHdrgm);
    declare(Ns::container, "Container", kNsContainer);
    declare(Ns::item, "Item", kNsItem);
    declare(Ns::appleGainMap, "HDRGainMap", kNsAppleGainMap);
    declare(Ns::applePixel, "apdi", kNsApplePixel);
    // Single values become attributes of rdf:Description. Sequences and the directory need element
    // content, so the Description is closed with ">" rather than "/>".
    bool children = directory;
    for (size_t i : props) {
        const Prop& p = *f.valid(i);
        if (p.seq) {
            children = true;
            continue;
        }
        s += "\n ";
        s += prefixOf(kProps[i].ns);
        s += ':';
        s += kProps[i].name;
        s += "=\"";
        // Written without escaping: the value checks admit only digits, signs, points, letters and
        // colons, and no quote, '<' or '&'.
        s += p.values.front();
        s += '"';
    }
    if (!children) {
        s += "/>\n";
    } else {
        s += ">\n";
        for (size_t i : props) {
            const Prop& p = *f.valid(i);
            if (!p.seq) continue;
            const std::string name = prefixOf(kProps[i].ns) + ":" + std::string(kProps[i].name);
            s += "<" + name + "><rdf:Seq>";
            for (const std::string& v : p.values) s += "<rdf:li>" + v + "</rdf:li>";
            s += "</rdf:Seq></" + name + ">\n";
        }
        if (directory) {
            // Only a listed image type is copied from the input; anything else, or a missing item,
            // gives image/jpeg.
            auto mime = [](const DirItem* it) {
                return it && isImageMime(it->mime) ? it->mime : std::string("image/jpeg");
            };
            s += "<Container:Directory><rdf:Seq>\n"
                 "<rdf:li rdf:parseType=\"Resource\"><Container:Item Item:Semantic=\"Primary\" Item:Mime=\"" +
                 mime(primary) +
                 "\"/></rdf:li>\n"
                 "<rdf:li rdf:parseType=\"Resource\"><Container:Item Item:Semantic=\"GainMap\" Item:Mime=\"" +
                 mime(f.item("GainMap")) + "\" Item:Length=\"" + k.gainMapLength +
                 "\"/></rdf:li>\n"
                 "</rdf:Seq></Container:Directory>\n";
        }
        s += "</rdf:Description>\n";
    }
    s += "</rdf:RDF>\n</x:xmpmeta>";
    if (f.wrapper) s += "\n<?xpacket end=\"w\"?>";
    return s;
}

Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

constexpr std::string_view kPacketEnd = "<?xpacket end=";

// Where padding goes: in front of the closing wrapper, or at the end.
size_t padPoint(std::string_view t) {
    // The last xpacket end instruction if there is one, otherwise the end of the text.
    const size_t e = t.rfind(kPacketEnd);
    return e == std::string_view::npos ? t.size() : e;
}

// The packet without the blanks in front of its pad point.
std::string withoutPadding(std::string_view t) {
    // Trace: "...</x:xmpmeta>\n  \n<?xpacket end=\"w\"?>\n" becomes "...</x:xmpmeta><?xpacket
    // end=\"w\"?>". Both sides of isOwnXMP are reduced the same way, so differing padding compares
    // equal.
    size_t at = padPoint(t);
    size_t from = at;
    while (from > 0 && isBlank(t[from - 1])) --from;
    std::string s(t.substr(0, from));
    s += t.substr(at);
    // Blanks after the closing wrapper or the root element are padding too.
    while (!s.empty() && isBlank(s.back())) s.pop_back();
    return s;
}

}  // namespace

XmpGainMap xmpGainMap(ByteView packet) {
    const Found f = readGainMap(packet);
    XmpGainMap g;
    if (!f.ok) return g;
    // Uses the same checks as writePacket: each flag is set exactly when a reducer asking for that
    // group would write something from it.
    for (size_t i = 0; i < kPropCount; ++i) {
        const Prop* p = f.valid(i);
        if (!p || !seqValid(*p)) continue;
        if (i == kHdrgmVersion)
            g.version = true;
        else if (kProps[i].ns == Ns::hdrgm)
            g.params = true;
        else
            g.apple = true;
    }
    if (f.directory) {
        if (const DirItem* it = f.item("GainMap")) {
            g.directory = true;
            // A length that is not plain digits leaves gainMapLength at 0, while directory is
            // still set.
            if (isInteger(it->length)) g.gainMapLength = std::stoull(it->length);
        }
    }
    return g;
}

Bytes xmpReducePrimary(ByteView packet, uint64_t gainMapLength) {
    Keep k;
    // The version travels with the directory. The GainMap length given by the caller replaces
    // whatever the input said.
    k.version = k.directory = true;
    k.gainMapLength = std::to_string(gainMapLength);
    return bytesOf(writePacket(readGainMap(packet), k));
}

Bytes xmpReduceGainMapParams(ByteView packet) {
    Keep k;
    k.version = k.params = true;
    return bytesOf(writePacket(readGainMap(packet), k));
}

Bytes xmpReduceApple(ByteView packet) {
    Keep k;
    k.apple = true;
    return bytesOf(writePacket(readGainMap(packet), k));
}

bool padXMP(Bytes& packet, size_t length) {
    if (packet.size() > length) return false;
    const size_t at = padPoint(textOf(packet));
    // Trace: a 900-byte packet padded to 1200 gets 300 blanks, with bytes 99, 199 and 299 of the
    // pad turned into '\n'. At equal length, the pad is empty and the call returns true.
    Bytes pad(length - packet.size(), ' ');
    // A line break now and then, as XMP writers pad.
    for (size_t i = 99; i < pad.size(); i += 100) pad[i] = '\n';
    packet.insert(packet.begin() + ptrdiff_t(at), pad.begin(), pad.end());
    return true;
}

// Rewrites the packet keeping every group, with the input's own GainMap length. A packet is one of
// our own only if, cut at its first zero byte and with padding removed, it matches that rewrite. A
// directory whose length is not digits is dropped from the rewrite, so such a packet never
// matches.
bool isOwnXMP(ByteView packet) {
    const Found f = readGainMap(packet);
    if (!f.ok) return false;
    Keep k;
    k.version = k.params = k.apple = k.directory = true;
    if (const DirItem* it = f.item("GainMap")) k.gainMapLength = it->length;
    const std::string own = writePacket(f, k);
    if (own.empty()) return false;
    std::string_view t = textOf(packet);
    if (const size_t z = t.find('\0'); z != std::string_view::npos) t = t.substr(0, z);
    return withoutPadding(t) == withoutPadding(own);
}

}  // namespace brisdal::clean
