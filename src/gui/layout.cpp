// The window's frame, drawn with Dear ImGui. Rows are placed by hand from the
// top of the inner area; only the result list takes what height is left.
#include "gui/layout.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "gui/pickers.h"
#include "gui/worker.h"
#include "imgui.h"
#include "imgui_internal.h"
#include "toolkit/app.h"

namespace brisdal::gui {

namespace {

using toolkit::weight;

constexpr uint32_t panelColor = 0xFFFFFF;
constexpr uint32_t inkColor = 0x1C1917;
constexpr uint32_t mutedColor = 0x78716C;
constexpr uint32_t borderColor = 0xD6D3D1;
constexpr uint32_t softColor = 0xEFEDE9;
constexpr uint32_t okColor = 0x3F6212;
constexpr uint32_t warnColor = 0x9A3412;
constexpr uint32_t onInkColor = 0xFFFFFF;

// Hover and press shades of the two button backgrounds.
constexpr uint32_t inkHover = 0x292524;
constexpr uint32_t inkActive = 0x44403C;
constexpr uint32_t softHover = 0xE7E5E4;
constexpr uint32_t softActive = 0xD6D3D1;

ImVec4 vec(uint32_t rgb) {
    return ImVec4(static_cast<float>((rgb >> 16) & 0xFF) / 255.0f, static_cast<float>((rgb >> 8) & 0xFF) / 255.0f,
                  static_cast<float>(rgb & 0xFF) / 255.0f, 1.0f);
}
// Takes the style's alpha into account, so a disabled row fades as a whole.
ImU32 col(uint32_t rgb) { return ImGui::GetColorU32(vec(rgb)); }

enum class align { start, center };

struct textStyle {
    float sp;
    weight w;
    uint32_t color;
    align al = align::start;
};

struct frame {
    toolkit::context& gtx;
    ImDrawList* dl;
    float dp(float v) const { return gtx.dp(v); }
};

struct face {
    ImFont* font;
    float size;  // pixels
};
face faceOf(const frame& f, const textStyle& st) {
    ImFont* font = toolkit::font(st.sp, st.w);
    if (!font) font = ImGui::GetFont();
    return {font, f.gtx.sp(st.sp)};
}

// Splits text into lines no wider than `width` (words too long for a line are
// cut anywhere, so nothing is ever clipped), then measures or draws them.
float wrapText(const frame& f, ImVec2 pos, float width, const std::string& text, const textStyle& st, bool draw) {
    face fc = faceOf(f, st);
    float scale = fc.size / fc.font->FontSize;
    float lineH = fc.size;
    const char* s = text.data();
    const char* end = s + text.size();
    float y = pos.y;
    if (s == end) return lineH;
    if (draw) toolkit::wantGlyphs(fc.font, text);
    ImU32 c = draw ? col(st.color) : 0;
    while (s < end) {
        const char* lineEnd = fc.font->CalcWordWrapPositionA(scale, s, end, std::max(width, 1.0f));
        if (const void* nl = std::memchr(s, '\n', static_cast<size_t>(lineEnd - s))) {
            lineEnd = static_cast<const char*>(nl);
        }
        if (lineEnd == s && *s != '\n') {
            // Not even one character fits: take one anyway.
            unsigned int ch = 0;
            lineEnd = s + std::max(1, ImTextCharFromUtf8(&ch, s, end));
        }
        if (draw) {
            float x = pos.x;
            if (st.al == align::center) {
                float w = fc.font->CalcTextSizeA(fc.size, FLT_MAX, 0.0f, s, lineEnd).x;
                x += std::floor((width - w) * 0.5f);
            }
            f.dl->AddText(fc.font, fc.size, ImVec2(x, y), c, s, lineEnd);
        }
        y += lineH;
        s = lineEnd;
        // The blanks at a break belong to neither line; a line feed ends one.
        while (s < end && (*s == ' ' || *s == '\t')) ++s;
        if (s < end && *s == '\n') ++s;
    }
    return y - pos.y;
}

float textHeight(const frame& f, float width, const std::string& text, const textStyle& st) {
    return wrapText(f, ImVec2(0, 0), width, text, st, false);
}
float label(const frame& f, ImVec2 pos, float width, const std::string& text, const textStyle& st) {
    return wrapText(f, pos, width, text, st, true);
}

// --- rows --------------------------------------------------------------------

const textStyle titleStyle{26, weight::medium, inkColor};
const textStyle subtitleStyle{14, weight::regular, mutedColor};
const char* const titleText = "Brisdal";
const char* const subtitleText = "Standortdaten und Geräteinfos aus Fotos entfernen";

float header(const frame& f, ImVec2 at, float w) {
    float h = label(f, at, w, titleText, titleStyle);
    h += f.dp(4);
    h += label(f, ImVec2(at.x, at.y + h), w, subtitleText, subtitleStyle);
    return h;
}

// While a batch runs: a thin bar under the waiting line, filled to the share
// of its results that are in. The text stays where it is when idle.
void progressBar(const frame& f, ImVec2 at, float w, float share) {
    float bw = std::min(std::floor(w * 0.6f), f.dp(280));
    float bh = std::max(2.0f, std::round(f.dp(4)));
    ImVec2 a(at.x + std::floor((w - bw) * 0.5f), at.y);
    ImVec2 b(a.x + bw, a.y + bh);
    f.dl->AddRectFilled(a, b, col(borderColor), bh * 0.5f);
    float fill = std::round(bw * std::clamp(share, 0.0f, 1.0f));
    if (fill > 0) f.dl->AddRectFilled(a, ImVec2(a.x + fill, b.y), col(inkColor), bh * 0.5f);
}

float dropZone(const frame& f, ImVec2 at, float w, bool busy, float share) {
    float h = f.dp(148);
    ImVec2 max(at.x + w, at.y + h);
    float r = f.dp(16);
    f.dl->AddRectFilled(at, max, col(panelColor), r);
    float inset = f.dp(1);
    float stroke = std::max(1.0f, std::round(f.dp(1)));
    f.dl->AddRect(ImVec2(at.x + inset, at.y + inset), ImVec2(max.x - inset, max.y - inset), col(borderColor), r, 0,
                  stroke);

    const textStyle head{16, weight::medium, inkColor, align::center};
    const textStyle second{13, weight::regular, mutedColor, align::center};
    std::string line1 = "Bilder hierher ziehen";
    std::string line2 = busy ? "Bitte warten \xE2\x80\xA6" : "JPEG, PNG, WebP, HEIC oder einen ganzen Ordner";
    float h1 = textHeight(f, w, line1, head);
    float h2 = textHeight(f, w, line2, second);
    float total = h1 + f.dp(6) + h2;
    float y = at.y + std::floor((h - total) * 0.5f);
    label(f, ImVec2(at.x, y), w, line1, head);
    label(f, ImVec2(at.x, y + h1 + f.dp(6)), w, line2, second);
    if (busy) progressBar(f, ImVec2(at.x, y + total + f.dp(10)), w, share);
    return h;
}

const textStyle buttonStyle{14, weight::regular, inkColor};
float buttonHeight(const frame& f) { return faceOf(f, buttonStyle).size + 2 * f.dp(12); }

// A button of the toolkit's style with the given colours; true when clicked.
bool button(const frame& f, ImVec2 at, float w, const char* text, const char* id, bool primary) {
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, f.dp(10));
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(f.dp(12), f.dp(12)));
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_ButtonTextAlign, ImVec2(0.5f, 0.5f));
    ImGui::PushStyleColor(ImGuiCol_Button, vec(primary ? inkColor : softColor));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, vec(primary ? inkHover : softHover));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, vec(primary ? inkActive : softActive));
    ImGui::PushStyleColor(ImGuiCol_Text, vec(primary ? onInkColor : inkColor));
    ImGui::PushFont(faceOf(f, buttonStyle).font);
    ImGui::SetCursorScreenPos(at);
    std::string full = std::string(text) + "##" + id;
    bool clicked = ImGui::Button(full.c_str(), ImVec2(w, buttonHeight(f)));
    ImGui::PopFont();
    ImGui::PopStyleColor(4);
    ImGui::PopStyleVar(4);
    return clicked;
}

