/*
 * Tests the XMP gain-map detector and the three reducers that rebuild a packet from gain-map
 * properties alone. Three sample packets (kPrimary, kGainMap, kApple) drive flag detection, the
 * exact output of each reducer, hostile inputs, padding to a fixed size, and a sweep that plants a
 * marker at every text position. Each reducer output is checked for leaked private strings, for
 * being recognised by isOwnXMP, and for coming back unchanged when reduced again. An empty Bytes
 * is how a reducer says it kept nothing or rejected the whole document.
 */
#include "formats/xmp_gainmap.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "byte_builders.h"
#include "formats/xmp.h"
#include "planted.h"

using namespace brisdal;
using namespace brisdal::clean;
using namespace brisdal::clean::fixture;

namespace {

// Copies the raw bytes into a std::string with no encoding conversion, so find and ends_with can
// search them.
std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }

// Plain substring search over raw bytes, used both for what must appear and for what must not.
bool has(const Bytes& b, std::string_view s) { return text(b).find(s) != std::string::npos; }

// The primary image's packet of a phone's Ultra HDR motion photo: the gain
// map and the video in the directory, and the private properties phones and
// editors add around them.
const std::string kPrimary = R"(<?xpacket begin="" id="W5M0MpCehiHzreSzNTczkc9d"?>
<x:xmpmeta xmlns:x="adobe:ns:meta/" x:xmptk="Adobe XMP Core 5.1.0-jc003">
  <rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">
    <rdf:Description rdf:about=""
        xmlns:hdrgm="http://ns.adobe.com/hdr-gain-map/1.0/"
        xmlns:GCamera="http://ns.google.com/photos/1.0/camera/"
        xmlns:Container="http://ns.google.com/photos/1.0/container/"
        xmlns:Item="http://ns.google.com/photos/1.0/container/item/"
        xmlns:xmpMM="http://ns.adobe.com/xap/1.0/mm/"
        xmlns:exif="http://ns.adobe.com/exif/1.0/"
      hdrgm:Version="1.0"
      GCamera:MotionPhoto="1"
      GCamera:MotionPhotoPresentationTimestampUs="968644"
      xmpMM:DocumentID="xmp.did:8a3c6b2e-privat"
      exif:GPSLatitude="52,30.978N">
      <Container:Directory>
        <rdf:Seq>
          <rdf:li rdf:parseType="Resource">
            <Container:Item Item:Semantic="Primary" Item:Mime="image/jpeg" Item:Padding="0"/>
          </rdf:li>
          <rdf:li rdf:parseType="Resource">
            <Container:Item Item:Semantic="GainMap" Item:Mime="image/jpeg" Item:Length="31573"/>
          </rdf:li>
          <rdf:li rdf:parseType="Resource">
            <Container:Item Item:Semantic="MotionPhoto" Item:Mime="video/mp4" Item:Length="4120347" Item:Padding="0"/>
          </rdf:li>
        </rdf:Seq>
      </Container:Directory>
    </rdf:Description>
  </rdf:RDF>
</x:xmpmeta>
<?xpacket end="w"?>)";

// The gain-map image's packet, attributes and a three-channel parameter, with
// other prefixes than the usual ones.
const std::string kGainMap = R"(<x:xmpmeta xmlns:x="adobe:ns:meta/" x:xmptk="Phone 14.2">
 <rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">
  <rdf:Description xmlns:g="http://ns.adobe.com/hdr-gain-map/1.0/" xmlns:dc="http://purl.org/dc/elements/1.1/"
    g:Version="1.0" g:GainMapMin="0" g:Gamma="1" g:OffsetSDR="0.015625" g:OffsetHDR="0.015625"
    g:HDRCapacityMin="0" g:HDRCapacityMax="2.3" g:BaseRenditionIsHDR="False">
   <g:GainMapMax><rdf:Seq><rdf:li>2.3</rdf:li><rdf:li>2.25</rdf:li><rdf:li>1e-1</rdf:li></rdf:Seq></g:GainMapMax>
   <dc:creator><rdf:Seq><rdf:li>Erika Mustermann</rdf:li></rdf:Seq></dc:creator>
  </rdf:Description>
 </rdf:RDF>
</x:xmpmeta>)";

