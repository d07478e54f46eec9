#include "toolkit/fonts_windows.h"
#include <windows.h>

#include <shlobj.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <deque>
#include <map>
#include <string>

#include "core/text.h"
#include "platform/wide_windows.h"
#include "toolkit/render.h"

extern "C" const unsigned char brisdal_roboto_regular[], brisdal_roboto_regular_end[];
extern "C" const unsigned char brisdal_roboto_medium[], brisdal_roboto_medium_end[];

namespace brisdal::toolkit {

namespace {

// Letters each face holds from the start: Latin-1, which covers German, the
// dashes, quotes, bullet and ellipsis, and the euro and minus signs.
// Everything else, Roboto's own Latin, Greek and Cyrillic included, is added
// when a face first draws it: the start-up atlas stays small, and a face
// holds only the letters it shows. (A face's lookup table runs up to its
// highest letter, so a high one in every face would cost memory at start.)
constexpr uint32_t baseRanges[] = {0x0020, 0x00FF, 0x2010, 0x2027, 0x2030, 0x203A, 0x20AC, 0x20AC, 0x2212, 0x2212, 0};

// Drawn for a letter no font has: a box, the usual sign of a missing glyph,
// which cannot be mistaken for a question mark in a name.
constexpr char32_t boxLetter = 0x25A1;

// Letters a face may hold beyond the base set, so that a folder of names in
// a foreign script costs the letters on screen rather than the whole script.
constexpr size_t lettersPerFace = 4096;

// The largest system font read; the CJK collections are around 20 MB.
constexpr uint64_t maxFontFile = 64ull << 20;

struct roboto {
    ByteView bytes;
    glyphs::fontFace face;
    glyphs::letters base;  // the letters of baseRanges that this face has
};
const roboto& robotoOf(int wi) {
    static const auto faces = [] {
        std::array<roboto, 2> r;
        r[0].bytes =
            ByteView(brisdal_roboto_regular, static_cast<size_t>(brisdal_roboto_regular_end - brisdal_roboto_regular));
        r[1].bytes =
            ByteView(brisdal_roboto_medium, static_cast<size_t>(brisdal_roboto_medium_end - brisdal_roboto_medium));
        glyphs::letters wanted = glyphs::fromRanges(baseRanges);
        for (roboto& f : r) {
            if (glyphs::fontFace::open(f.bytes, 0, f.face).failed()) continue;
            for (char32_t c : f.face.mapped()) {
                if (glyphs::contains(wanted, c)) f.base.push_back(c);
            }
        }
        return r;
    }();
    return faces[static_cast<size_t>(wi)];
}

std::wstring fontsFolder() {
    std::wstring dir;
    PWSTR p = nullptr;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Fonts, 0, nullptr, &p)) && p) dir = p;
    CoTaskMemFree(p);
    if (dir.empty()) {
        wchar_t w[MAX_PATH];
        UINT n = GetWindowsDirectoryW(w, MAX_PATH);
        if (n > 0 && n < MAX_PATH) dir = std::wstring(w, n) + L"\\Fonts";
    }
    return dir;
}

// A font file of the system's fonts folder, whole; nothing when it is
// missing, unreadable or larger than maxFontFile.
Bytes readSystemFont(const std::string& name) {
    static const std::wstring dir = fontsFolder();
    if (dir.empty()) return {};
    std::wstring path = dir + L"\\" + widen(name);
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h == INVALID_HANDLE_VALUE) return {};
    Bytes b;
    LARGE_INTEGER size{};
    if (GetFileSizeEx(h, &size) && size.QuadPart > 0 && static_cast<uint64_t>(size.QuadPart) <= maxFontFile) {
        b.resize(static_cast<size_t>(size.QuadPart));
        size_t got = 0;
        while (got < b.size()) {
            DWORD n = 0;
            DWORD want = static_cast<DWORD>(std::min<size_t>(b.size() - got, size_t(1) << 24));
            if (!ReadFile(h, b.data() + got, want, &n, nullptr) || n == 0) break;
            got += n;
        }
        if (got != b.size()) b.clear();
    }
    CloseHandle(h);
    return b;
}

std::vector<ImWchar> imRanges(const glyphs::letters& set) {
    std::vector<uint32_t> r = glyphs::toRanges(set);
    return std::vector<ImWchar>(r.begin(), r.end());
}