float buttons(const frame& f, ui& u, ImVec2 at, float w) {
    float gap = f.dp(8);
    float bw = std::max(0.0f, (w - gap) * 0.5f);
    if (button(f, at, bw, "Dateien wählen", "files", true)) ++u.filesBtn.clicks;
    if (button(f, ImVec2(at.x + bw + gap, at.y), bw, "Ordner wählen", "dir", false)) ++u.dirBtn.clicks;
    // A disabled row reports no clicks, so no dialog starts while busy.
    if (u.filesBtn.clicked()) pickFiles(u);
    if (u.dirBtn.clicked()) pickDir(u);
    return buttonHeight(f);
}

// Check box geometry: a 26 dp icon, the label from 32 dp on.
const textStyle checkLabel{14, weight::regular, inkColor};
const char* const overwriteText = "Originale überschreiben";
const char* const checkOnlyText = "Nur prüfen, nichts ändern";

struct checkRow {
    ImVec2 at;
    float w, h, labelW;
};

checkRow measureCheck(const frame& f, ImVec2 at, float w, const char* text) {
    float labelW = std::max(0.0f, w - f.dp(32));
    float h = std::max(f.dp(26), textHeight(f, labelW, text, checkLabel));
    return {at, w, h, labelW};
}

// Clicking the box or its label toggles the value.
void checkInput(const frame& f, const checkRow& r, const char* text, const char* id, toolkit::boolState& st) {
    face fc = faceOf(f, checkLabel);
    float textW = std::min(r.labelW, fc.font->CalcTextSizeA(fc.size, FLT_MAX, 0.0f, text).x);
    ImGui::SetCursorScreenPos(r.at);
    if (ImGui::InvisibleButton(id, ImVec2(std::max(1.0f, f.dp(32) + textW), std::max(1.0f, r.h)))) {
        st.value = !st.value;
        st.changedNow = true;
    }
}