// Apple's gain-map image packet: elements, not attributes.
const std::string kApple = R"(<x:xmpmeta xmlns:x="adobe:ns:meta/" x:xmptk="XMP Core 6.0.0">
   <rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">
      <rdf:Description rdf:about=""
            xmlns:HDRGainMap="http://ns.apple.com/HDRGainMap/1.0/"
            xmlns:apdi="http://ns.apple.com/pixeldatainfo/1.0/"
            xmlns:photoshop="http://ns.adobe.com/photoshop/1.0/">
         <HDRGainMap:HDRGainMapVersion>131072</HDRGainMap:HDRGainMapVersion>
         <HDRGainMap:HDRGainMapHeadroom>3.272299</HDRGainMap:HDRGainMapHeadroom>
         <apdi:NativeFormat>1278226488</apdi:NativeFormat>
         <apdi:AuxiliaryImageType>urn:com:apple:photo:2020:aux:hdrgainmap</apdi:AuxiliaryImageType>
         <apdi:StoredFormat>1278226488</apdi:StoredFormat>
         <photoshop:DateCreated>2024-05-01T10:11:12</photoshop:DateCreated>
      </rdf:Description>
   </rdf:RDF>
</x:xmpmeta>)";

// n open elements in a row.
std::string nested(int n) {
    // Only opening tags, never closed; the tooDeep case puts a description under 100 of these and
    // expects the reducer to return nothing.
    std::string s;
    for (int i = 0; i < n; ++i) s += "<a>";
    return s;
}

// Substrings of the sample packets that no reducer output may contain: toolkit names, the video
// entry and its padding, the document id, location, creator and date, the prefixes of non-gain-map
// namespaces, and 31573, the original gain-map length that the primary test replaces with 20480.
const char* const kPrivate[] = {"xmptk",       "Adobe XMP",  "Phone", "XMP Core",  "MotionPhoto", "video",
                                "Padding",     "DocumentID", "GPS",   "GCamera",   "Erika",       "creator",
                                "DateCreated", "2024",       "31573", "photoshop", "dc:"};

void expectNothingPrivate(const Bytes& out) {
    // Each leaked string is reported on its own, together with the whole output.
    for (const char* p : kPrivate) EXPECT_FALSE(has(out, p)) << p << " in\n" << text(out);
}

}  // namespace

