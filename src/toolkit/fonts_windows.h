// The window's letters on Windows: one Dear ImGui font atlas holding Roboto
// in two weights and the theme's sizes. It starts with Roboto's European
// letters; the letters of other scripts are added when a frame first draws
// them, from Roboto or from the fonts in the system's fonts folder, and the
// atlas is built again before the next frame (glyphs.h keeps the books).
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "imgui.h"
#include "toolkit/app.h"
#include "toolkit/glyphs.h"
#include "toolkit/window.h"

namespace brisdal::toolkit {

// Lives on the window's thread, beside the Dear ImGui context it fills.
class fontAtlas {
public:
    // Whether the atlas must be built before a frame at `dpi`.
    bool stale(unsigned dpi) const { return dpi_ != dpi || due_; }
    // Builds the current Dear ImGui context's atlas for `dpi` and the sizes
    // of `th`, with every letter the faces met so far.
    void build(unsigned dpi, const theme& th);
    // Ends a frame's bookkeeping: true when the frame met letters the atlas
    // lacks, which the next build then adds.
    bool endFrame();
    // The face of weight `w` whose size is nearest `sizeSp`.
    ImFont* nearest(float sizeSp, weight w, const theme& th) const;
    // Notes the letters of `text` that face `f` does not hold yet.
    void want(const ImFont* f, std::string_view text);
    unsigned generation() const { return gen_; }

private:
    int slotOf(const ImFont* f) const;

    ImFont* faces_[2][8] = {};  // [weight][size index]
    // The letters beyond the base set that each face met, by [weight * 8 + size index].
    std::vector<glyphs::wishList> wishes_;
    std::unique_ptr<glyphs::fallbackFonts> fallback_;
    unsigned dpi_ = 0;
    bool due_ = false;  // a frame met new letters
    unsigned gen_ = 0;  // builds so far
};

}  // namespace brisdal::toolkit