// The check-box icons: an outlined square when unticked, a filled square with
// a check mark when ticked, on a 24-unit grid scaled to 26 dp.
void checkIcon(const frame& f, ImVec2 at, bool ticked) {
    float u = f.dp(26) / 24.0f;
    ImVec2 a(at.x + 3 * u, at.y + 3 * u), b(at.x + 21 * u, at.y + 21 * u);
    if (ticked) {
        f.dl->AddRectFilled(a, b, col(inkColor), 2 * u);
        ImVec2 pts[3] = {ImVec2(at.x + 6.3f * u, at.y + 12.2f * u), ImVec2(at.x + 10.0f * u, at.y + 15.9f * u),
                         ImVec2(at.x + 17.7f * u, at.y + 8.2f * u)};
        f.dl->AddPolyline(pts, 3, col(onInkColor), 0, 2 * u);
    } else {
        float s = 2 * u;
        f.dl->AddRect(ImVec2(a.x + s * 0.5f, a.y + s * 0.5f), ImVec2(b.x - s * 0.5f, b.y - s * 0.5f), col(inkColor),
                      1.5f * u, 0, s);
    }
}

void checkDraw(const frame& f, const checkRow& r, const char* text, bool ticked) {
    float iconY = r.at.y + std::floor((r.h - f.dp(26)) * 0.5f);
    checkIcon(f, ImVec2(r.at.x, iconY), ticked);
    float th = textHeight(f, r.labelW, text, checkLabel);
    label(f, ImVec2(r.at.x + f.dp(32), r.at.y + std::floor((r.h - th) * 0.5f)), r.labelW, text, checkLabel);
}