TEST(XmpGainMap, Detection) {
    struct Case {
        const char* name;
        std::string packet;
        bool version, params, directory, apple;
        uint64_t length;
    };
    // Detection goes by namespace URI rather than prefix, so wrongNamespaceSamePrefix finds
    // nothing. In itemFieldsAsElements the length " 77 " is read as 77 despite the blanks. In
    // prefixHiddenThenRestored, Version under the rebound prefix is not counted but the later
    // GainMapMax is, giving params without version.
    const Case cases[] = {
        {"ultraHdrPrimary", kPrimary, true, false, true, false, 31573},
        {"gainMapImage", kGainMap, true, true, false, false, 0},
        {"apple", kApple, false, false, false, true, 0},
        {"appleTypeAlone",
         R"(<rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#"><rdf:Description xmlns:apdi="http://ns.apple.com/pixeldatainfo/1.0/" apdi:AuxiliaryImageType="urn:com:apple:photo:2020:aux:hdrgainmap"/></rdf:RDF>)",
         false, false, false, true, 0},
        {"otherAuxType",
         R"(<rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#"><rdf:Description xmlns:apdi="http://ns.apple.com/pixeldatainfo/1.0/" apdi:AuxiliaryImageType="urn:com:apple:photo:2020:aux:semanticskinmatte"/></rdf:RDF>)",
         false, false, false, false, 0},
        {"wrongNamespaceSamePrefix",
         R"(<rdf:Description xmlns:hdrgm="http://example.org/other/" hdrgm:Version="1.0"/>)", false, false, false,
         false, 0},
        {"directoryWithoutGainMap",
         R"(<rdf:Description xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#" xmlns:Container="http://ns.google.com/photos/1.0/container/" xmlns:Item="http://ns.google.com/photos/1.0/container/item/"><Container:Directory><rdf:Seq><rdf:li><Container:Item Item:Semantic="Primary"/></rdf:li><rdf:li><Container:Item Item:Semantic="MotionPhoto" Item:Length="9"/></rdf:li></rdf:Seq></Container:Directory></rdf:Description>)",
         false, false, false, false, 0},
        // Item fields as elements instead of attributes.
        {"itemFieldsAsElements",
         R"(<rdf:Description xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#" xmlns:C="http://ns.google.com/photos/1.0/container/" xmlns:I="http://ns.google.com/photos/1.0/container/item/"><C:Directory><rdf:Seq><rdf:li><C:Item rdf:parseType="Resource"><I:Semantic>GainMap</I:Semantic><I:Length> 77 </I:Length></C:Item></rdf:li></rdf:Seq></C:Directory></rdf:Description>)",
         false, false, true, false, 77},
        {"plainPhoto",
         R"(<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#"><rdf:Description xmlns:tiff="http://ns.adobe.com/tiff/1.0/" tiff:Make="Cam"/></rdf:RDF></x:xmpmeta>)",
         false, false, false, false, 0},
        {"badValue",
         R"(<rdf:Description xmlns:hdrgm="http://ns.adobe.com/hdr-gain-map/1.0/" hdrgm:Version="1.0 secret"/>)", false,
         false, false, false, 0},
        // A prefix bound again inside an element names the inner namespace
        // there and the outer one again after it; one bound in a sibling
        // names nothing outside it.
        {"prefixHiddenThenRestored",
         R"(<rdf:Description xmlns:hdrgm="http://ns.adobe.com/hdr-gain-map/1.0/"><o:a xmlns:o="urn:o" xmlns:hdrgm="http://example.org/other/"><hdrgm:Version>1.0</hdrgm:Version></o:a><hdrgm:GainMapMax>2.0</hdrgm:GainMapMax></rdf:Description>)",
         false, true, false, false, 0},
        {"prefixOfASibling",
         R"(<rdf:Description><o:a xmlns:o="urn:o" xmlns:g="http://ns.adobe.com/hdr-gain-map/1.0/"/><g:Version>1.0</g:Version></rdf:Description>)",
         false, false, false, false, 0},
        {"notXML", "hdrgm:Version=\"1.0\" <<<", false, false, false, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Detection takes a view of the packet, so the same call also reads reducer output later
        // in the file.
        const XmpGainMap g = xmpGainMap(viewOf(c.packet));
        EXPECT_EQ(g.version, c.version);
        EXPECT_EQ(g.params, c.params);
        EXPECT_EQ(g.directory, c.directory);
        EXPECT_EQ(g.apple, c.apple);
        EXPECT_EQ(g.gainMapLength, c.length);
        // any() must match the OR of the four flags in every case, including the ones where
        // nothing is found.
        EXPECT_EQ(g.any(), c.version || c.params || c.directory || c.apple);
    }
}

TEST(XmpReduce, PrimaryKeepsVersionAndTwoItems) {
    // The 20480 becomes the GainMap item's length in place of the packet's 31573. The Version, the
    // Primary and GainMap items and the xpacket wrapper stay, and the MotionPhoto item is dropped.
    const Bytes out = xmpReducePrimary(viewOf(kPrimary), 20480);
    ASSERT_FALSE(out.empty());
    EXPECT_TRUE(has(out, "hdrgm:Version=\"1.0\""));
    EXPECT_TRUE(has(out, "Item:Semantic=\"Primary\" Item:Mime=\"image/jpeg\""));
    EXPECT_TRUE(has(out, "Item:Semantic=\"GainMap\" Item:Mime=\"image/jpeg\" Item:Length=\"20480\""));
    EXPECT_TRUE(has(out, "<?xpacket end=\"w\"?>"));
    expectNothingPrivate(out);
    // Re-detecting the output finds the version, the directory and the new length, so the reduced
    // packet still carries what the detector looks for.
    const XmpGainMap g = xmpGainMap(out);
    EXPECT_TRUE(g.version && g.directory && !g.params && !g.apple);
    EXPECT_EQ(g.gainMapLength, 20480u);
    // What it wrote is its own, and reducing it again changes nothing.
    EXPECT_TRUE(isOwnXMP(out));
    // The camera's packet is not reducer output, so isOwnXMP tells written packets from foreign
    // ones.
    EXPECT_FALSE(isOwnXMP(viewOf(kPrimary)));
    // Idempotence: feeding the output back with the same length yields identical bytes.
    EXPECT_EQ(xmpReducePrimary(out, 20480), out);
    // The gain-map parameters and Apple's properties are not the primary's.
    EXPECT_TRUE(xmpReducePrimary(viewOf(kApple), 5).empty());
    const Bytes fromGainMap = xmpReducePrimary(viewOf(kGainMap), 5);
    // From the gain-map image's packet the primary reducer takes only the Version, with no
    // parameters and no directory.
    EXPECT_TRUE(has(fromGainMap, "hdrgm:Version") && !has(fromGainMap, "GainMapMax") && !has(fromGainMap, "Container"));
}