// The box in a face of `px` pixels: half an em wide, about as tall as a
// capital, standing on the baseline, a tenth of an em clear on either side.
struct boxShape {
    int w = 0, h = 0, stroke = 1;
    float advance = 0, x = 0, y = 0;
};
boxShape boxFor(const glyphs::fontFace& f, float px) {
    float lineUnits = static_cast<float>(std::max(1, f.ascent() - f.descent()));
    float perUnit = px / lineUnits;
    float em = static_cast<float>(f.unitsPerEm()) * perUnit;
    // The baseline where Dear ImGui puts it for this face.
    float ascent = std::floor(static_cast<float>(f.ascent()) * perUnit + 1);
    boxShape b;
    b.w = std::max(3, static_cast<int>(std::lround(em * 0.5f)));
    b.h = std::max(4, static_cast<int>(std::lround(em * 0.7f)));
    b.stroke = std::max(1, static_cast<int>(std::lround(px / 16)));
    b.x = std::round(em * 0.1f);
    b.advance = static_cast<float>(b.w) + 2 * b.x;
    b.y = ascent - static_cast<float>(b.h);
    return b;
}

void drawBox(unsigned char* tex, int texW, const ImFontAtlasCustomRect& r, int stroke) {
    for (int y = 0; y < r.Height; ++y) {
        for (int x = 0; x < r.Width; ++x) {
            bool edge = x < stroke || y < stroke || x >= r.Width - stroke || y >= r.Height - stroke;
            tex[static_cast<size_t>(r.Y + y) * static_cast<size_t>(texW) + r.X + x] = edge ? 0xFF : 0x00;
        }
    }
}

}  // namespace

int fontAtlas::slotOf(const ImFont* f) const {
    for (int wi = 0; wi < 2; ++wi) {
        for (int si = 0; si < 8; ++si) {
            if (f && faces_[wi][si] == f) return wi * 8 + si;
        }
    }
    return -1;
}