const textStyle hintStyle{12, weight::regular, mutedColor};
std::string hintText(bool overwrite, bool checkOnly) {
    return overwrite && !checkOnly ? "Achtung: die Originaldatei wird ersetzt."
                                   : "Ohne Häkchen entsteht eine Kopie: Name_clean.jpg";
}
uint32_t hintColor(bool overwrite, bool checkOnly) { return overwrite && !checkOnly ? warnColor : mutedColor; }

float options(const frame& f, ui& u, ImVec2 at, float w) {
    // Positions come from the values the user saw when clicking; the toggles
    // of this frame are settled before anything is drawn, so the two boxes
    // never show ticked together, not even for one frame.
    bool before = u.overwrite.value && !u.checkOnly.value;
    float hintW = std::max(0.0f, w - f.dp(32));
    checkRow r1 = measureCheck(f, at, w, overwriteText);
    checkInput(f, r1, overwriteText, "##overwrite", u.overwrite);
    float y = at.y + r1.h;
    float hintY = y;
    float hintH = textHeight(f, hintW, hintText(before, false), hintStyle);
    y += hintH + f.dp(4);
    checkRow r2 = measureCheck(f, ImVec2(at.x, y), w, checkOnlyText);
    checkInput(f, r2, checkOnlyText, "##checkOnly", u.checkOnly);
    y += r2.h;

    if (u.overwrite.changed() && u.overwrite.value) u.checkOnly.value = false;
    if (u.checkOnly.changed() && u.checkOnly.value) u.overwrite.value = false;

    bool ow = u.overwrite.value, co = u.checkOnly.value;
    checkDraw(f, r1, overwriteText, ow);
    textStyle hs = hintStyle;
    hs.color = hintColor(ow, co);
    label(f, ImVec2(at.x + f.dp(32), hintY), hintW, hintText(ow, co), hs);
    checkDraw(f, r2, checkOnlyText, co);
    // The other hint may wrap differently; lay out again with it.
    if (textHeight(f, hintW, hintText(ow, co), hintStyle) != hintH) u.invalidate();
    return y - at.y;
}

float resultHead(const frame& f, ImVec2 at, float w, bool busy) {
    const textStyle st{13, weight::medium, mutedColor};
    return label(f, at, w, busy ? "Ergebnis  \xC2\xB7  bitte warten" : "Ergebnis", st);
}

const textStyle lineTitle{14, weight::medium, inkColor};

uint32_t detailColor(const std::string& kind) {
    if (kind == "err" || kind == "warn") return warnColor;
    if (kind == "info") return mutedColor;
    return okColor;
}

float lineHeight(const frame& f, float w, const logLine& l) {
    return textHeight(f, w, l.title, lineTitle) + f.dp(2) +
           textHeight(f, w, l.detail, {13, weight::regular, okColor}) + f.dp(12);
}

void line(const frame& f, ImVec2 at, float w, const logLine& l) {
    float h = label(f, at, w, l.title, lineTitle);
    h += f.dp(2);
    label(f, ImVec2(at.x, at.y + h), w, l.detail, {13, weight::regular, detailColor(l.kind)});
}

// Heights of result lines, measured once per text, width and font atlas: a
// frame measures only lines it has not met before, however long the list is.
// A new atlas may hold letters that were measured as boxes.
struct heightCache {
    float width = -1, scale = -1;
    unsigned atlas = 0;
    std::unordered_map<std::string, float> h;

    float of(const frame& f, float w, const logLine& l) {
        unsigned gen = toolkit::fontGeneration();
        if (w != width || f.gtx.pxPerSp != scale || gen != atlas || h.size() > 4 * maxLines) {
            h.clear();
            width = w;
            scale = f.gtx.pxPerSp;
            atlas = gen;
        }
        std::string key = l.title;
        key += '\0';
        key += l.detail;
        auto it = h.find(key);
        if (it != h.end()) return it->second;
        float v = lineHeight(f, w, l);
        h.emplace(std::move(key), v);
        return v;
    }
};