TEST(XmpReduce, GainMapParameters) {
    // The input uses the prefix g:, yet every expected string below is written under hdrgm:, so
    // the output prefix is fixed whatever the input bound.
    const Bytes out = xmpReduceGainMapParams(viewOf(kGainMap));
    ASSERT_FALSE(out.empty());
    // Values are kept as their text, including the three-item GainMapMax sequence and the exponent
    // form 1e-1.
    for (const char* p : {"hdrgm:Version=\"1.0\"", "hdrgm:GainMapMin=\"0\"", "hdrgm:Gamma=\"1\"",
                          "hdrgm:OffsetSDR=\"0.015625\"", "hdrgm:OffsetHDR=\"0.015625\"", "hdrgm:HDRCapacityMin=\"0\"",
                          "hdrgm:HDRCapacityMax=\"2.3\"", "hdrgm:BaseRenditionIsHDR=\"False\"",
                          "<hdrgm:GainMapMax><rdf:Seq><rdf:li>2.3</rdf:li><rdf:li>2.25</rdf:li><rdf:li>1e-1</rdf:li>"
                          "</rdf:Seq></hdrgm:GainMapMax>"})
        EXPECT_TRUE(has(out, p)) << p << " missing in\n" << text(out);
    EXPECT_FALSE(has(out, "xpacket"));  // the input had no wrapper
    expectNothingPrivate(out);
    EXPECT_TRUE(isOwnXMP(out));
    // Reducing the parameters output again must give the same bytes.
    EXPECT_EQ(xmpReduceGainMapParams(out), out);
    // kApple has no hdrgm properties, so nothing is written.
    EXPECT_TRUE(xmpReduceGainMapParams(viewOf(kApple)).empty());
}

TEST(XmpReduce, Apple) {
    // The input holds its properties as child elements; the expected strings show them written
    // back as attributes.
    const Bytes out = xmpReduceApple(viewOf(kApple));
    ASSERT_FALSE(out.empty());
    for (const char* p : {"HDRGainMap:HDRGainMapVersion=\"131072\"", "HDRGainMap:HDRGainMapHeadroom=\"3.272299\"",
                          "apdi:AuxiliaryImageType=\"urn:com:apple:photo:2020:aux:hdrgainmap\"",
                          "apdi:NativeFormat=\"1278226488\"", "apdi:StoredFormat=\"1278226488\""})
        EXPECT_TRUE(has(out, p)) << p << " missing in\n" << text(out);
    expectNothingPrivate(out);
    EXPECT_TRUE(isOwnXMP(out));
    EXPECT_EQ(xmpReduceApple(out), out);
    // The reverse case also holds: the hdrgm gain-map packet gives nothing to this reducer.
    EXPECT_TRUE(xmpReduceApple(viewOf(kGainMap)).empty());
}