void fontAtlas::build(unsigned d, const theme& th) {
    auto t0 = std::chrono::steady_clock::now();
    ImGuiIO& io = ImGui::GetIO();
    io.Fonts->Clear();
    float scale = static_cast<float>(d) / 96.0f;
    if (wishes_.empty()) wishes_.assign(16, glyphs::wishList(lettersPerFace));
    if (!fallback_) fallback_ = std::make_unique<glyphs::fallbackFonts>(glyphs::systemFallbacks(), readSystemFont);

    // The letters no Roboto face draws, for the fallback to find.
    glyphs::letters foreign;
    for (int slot = 0; slot < 16; ++slot) {
        for (char32_t c : wishes_[static_cast<size_t>(slot)].held()) {
            if (!glyphs::invisible(c) && !robotoOf(slot / 8).face.draws(c)) foreign.push_back(c);
        }
    }
    std::sort(foreign.begin(), foreign.end());
    foreign.erase(std::unique(foreign.begin(), foreign.end()), foreign.end());
    if (!foreign.empty()) fallback_->prepare(foreign);
    auto t1 = std::chrono::steady_clock::now();

    // Range lists must stay where they are until the atlas is built.
    std::deque<std::vector<ImWchar>> ranges;
    std::vector<std::pair<int, int>> boxes;  // custom rectangle, stroke
    size_t extra = 0, missing = 0;
    std::map<int, size_t> fromFile;
    for (int wi = 0; wi < 2; ++wi) {
        const roboto& rb = robotoOf(wi);
        for (int si = 0; si < 8; ++si) {
            faces_[wi][si] = nullptr;
            float sp = th.textSizesSp[si];
            if (sp <= 0) continue;
            float px = sp * scale;
            glyphs::letters own, blank;
            std::map<int, glyphs::letters> bySource;
            for (char32_t c : wishes_[static_cast<size_t>(wi * 8 + si)].held()) {
                ++extra;
                if (glyphs::invisible(c)) {
                    blank.push_back(c);
                } else if (rb.face.draws(c)) {
                    own.push_back(c);
                } else if (int f = fallback_->sourceOf(c); f >= 0) {
                    bySource[f].push_back(c);
                } else {
                    ++missing;
                }
            }
            ImFontConfig cfg;
            cfg.FontDataOwnedByAtlas = false;  // the bytes live in the program image
            cfg.OversampleH = 2;
            cfg.OversampleV = 1;
            std::snprintf(cfg.Name, sizeof cfg.Name, "Roboto %s %.0fsp", wi ? "Medium" : "Regular", sp);
            ranges.push_back(imRanges(glyphs::merged(rb.base, own)));
            ImFont* font =
                io.Fonts->AddFontFromMemoryTTF(const_cast<uint8_t*>(rb.bytes.data()), static_cast<int>(rb.bytes.size()),
                                               px, &cfg, ranges.back().data());
            faces_[wi][si] = font;
            if (!font) continue;
            for (auto& [f, set] : bySource) {
                ImFontConfig m;
                m.MergeMode = true;
                m.FontDataOwnedByAtlas = false;  // the fallback holds the bytes until the build is done
                m.FontNo = static_cast<int>(fallback_->file(f).face);
                // Whole pixels suffice here, at half the room in the atlas.
                m.OversampleH = 1;
                m.OversampleV = 1;
                std::snprintf(m.Name, sizeof m.Name, "%s %.0fsp", fallback_->file(f).name.c_str(), sp);
                ByteView b = fallback_->bytes(f);
                ranges.push_back(imRanges(set));
                io.Fonts->AddFontFromMemoryTTF(const_cast<uint8_t*>(b.data()), static_cast<int>(b.size()), px, &m,
                                               ranges.back().data());
                fromFile[f] += set.size();
            }
            boxShape bs = boxFor(rb.face, px);
            font->FallbackChar = static_cast<ImWchar>(boxLetter);
            boxes.emplace_back(io.Fonts->AddCustomRectFontGlyph(font, static_cast<ImWchar>(boxLetter), bs.w, bs.h,
                                                                bs.advance, ImVec2(bs.x, bs.y)),
                               bs.stroke);
            for (char32_t c : blank) io.Fonts->AddCustomRectFontGlyph(font, static_cast<ImWchar>(c), 1, 1, 0.0f);
        }
    }
    if (faces_[0][0]) io.FontDefault = faces_[0][2] ? faces_[0][2] : faces_[0][0];
    io.Fonts->Build();
    unsigned char* tex = nullptr;
    int texW = 0, texH = 0;
    io.Fonts->GetTexDataAsAlpha8(&tex, &texW, &texH);
    for (auto [id, stroke] : boxes) {
        if (const ImFontAtlasCustomRect* r = io.Fonts->GetCustomRectByIndex(id); r && tex)
            drawBox(tex, texW, *r, stroke);
    }
    // The glyphs are in the texture now: the font files can go.
    io.Fonts->ClearInputData();
    std::string files;
    for (auto& [f, n] : fromFile) files += " " + fallback_->file(f).name + "=" + std::to_string(n);
    fallback_->release();

    dpi_ = d;
    due_ = false;
    ++gen_;

    auto ms = [](auto a, auto b) {
        return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(b - a).count());
    };
    auto t2 = std::chrono::steady_clock::now();
    brisdalNote("fonts built dpi=%u extra=%u missing=%u atlas=%dx%d ms=%d+%d%s", static_cast<unsigned>(d),
                static_cast<unsigned>(extra), static_cast<unsigned>(missing), texW, texH, ms(t0, t1), ms(t1, t2),
                files.c_str());
}

bool fontAtlas::endFrame() {
    bool met = false;
    for (glyphs::wishList& w : wishes_) met = w.endFrame() || met;
    if (met) due_ = true;
    return met;
}

ImFont* fontAtlas::nearest(float sizeSp, weight w, const theme& th) const {
    int wi = w == weight::medium ? 1 : 0;
    int best = -1;
    for (int i = 0; i < 8; ++i) {
        if (!faces_[wi][i]) continue;
        if (best < 0 || std::abs(th.textSizesSp[i] - sizeSp) < std::abs(th.textSizesSp[best] - sizeSp)) best = i;
    }
    return best < 0 ? nullptr : faces_[wi][best];
}

void fontAtlas::want(const ImFont* f, std::string_view text) {
    int slot = slotOf(f);
    if (slot < 0) return;
    const glyphs::letters& base = robotoOf(slot / 8).base;
    for (size_t i = 0; i < text.size();) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        char32_t c = decodeUtf8(text, i);
        if (!glyphs::contains(base, c)) wishes_[static_cast<size_t>(slot)].note(c);
    }
}

}  // namespace brisdal::toolkit
