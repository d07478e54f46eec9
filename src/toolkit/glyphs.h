#pragma once
// Which letters the window's font atlas holds, and where the ones Roboto lacks
// come from. Nothing here needs a window: the Win32 side feeds it the text it
// draws and builds the atlas from what it answers; the tests feed it strings
// and the font files of the build machine.
//
// The atlas starts with Roboto's European letters. Any other letter is
// collected per face while text is drawn; at the end of the frame the faces
// that met new letters ask for one rebuild, after which the atlas holds them.
// A face holds a bounded number of such letters, so a long list of names in a
// foreign script costs the letters on screen, not the script.
//
// Font files other than the compiled-in ones come from the system and are
// checked here before the rasteriser sees them. The rasteriser trusts every
// offset and count in a font, so each face is checked for exactly what it
// reads: the table directory, the header fields, the character map it picks,
// and the outline, metrics and components of every glyph handed to it.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/bytes.h"
#include "core/error.h"

namespace brisdal::toolkit::glyphs {

// Sorted, distinct code points.
using letters = std::vector<char32_t>;

bool contains(const letters& set, char32_t c);
// The union of two sets.
letters merged(const letters& a, const letters& b);
// Dear ImGui's range list: inclusive [first, last] pairs of runs, then a 0.
std::vector<uint32_t> toRanges(const letters& set);
// The code points of a range list of the same layout.
letters fromRanges(const uint32_t* ranges);

// Code points drawn as nothing: joiners, direction marks and embeddings,
// variation selectors, tags. No font is asked for them.
bool invisible(char32_t c);

// The letters of one face met since the last rebuild.
class wishList {
public:
    explicit wishList(size_t cap) : cap_(cap) {}
    // A letter drawn in this frame; letters of the base set are not given.
    void note(char32_t c);
    // The end of a frame: true when the frame met letters the atlas lacks.
    // Then held() is what the next atlas must hold: everything held so far
    // with the new letters, or, when that is more than the cap, the letters
    // of this frame alone (as many as the cap allows).
    bool endFrame();
    const letters& held() const { return held_; }
    size_t cap() const { return cap_; }

private:
    size_t cap_;
    letters held_;
    std::unordered_set<char32_t> seen_;
    letters seenOrder_;  // the letters of this frame in the order met, at most cap_
};

// One face of a TrueType file or collection, checked as described above.
// Faces with PostScript outlines are refused: only the TrueType outlines are
// checked.
class fontFace {
public:
    // Faces in the file: the collection's count, 1 for a single font, 0 for
    // neither.
    static unsigned count(ByteView file);
    // Face `index` of `file`; `file` must outlive the face.
    static Error open(ByteView file, unsigned index, fontFace& out);

    // The glyph the rasteriser finds for a code point, 0 for none.
    uint32_t glyphOf(char32_t c) const;
    // The glyph's outline, metrics and components lie within the file and
    // within sane sizes.
    bool glyphSafe(uint32_t glyph) const;
    // The face has a glyph for c that is safe to draw.
    bool draws(char32_t c) const;
    // Every code point the character map gives a glyph for.
    letters mapped() const;

    // Font units per em and the line metrics of the horizontal header.
    unsigned unitsPerEm() const { return unitsPerEm_; }
    int ascent() const { return ascent_; }
    int descent() const { return descent_; }

private:
    bool glyphSafeAt(uint32_t glyph, int depth, int& budget) const;

    ByteView file_;
    size_t cmapEnd_ = 0, map_ = 0;  // the chosen subtable and the end of its table
    unsigned mapFormat_ = 0;
    size_t loca_ = 0, locaLen_ = 0, glyf_ = 0, glyfLen_ = 0, hmtx_ = 0, hmtxLen_ = 0;
    unsigned longLoca_ = 0, numGlyphs_ = 0, longMetrics_ = 0, unitsPerEm_ = 0;
    unsigned segments_ = 0;  // format 4
    uint32_t groups_ = 0;    // formats 12 and 13
    int ascent_ = 0, descent_ = 0;
};

// A font file the fallback looks for, and the face of it to use.
struct fontFile {
    std::string name;
    unsigned face = 0;
};
// Fonts that come with Windows, in the order they are asked.
const std::vector<fontFile>& systemFallbacks();

// The fallback fonts: which file draws a letter, and the bytes of the files
// that draw any letter of the atlas being built. What was learnt about a
// letter is kept; file bytes only from prepare() to release().
class fallbackFonts {
public:
    // The bytes of a file by name; empty when it is missing, unreadable or
    // larger than the reader allows.
    using reader = std::function<Bytes(const std::string& name)>;
    fallbackFonts(std::vector<fontFile> files, reader read);

    // Finds the file of every letter (sorted) and keeps the files that draw
    // any of them open; others are read, asked and let go again.
    void prepare(const letters& wanted);
    // After prepare: the file that draws c, or -1 when none does.
    int sourceOf(char32_t c) const;
    ByteView bytes(int file) const;
    const fontFile& file(int i) const { return files_[static_cast<size_t>(i)].f; }
    // Lets go of every file's bytes.
    void release();

private:
    struct entry {
        fontFile f;
        bool absent = false;  // missing, unreadable or refused: not asked again
        std::shared_ptr<const Bytes> data;
        fontFace face;
    };
    bool load(entry& e);

    std::vector<entry> files_;
    reader read_;
    std::unordered_map<char32_t, int> source_;
};

}  // namespace brisdal::toolkit::glyphs