// Values and names that are not what a gain map needs never reach the output.
TEST(XmpReduce, HostileValuesAndDocuments) {
    struct Case {
        const char* name;
        std::string packet;
        // An empty string marks a case where the whole document must be rejected.
        const char* kept;  // what the gain-map reducer keeps; empty for nothing
    };
    // Binds rdf and hdrgm on every case's Description so each case differs only in what follows.
    const std::string ns =
        R"(xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#" xmlns:hdrgm="http://ns.adobe.com/hdr-gain-map/1.0/")";
    // The inner part supplies the remaining attributes and the closing, so a case can leave the
    // tag open or close it wrongly.
    auto d = [&](const std::string& inner) { return "<rdf:Description " + ns + " " + inner; };
    // Where one property is bad only that property goes: a Gamma with text after the number, an
    // escaped quote, 100 digits or five channels is dropped while Version stays. The &#49;
    // character reference is decoded before the value is checked, and the first Version wins over
    // a later one. DOCTYPE, mismatched or unclosed tags, too deep a nesting and UTF-16 input empty
    // the whole output.
    const Case cases[] = {
        {"textInNumber", d(R"(hdrgm:Version="1.0" hdrgm:Gamma="1 Erika"/>)"), "hdrgm:Version=\"1.0\""},
        {"markupInValue", d(R"(hdrgm:Version="1.0" hdrgm:Gamma="1&quot; x=&quot;Erika"/>)"), "hdrgm:Version=\"1.0\""},
        {"entityDigits", d(R"(hdrgm:Version="&#49;.0"/>)"), "hdrgm:Version=\"1.0\""},
        {"longNumber", d("hdrgm:Version=\"1.0\" hdrgm:Gamma=\"" + std::string(100, '1') + "\"/>"),
         "hdrgm:Version=\"1.0\""},
        {"unknownHdrgmName", d(R"(hdrgm:Version="1.0" hdrgm:Owner="5"/>)"), "hdrgm:Version=\"1.0\""},
        {"tooManyChannels",
         d(R"(hdrgm:Version="1.0"><hdrgm:Gamma><rdf:Seq><rdf:li>1</rdf:li><rdf:li>1</rdf:li><rdf:li>1</rdf:li><rdf:li>1</rdf:li><rdf:li>1</rdf:li></rdf:Seq></hdrgm:Gamma></rdf:Description>)"),
         "hdrgm:Version=\"1.0\""},
        {"secondOccurrenceIgnored", d(R"(hdrgm:Version="1.0"><hdrgm:Version>2.0</hdrgm:Version></rdf:Description>)"),
         "hdrgm:Version=\"1.0\""},
        {"doctype", "<!DOCTYPE x [<!ENTITY e \"1\">]>" + d(R"(hdrgm:Version="1.0"/>)"), ""},
        {"mismatchedTags", d(R"(hdrgm:Version="1.0"></rdf:Other>)"), ""},
        {"unclosedTag", d(R"(hdrgm:Version="1.0")"), ""},
        {"tooDeep", nested(100) + "<rdf:Description " + ns + R"( hdrgm:Version="1.0"/>)", ""},
        {"utf16", std::string("<\0r\0d\0f\0", 8), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes out = xmpReduceGainMapParams(viewOf(c.packet));
        // An empty kept string is only a flag; the reducer's output must then be empty too.
        if (*c.kept == 0) {
            EXPECT_TRUE(out.empty()) << text(out);
            continue;
        }
        EXPECT_TRUE(has(out, c.kept)) << text(out);
        // Each rejected part in the cases above contains one of these four strings, so none of
        // them may survive into the output.
        EXPECT_FALSE(has(out, "Erika"));
        EXPECT_FALSE(has(out, "Owner"));
        EXPECT_FALSE(has(out, "Gamma"));
        EXPECT_FALSE(has(out, "2.0"));
    }
    // An unknown MIME type in the directory becomes the JPEG one.
    const std::string dir =
        R"(<rdf:Description xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#" xmlns:Container="http://ns.google.com/photos/1.0/container/" xmlns:Item="http://ns.google.com/photos/1.0/container/item/"><Container:Directory><rdf:Seq><rdf:li><Container:Item Item:Semantic="Primary" Item:Mime="text/Erika"/></rdf:li><rdf:li><Container:Item Item:Semantic="GainMap" Item:Mime="image/jpeg"/></rdf:li></rdf:Seq></Container:Directory></rdf:Description>)";
    // The Primary item's unknown MIME value is replaced, not copied, so the text inside it never
    // reaches the output.
    const Bytes out = xmpReducePrimary(viewOf(dir), 9);
    EXPECT_TRUE(has(out, "Item:Semantic=\"Primary\" Item:Mime=\"image/jpeg\"")) << text(out);
    EXPECT_FALSE(has(out, "Erika"));
}

TEST(PadXMP, ExactLengthInsideTheWrapper) {
    // The 100 is the GainMap length written into the directory; it only has to match the later
    // re-reduction.
    const Bytes reduced = xmpReducePrimary(viewOf(kPrimary), 100);
    // Zero, one and 250 extra bytes cover no padding, the smallest amount and a larger amount.
    for (size_t extra : {size_t{0}, size_t{1}, size_t{250}}) {
        Bytes p = reduced;
        ASSERT_TRUE(padXMP(p, reduced.size() + extra));
        EXPECT_EQ(p.size(), reduced.size() + extra);
        // The padded packet still ends with the wrapper's end, so the filler goes inside the
        // wrapper, not after it.
        EXPECT_TRUE(text(p).ends_with("<?xpacket end=\"w\"?>"));
        EXPECT_TRUE(isOwnXMP(p));
        // Reducing the padded packet gives back the unpadded bytes, so the reducer drops the
        // filler.
        EXPECT_EQ(xmpReducePrimary(p, 100), reduced);
    }
    Bytes p = reduced;
    // A target shorter than the packet fails and leaves the bytes untouched.
    EXPECT_FALSE(padXMP(p, reduced.size() - 1));
    EXPECT_EQ(p, reduced);
    // Without a wrapper the blanks follow the root element.
    const Bytes apple = xmpReduceApple(viewOf(kApple));
    Bytes q = apple;
    ASSERT_TRUE(padXMP(q, apple.size() + 300));
    // The original bytes stay a prefix of the padded ones, so the filler is only appended.
    EXPECT_TRUE(std::equal(apple.begin(), apple.end(), q.begin()));
    EXPECT_TRUE(isOwnXMP(q));
    EXPECT_EQ(xmpReduceApple(q), apple);
}

// The marker planted in turn in every attribute value, every text between
// tags, and as a comment, a processing instruction, CDATA and an element of
// its own after each tag of the three packets: no reducer writes it, and
// every packet written is the reducer's own.
TEST(XmpReduce, PlantedTextSweep) {
    // holdsPlanted is the check for this marker, on the inputs and on every output.
    const std::string marker(kPlanted);
    std::vector<std::string> variants;
    for (const std::string* packet : {&kPrimary, &kGainMap, &kApple}) {
        const std::string& p = *packet;
        for (size_t i = 0; i < p.size(); ++i) {
            // Only a quote directly after '=' opens a value; jumping i to the closing quote keeps
            // that quote from being taken as a new opening one.
            if (p[i] == '"') {  // an attribute value, from its opening quote
                const size_t close = p.find('"', i + 1);
                if (close == std::string::npos) break;
                if (i > 0 && p[i - 1] == '=') variants.push_back(p.substr(0, i + 1) + marker + p.substr(close));
                i = close;
            } else if (p[i] == '>') {
                const size_t next = p.find('<', i);
                if (next == std::string::npos) break;
                const std::string before = p.substr(0, i + 1), after = p.substr(i + 1);
                // Text between tags is replaced only if it holds something other than spaces and
                // newlines, so indentation alone is not swept.
                if (p.find_first_not_of(" \n", i + 1) < next) variants.push_back(before + marker + p.substr(next));
                // After every tag, four insertions are tried, among them an hdrgm GainMapMax
                // element whose value is the marker, which a parameter reducer must drop because
                // it is not a number.
                for (const std::string& inserted :
                     {"<!--" + marker + "-->", "<?pi " + marker + "?>", "<![CDATA[" + marker + "]]>",
                      "<hdrgm:GainMapMax xmlns:hdrgm=\"http://ns.adobe.com/hdr-gain-map/1.0/\">" + marker +
                          "</hdrgm:GainMapMax>"})
                    variants.push_back(before + inserted + after);
            }
        }
    }
    // Guards the sweep itself: too few variants would mean the scan found almost nothing to plant
    // into.
    ASSERT_GT(variants.size(), 100u);
    for (const std::string& v : variants) {
        // Each variant must visibly hold the marker, so a clean output proves the reducer removed
        // it.
        ASSERT_TRUE(holdsPlanted(viewOf(v)));
        for (const Bytes& out :
             {xmpReducePrimary(viewOf(v), 31573), xmpReduceGainMapParams(viewOf(v)), xmpReduceApple(viewOf(v))}) {
            EXPECT_FALSE(holdsPlanted(out)) << v;
            // An empty output is allowed; anything written must still be the reducer's own packet.
            if (!out.empty()) EXPECT_TRUE(isOwnXMP(out)) << text(out);
        }
    }
}