void results(const frame& f, ui& u, ImVec2 at, float w, float h, const std::vector<logLine>& lines) {
    if (h <= 0) return;
    ImVec2 max(at.x + w, at.y + h);
    f.dl->PushClipRect(at, max, true);
    if (lines.empty()) {
        label(f, at, w, "Noch keine Bilder verarbeitet.", {14, weight::regular, mutedColor});
        f.dl->PopClipRect();
        return;
    }
    static heightCache cache;
    std::vector<float> heights(lines.size());
    float total = 0;
    for (size_t i = 0; i < lines.size(); ++i) total += heights[i] = cache.of(f, w, lines[i]);

    // The list scrolls by wheel over it; it has no bar. New lines come in at
    // the bottom and leave the position alone.
    ImGuiIO& io = ImGui::GetIO();
    if (io.MouseWheel != 0 && ImGui::IsMouseHoveringRect(at, max, false)) {
        u.list.scroll -= io.MouseWheel * f.dp(60);
    }
    u.list.scroll = std::clamp(u.list.scroll, 0.0f, std::max(0.0f, total - h));

    float y = at.y - u.list.scroll;
    for (size_t i = 0; i < lines.size() && y < max.y; ++i) {
        if (y + heights[i] > at.y) line(f, ImVec2(at.x, y), w, lines[i]);
        y += heights[i];
    }
    f.dl->PopClipRect();
}

const textStyle footerStyle{12, weight::regular, mutedColor};
const char* const footerText = "Farbprofile bleiben erhalten. Die Bildpunkte werden nicht neu berechnet.";

}  // namespace

void layout(ui& u, toolkit::context& gtx) {
    std::vector<logLine> lines;
    bool busy;
    float share;
    {
        std::lock_guard<std::mutex> lock(u.mu);
        lines = u.lines;
        busy = u.busy;
        share = u.total ? static_cast<float>(u.done) / static_cast<float>(u.total) : 0.0f;
    }

    frame f{gtx, ImGui::GetWindowDrawList()};
    float W = static_cast<float>(gtx.width), H = static_cast<float>(gtx.height);
    ImGui::GetBackgroundDrawList()->AddRectFilled(ImVec2(0, 0), ImVec2(W, H), col(backgroundColor));

    float m = f.dp(22);
    float x = m, w = std::max(0.0f, W - 2 * m);
    float bottom = H - m;
    float y = m;

    y += header(f, ImVec2(x, y), w);
    y += f.dp(16);
    y += dropZone(f, ImVec2(x, y), w, busy, share);
    y += f.dp(12);
    ImGui::BeginDisabled(busy);
    y += buttons(f, u, ImVec2(x, y), w);
    y += f.dp(10);
    y += options(f, u, ImVec2(x, y), w);
    ImGui::EndDisabled();
    // Published every frame, busy or not, so a toggle reaches the worker in
    // the frame that made it.
    u.opt.store(optSnap{u.overwrite.value, u.checkOnly.value});
    y += f.dp(16);
    y += resultHead(f, ImVec2(x, y), w, busy);
    y += f.dp(8);

    float footerH = textHeight(f, w, footerText, footerStyle);
    float listH = std::max(0.0f, bottom - y - f.dp(10) - footerH);
    results(f, u, ImVec2(x, y), w, listH, lines);
    y += listH + f.dp(10);
    label(f, ImVec2(x, y), w, footerText, footerStyle);

    // Keep the root window's content size at the window's, whatever was drawn.
    ImGui::SetCursorScreenPos(ImVec2(0, 0));
    ImGui::Dummy(ImVec2(1, 1));
}

}  // namespace brisdal::gui
