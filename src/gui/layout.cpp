// The window's frame, drawn with Dear ImGui. Rows are placed by hand from the
// top of the inner area; only the result list takes what height is left.
#include "gui/layout.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "gui/lines.h"
#include "gui/pickers.h"
#include "gui/shell.h"
#include "gui/worker.h"
#include "imgui.h"
#include "imgui_internal.h"
#include "texts/sentences.h"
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

// The keyboard focus, drawn around the control that has it.
constexpr uint32_t focusColor = 0x2563EB;
// The list's scroll bar: its track and its thumb.
constexpr uint32_t trackColor = 0xEFEDE9;
constexpr uint32_t thumbColor = 0xBDB8B3;
// Behind the line that has the list's focus.
constexpr uint32_t selectedColor = 0xEFEDE9;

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

// The controls the keyboard reaches, in the order Tab takes them: top to
// bottom, as they stand in the window.
enum control { cCancel, cFiles, cDir, cOverwrite, cCheckOnly, cList, cSendTo, cControls };

// What the keyboard asked of this frame.
struct keyCmds {
    bool press[cControls] = {};  // Space or Enter on the control with the focus
    int step = 0;                // arrow keys in the list
    int page = 0;                // Page Up/Down in the list
    bool home = false, end = false;
    bool open = false;  // Enter on a line
    bool copy = false;  // Ctrl+C on a line
};

struct frame {
    toolkit::context& gtx;
    ImDrawList* dl;
    keyCmds keys;
    ImRect rects[cControls];  // where each control stands in this frame; empty when not laid out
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

float header(const frame& f, ImVec2 at, float w) {
    float h = label(f, at, w, text::title, titleStyle);
    h += f.dp(4);
    h += label(f, ImVec2(at.x, at.y + h), w, text::subtitle, subtitleStyle);
    return h;
}

// A button of the toolkit's style with the given colours; true when clicked.
struct buttonLook {
    textStyle text;
    float padX, padY;  // dp
    bool primary;
};
const textStyle buttonStyle{14, weight::regular, inkColor};
const buttonLook pickLook{buttonStyle, 12, 12, true};
const buttonLook cancelLook{{12, weight::regular, inkColor}, 14, 6, false};

float buttonHeight(const frame& f, const buttonLook& look) { return faceOf(f, look.text).size + 2 * f.dp(look.padY); }
float buttonWidth(const frame& f, const buttonLook& look, const char* text) {
    face fc = faceOf(f, look.text);
    return std::ceil(fc.font->CalcTextSizeA(fc.size, FLT_MAX, 0.0f, text).x) + 2 * f.dp(look.padX);
}

bool button(frame& f, ImVec2 at, float w, const char* text, const char* id, const buttonLook& look, control c) {
    bool primary = look.primary;
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, f.dp(10));
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(f.dp(look.padX), f.dp(look.padY)));
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_ButtonTextAlign, ImVec2(0.5f, 0.5f));
    ImGui::PushStyleColor(ImGuiCol_Button, vec(primary ? inkColor : softColor));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, vec(primary ? inkHover : softHover));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, vec(primary ? inkActive : softActive));
    ImGui::PushStyleColor(ImGuiCol_Text, vec(primary ? onInkColor : inkColor));
    face fc = faceOf(f, look.text);
    ImGui::PushFont(fc.font);
    ImGui::SetWindowFontScale(fc.size / fc.font->FontSize);
    ImGui::SetCursorScreenPos(at);
    std::string full = std::string(text) + "##" + id;
    float h = buttonHeight(f, look);
    bool clicked = ImGui::Button(full.c_str(), ImVec2(w, h));
    ImGui::SetWindowFontScale(1.0f);
    ImGui::PopFont();
    ImGui::PopStyleColor(4);
    ImGui::PopStyleVar(4);
    f.rects[c] = ImRect(at, ImVec2(at.x + w, at.y + h));
    // A disabled row takes no key either.
    bool enabled = !(ImGui::GetItemFlags() & ImGuiItemFlags_Disabled);
    return clicked || (enabled && f.keys.press[c]);
}

// While a batch runs: a thin bar under the waiting line, filled to the share
// of its results that are in, with the count beside it. The text stays where
// it is when idle.
void progressBar(const frame& f, ImVec2 at, float w, size_t done, double files, size_t total) {
    float share = progressShare(done, files, total);
    float bw = std::min(std::floor(w * 0.6f), f.dp(280));
    float bh = std::max(2.0f, std::round(f.dp(4)));
    ImVec2 a(at.x + std::floor((w - bw) * 0.5f), at.y);
    ImVec2 b(a.x + bw, a.y + bh);
    f.dl->AddRectFilled(a, b, col(borderColor), bh * 0.5f);
    float fill = std::round(bw * std::clamp(share, 0.0f, 1.0f));
    if (fill > 0) f.dl->AddRectFilled(a, ImVec2(a.x + fill, b.y), col(inkColor), bh * 0.5f);
    if (total == 0) return;
    const textStyle countStyle{12, weight::regular, mutedColor};
    std::string count = progressText(done, total);
    float ch = textHeight(f, FLT_MAX, count, countStyle);
    float x = b.x + f.dp(8);
    label(f, ImVec2(x, std::floor(a.y + bh * 0.5f - ch * 0.5f)), std::max(1.0f, at.x + w - x), count, countStyle);
}

struct progress {
    bool busy;
    size_t done, total;
    double files;
};

float dropZone(frame& f, ui& u, ImVec2 at, float w, const progress& p) {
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
    std::string line1 = text::dropHead;
    std::string line2 = p.busy ? text::dropBusy : text::dropIdle;
    float h1 = textHeight(f, w, line1, head);
    float h2 = textHeight(f, w, line2, second);
    float total = h1 + f.dp(6) + h2;
    float y = at.y + std::floor((h - total) * 0.5f);
    label(f, ImVec2(at.x, y), w, line1, head);
    label(f, ImVec2(at.x, y + h1 + f.dp(6)), w, line2, second);
    if (p.busy) {
        float barY = y + total + f.dp(10);
        progressBar(f, ImVec2(at.x, barY), w, p.done, p.files, p.total);
        // "Abbrechen" under the bar: the batch stops as Ctrl+C stops the
        // command line.
        float bw = buttonWidth(f, cancelLook, text::cancel);
        ImVec2 b(at.x + std::floor((w - bw) * 0.5f), barY + std::max(2.0f, std::round(f.dp(4))) + f.dp(8));
        if (button(f, b, bw, text::cancel, "cancel", cancelLook, cCancel)) cancelBatch(u);
    }
    return h;
}

float buttons(frame& f, ui& u, ImVec2 at, float w) {
    float gap = f.dp(8);
    float bw = std::max(0.0f, (w - gap) * 0.5f);
    if (button(f, at, bw, text::pickFilesButton, "files", pickLook, cFiles)) ++u.filesBtn.clicks;
    buttonLook second = pickLook;
    second.primary = false;
    if (button(f, ImVec2(at.x + bw + gap, at.y), bw, text::pickDirButton, "dir", second, cDir)) ++u.dirBtn.clicks;
    // A disabled row reports no clicks, so no dialog starts while busy.
    if (u.filesBtn.clicked()) pickFiles(u);
    if (u.dirBtn.clicked()) pickDir(u);
    return buttonHeight(f, pickLook);
}

// Check box geometry: a 26 dp icon, the label from 32 dp on.
const textStyle checkLabel{14, weight::regular, inkColor};
const char* const overwriteText = text::overwrite;
const char* const checkOnlyText = text::checkOnly;

struct checkRow {
    ImVec2 at;
    float w, h, labelW;
};

checkRow measureCheck(const frame& f, ImVec2 at, float w, const char* text) {
    float labelW = std::max(0.0f, w - f.dp(32));
    float h = std::max(f.dp(26), textHeight(f, labelW, text, checkLabel));
    return {at, w, h, labelW};
}

// Clicking the box or its label, or Space or Enter while it has the focus,
// toggles the value.
void checkInput(frame& f, const checkRow& r, const char* text, const char* id, toolkit::boolState& st, control c) {
    face fc = faceOf(f, checkLabel);
    float textW = std::min(r.labelW, fc.font->CalcTextSizeA(fc.size, FLT_MAX, 0.0f, text).x);
    ImGui::SetCursorScreenPos(r.at);
    ImVec2 size(std::max(1.0f, f.dp(32) + textW), std::max(1.0f, r.h));
    bool enabled = !(ImGui::GetItemFlags() & ImGuiItemFlags_Disabled);
    if (ImGui::InvisibleButton(id, size) || (enabled && f.keys.press[c])) {
        st.value = !st.value;
        st.changedNow = true;
    }
    f.rects[c] = ImRect(r.at, ImVec2(r.at.x + size.x, r.at.y + size.y));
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
    return overwrite && !checkOnly ? text::overwriteHint : text::copyHint;
}
uint32_t hintColor(bool overwrite, bool checkOnly) { return overwrite && !checkOnly ? warnColor : mutedColor; }

float options(frame& f, ui& u, ImVec2 at, float w) {
    // Positions come from the values the user saw when clicking; the toggles
    // of this frame are settled before anything is drawn, so the two boxes
    // never show ticked together, not even for one frame.
    bool before = u.overwrite.value && !u.checkOnly.value;
    float hintW = std::max(0.0f, w - f.dp(32));
    checkRow r1 = measureCheck(f, at, w, overwriteText);
    checkInput(f, r1, overwriteText, "##overwrite", u.overwrite, cOverwrite);
    float y = at.y + r1.h;
    float hintY = y;
    float hintH = textHeight(f, hintW, hintText(before, false), hintStyle);
    y += hintH + f.dp(4);
    checkRow r2 = measureCheck(f, ImVec2(at.x, y), w, checkOnlyText);
    checkInput(f, r2, checkOnlyText, "##checkOnly", u.checkOnly, cCheckOnly);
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
    return label(f, at, w, busy ? text::resultHeadBusy : text::resultHead, st);
}

const textStyle lineTitle{14, weight::medium, inkColor};
const textStyle lineDetail{13, weight::regular, okColor};

uint32_t detailColor(lineKind kind) {
    switch (kind) {
        case lineKind::failed:
        case lineKind::skipped:
            return warnColor;
        case lineKind::checked:
        case lineKind::summary:
            return mutedColor;
        case lineKind::cleaned:
            return okColor;
    }
    return okColor;
}

// A batch's summary stands under a rule that parts it from the batch
// before, so the batches read as blocks.
bool isSummary(const logLine& l) { return l.kind == lineKind::summary; }
float ruleSpace(const frame& f, const logLine& l) { return isSummary(l) ? f.dp(9) : 0.0f; }

float lineHeight(const frame& f, float w, const logLine& l, const std::string& title) {
    float h = ruleSpace(f, l) + textHeight(f, w, title, lineTitle) + f.dp(12);
    if (!isSummary(l) || !l.detail.empty()) h += f.dp(2) + textHeight(f, w, l.detail, lineDetail);
    return h;
}

void line(const frame& f, ImVec2 at, float w, const logLine& l, const std::string& title) {
    float y = at.y;
    if (isSummary(l)) {
        float stroke = std::max(1.0f, std::round(f.dp(1)));
        f.dl->AddRectFilled(ImVec2(at.x, y + f.dp(2)), ImVec2(at.x + w, y + f.dp(2) + stroke), col(borderColor));
        y += ruleSpace(f, l);
    }
    y += label(f, ImVec2(at.x, y), w, title, lineTitle);
    if (isSummary(l) && l.detail.empty()) return;
    y += f.dp(2);
    textStyle d = lineDetail;
    d.color = detailColor(l.kind);
    label(f, ImVec2(at.x, y), w, l.detail, d);
}

// Heights of result lines, measured once per text, width and font atlas: a
// frame measures only lines it has not met before, however long the list is.
// A new atlas may hold letters that were measured as boxes.
struct heightCache {
    float width = -1, scale = -1;
    unsigned atlas = 0;
    std::unordered_map<std::string, float> h;

    float of(const frame& f, float w, const logLine& l, const std::string& title) {
        unsigned gen = toolkit::fontGeneration();
        if (w != width || f.gtx.pxPerSp != scale || gen != atlas || h.size() > 4 * hardMaxLines) {
            h.clear();
            width = w;
            scale = f.gtx.pxPerSp;
            atlas = gen;
        }
        std::string key(1, static_cast<char>(l.kind));
        key += '\0';
        key += title;
        key += '\0';
        key += l.detail;
        auto it = h.find(key);
        if (it != h.end()) return it->second;
        float v = lineHeight(f, w, l, title);
        h.emplace(std::move(key), v);
        return v;
    }
};

void results(frame& f, ui& u, ImVec2 at, float w, float h, const std::vector<logLine>& lines, uint64_t batches) {
    auto& k = u.keys;
    if (h <= 0) return;
    ImVec2 max(at.x + w, at.y + h);
    if (lines.empty()) {
        f.dl->PushClipRect(at, max, true);
        label(f, at, w, text::noResults, {14, weight::regular, mutedColor});
        f.dl->PopClipRect();
        return;
    }
    f.rects[cList] = ImRect(at, max);
    // A new batch is followed from its first line on, wherever the view was.
    if (batches != k.batchSeen) {
        k.batchSeen = batches;
        k.follow = true;
    }

    // The scroll bar's room is kept always, so lines do not wrap anew when
    // it appears.
    float barW = std::max(4.0f, std::round(f.dp(6)));
    float textW = std::max(1.0f, w - barW - f.dp(8));
    std::vector<std::string> titles = shownTitles(lines);
    static heightCache cache;
    std::vector<float> tops(lines.size() + 1, 0.0f);
    for (size_t i = 0; i < lines.size(); ++i) tops[i + 1] = tops[i] + cache.of(f, textW, lines[i], titles[i]);
    const float total = tops.back();
    const float most = std::max(0.0f, total - h);
    auto indexOf = [&](uint64_t id) -> std::ptrdiff_t {
        for (size_t i = 0; i < lines.size(); ++i)
            if (lines[i].id == id) return static_cast<std::ptrdiff_t>(i);
        return -1;
    };
    // Where the view was: the line at its top stays there when lines above
    // it are trimmed away.
    float& scroll = u.list.scroll;
    if (k.follow) {
        scroll = most;
    } else if (std::ptrdiff_t a = indexOf(k.anchor); a >= 0) {
        scroll = tops[static_cast<size_t>(a)] + k.anchorOffset;
    }

    ImGuiIO& io = ImGui::GetIO();
    bool over = ImGui::IsMouseHoveringRect(at, max, false);
    if (io.MouseWheel != 0 && over) {
        scroll -= io.MouseWheel * f.dp(60);
        if (io.MouseWheel > 0 && most > 0) k.follow = false;
    }

    // The bar: a track the height of the list, a thumb for the part in view;
    // dragging the thumb or clicking the track moves the view.
    ImVec2 trackA(max.x - barW, at.y), trackB(max.x, max.y);
    float thumbH = total > 0 ? std::max(f.dp(24), h * std::min(1.0f, h / total)) : h;
    bool dragging = false;
    if (most > 0) {
        ImGui::SetCursorScreenPos(trackA);
        ImGui::InvisibleButton("##scrollbar", ImVec2(barW, h));
        if (ImGui::IsItemActive()) {
            dragging = true;
            float t = (io.MousePos.y - at.y - thumbH * 0.5f) / std::max(1.0f, h - thumbH);
            scroll = std::clamp(t, 0.0f, 1.0f) * most;
            k.follow = false;
        }
    }

    // The keyboard in the list: the focused line moves and is kept in view.
    std::ptrdiff_t focused = indexOf(k.line);
    bool listKeys = k.control == cList;
    if (listKeys && (f.keys.step || f.keys.page || f.keys.home || f.keys.end)) {
        std::ptrdiff_t last = static_cast<std::ptrdiff_t>(lines.size()) - 1;
        std::ptrdiff_t i = focused;
        if (i < 0) {
            // From the line at the top of the view.
            i = 0;
            while (i < last && tops[static_cast<size_t>(i) + 1] <= scroll) ++i;
        } else if (f.keys.step) {
            i = std::clamp<std::ptrdiff_t>(i + f.keys.step, 0, last);
        }
        if (f.keys.page > 0 || f.keys.page < 0) {
            // A page: as many lines as fill the view.
            float target = tops[static_cast<size_t>(i)] + (f.keys.page > 0 ? h : -h);
            std::ptrdiff_t j = i;
            if (f.keys.page > 0) {
                while (j < last && tops[static_cast<size_t>(j) + 1] <= target) ++j;
            } else {
                while (j > 0 && tops[static_cast<size_t>(j)] > target) --j;
            }
            i = j == i ? std::clamp<std::ptrdiff_t>(i + (f.keys.page > 0 ? 1 : -1), 0, last) : j;
        }
        if (f.keys.home) i = 0;
        if (f.keys.end) i = last;
        k.line = lines[static_cast<size_t>(i)].id;
        focused = i;
        float top = tops[static_cast<size_t>(i)], bottom = tops[static_cast<size_t>(i) + 1];
        if (top < scroll) scroll = top;
        if (bottom > scroll + h) scroll = bottom - h;
        k.follow = i == last;
    }

    scroll = std::clamp(scroll, 0.0f, most);
    // Back at the newest line by wheel or bar: the list follows again.
    if (scroll >= most - 0.5f && (dragging || (over && io.MouseWheel < 0))) k.follow = true;

    // Clicks, double-clicks and hovering over the lines.
    std::ptrdiff_t under = -1;
    ImGui::SetCursorScreenPos(at);
    ImGui::InvisibleButton("##lines", ImVec2(textW, h));
    if (ImGui::IsItemHovered()) {
        float my = io.MousePos.y - at.y + scroll;
        for (size_t i = 0; i < lines.size(); ++i) {
            if (my >= tops[i] && my < tops[i + 1]) {
                under = static_cast<std::ptrdiff_t>(i);
                break;
            }
        }
    }
    if (ImGui::IsItemClicked() && under >= 0) {
        k.control = cList;
        k.visible = false;
        k.line = lines[static_cast<size_t>(under)].id;
        focused = under;
    }
    auto reveal = [&](std::ptrdiff_t i) {
        if (i < 0) return;
        const logLine& l = lines[static_cast<size_t>(i)];
        if (!l.reveal.empty()) revealFile(l.reveal);
    };
    if (under >= 0 && ImGui::IsItemHovered() && io.MouseDoubleClicked[0]) reveal(under);
    if (listKeys && f.keys.open) reveal(focused);
    if (listKeys && f.keys.copy && focused >= 0) {
        std::string t = copyText(lines[static_cast<size_t>(focused)], titles[static_cast<size_t>(focused)]);
        ImGui::SetClipboardText(t.c_str());
    }

    // Remember the line at the top of the view, for the next frame.
    {
        size_t i = 0;
        while (i + 1 < lines.size() && tops[i + 1] <= scroll) ++i;
        k.anchor = lines[i].id;
        k.anchorOffset = scroll - tops[i];
    }

    f.dl->PushClipRect(at, max, true);
    float y0 = at.y - scroll;
    for (size_t i = 0; i < lines.size(); ++i) {
        float y = y0 + tops[i];
        if (y >= max.y) break;
        if (y + (tops[i + 1] - tops[i]) <= at.y) continue;
        if (static_cast<std::ptrdiff_t>(i) == focused && k.control == cList) {
            ImVec2 a(at.x - f.dp(4), y - f.dp(2) + ruleSpace(f, lines[i]));
            ImVec2 b(at.x + textW + f.dp(4), y + (tops[i + 1] - tops[i]) - f.dp(6));
            f.dl->AddRectFilled(a, b, col(selectedColor), f.dp(6));
            f.rects[cList] = ImRect(a, b);
        }
        line(f, ImVec2(at.x, y), textW, lines[i], titles[i]);
    }
    if (most > 0) {
        f.dl->AddRectFilled(trackA, trackB, col(trackColor), barW * 0.5f);
        float ty = at.y + (h - thumbH) * (scroll / most);
        f.dl->AddRectFilled(ImVec2(trackA.x, ty), ImVec2(trackB.x, ty + thumbH), col(thumbColor), barW * 0.5f);
    }
    f.dl->PopClipRect();

    // The full path on hover.
    if (under >= 0 && !ImGui::IsMouseDown(0)) {
        const logLine& l = lines[static_cast<size_t>(under)];
        if (!l.path.empty()) {
            // In the titles' face: it holds the letters of the names already.
            face fc = faceOf(f, lineTitle);
            toolkit::wantGlyphs(fc.font, l.path);
            ImGui::BeginTooltip();
            ImGui::PushFont(fc.font);
            ImGui::SetWindowFontScale(fc.size / fc.font->FontSize);
            ImGui::TextUnformatted(l.path.c_str());
            ImGui::PopFont();
            ImGui::EndTooltip();
        }
    }
}

const textStyle footerStyle{12, weight::regular, mutedColor};
const char* const footerText = text::footer;

// The "Senden an" entry: ticked while Brisdal's shortcut is in the user's
// SendTo folder. A failure leaves the box as the folder is and says so.
float sendToRow(frame& f, ui& u, ImVec2 at, float w) {
    checkRow r = measureCheck(f, at, w, text::sendTo);
    checkInput(f, r, text::sendTo, "##sendTo", u.sendTo, cSendTo);
    if (u.sendTo.changed()) {
        bool want = u.sendTo.value;
        bool ok = want ? addSendTo() : removeSendTo();
        u.sendTo.value = sendToPresent();
        if (!ok)
            addLine(u, text::sendToTitle, want ? text::sendToAddFailed : text::sendToRemoveFailed, lineKind::failed);
    }
    checkDraw(f, r, text::sendTo, u.sendTo.value);
    return r.h;
}

float sendToHeight(const frame& f, float w) { return measureCheck(f, ImVec2(0, 0), w, text::sendTo).h; }

// --- the keyboard ------------------------------------------------------------

constexpr unsigned vkTab = 0x09, vkReturn = 0x0D, vkEscape = 0x1B, vkSpace = 0x20, vkPrior = 0x21, vkNext = 0x22,
                   vkEnd = 0x23, vkHome = 0x24, vkUp = 0x26, vkDown = 0x28, vkC = 0x43;

// Which controls take the focus now: the pickers and options only while
// idle, "Abbrechen" only while busy, the list once it holds a line.
bool reachable(control c, bool busy, bool anyLines) {
    switch (c) {
        case cCancel:
            return busy;
        case cFiles:
        case cDir:
        case cOverwrite:
        case cCheckOnly:
            return !busy;
        case cList:
            return anyLines;
        default:
            return true;
    }
}

int nextControl(int from, bool back, bool busy, bool anyLines) {
    for (int n = 1; n <= cControls; ++n) {
        int c;
        if (from < 0)
            c = back ? cControls - n : n - 1;
        else
            c = ((from + (back ? -n : n)) % cControls + cControls) % cControls;
        if (reachable(static_cast<control>(c), busy, anyLines)) return c;
    }
    return -1;
}

keyCmds readKeys(ui& u, bool busy, bool anyLines) {
    keyCmds cmd;
    auto& k = u.keys;
    if (ImGui::GetIO().MouseClicked[0]) k.visible = false;
    for (const toolkit::keyPress& p : toolkit::keyPresses()) {
        bool onList = k.control == cList;
        switch (p.vk) {
            case vkTab:
                k.control = nextControl(k.control, p.shift, busy, anyLines);
                k.visible = true;
                break;
            case vkEscape:
                if (busy) cancelBatch(u);
                break;
            case vkSpace:
            case vkReturn:
                if (k.control < 0) break;
                k.visible = true;
                if (onList) {
                    if (p.vk == vkReturn) cmd.open = true;
                } else if (reachable(static_cast<control>(k.control), busy, anyLines)) {
                    cmd.press[k.control] = true;
                }
                break;
            case vkUp:
            case vkDown:
            case vkPrior:
            case vkNext:
            case vkHome:
            case vkEnd:
                if (!onList) break;
                k.visible = true;
                if (p.vk == vkUp) --cmd.step;
                if (p.vk == vkDown) ++cmd.step;
                if (p.vk == vkPrior) --cmd.page;
                if (p.vk == vkNext) ++cmd.page;
                if (p.vk == vkHome) cmd.home = true;
                if (p.vk == vkEnd) cmd.end = true;
                break;
            case vkC:
                if (p.ctrl && onList) cmd.copy = true;
                break;
            default:
                break;
        }
    }
    return cmd;
}

// The focus, drawn around the control that has it once the keyboard is in use.
void focusRing(const frame& f, const ui& u) {
    if (!u.keys.visible || u.keys.control < 0) return;
    const ImRect& r = f.rects[u.keys.control];
    if (r.GetWidth() <= 0 || r.GetHeight() <= 0) return;
    float gap = f.dp(3);
    float stroke = std::max(2.0f, std::round(f.dp(2)));
    ImGui::GetForegroundDrawList()->AddRect(ImVec2(r.Min.x - gap, r.Min.y - gap), ImVec2(r.Max.x + gap, r.Max.y + gap),
                                            ImGui::GetColorU32(vec(focusColor)), f.dp(8), 0, stroke);
}

}  // namespace

void layout(ui& u, toolkit::context& gtx) {
    std::vector<logLine> lines;
    progress p;
    uint64_t batches;
    {
        std::lock_guard<std::mutex> lock(u.mu);
        lines = u.lines;
        p = {u.busy, u.done, u.total, u.files};
        batches = u.batches;
    }
    bool busy = p.busy;

    frame f{gtx, ImGui::GetWindowDrawList(), readKeys(u, busy, !lines.empty()), {}};
    float W = static_cast<float>(gtx.width), H = static_cast<float>(gtx.height);
    ImGui::GetBackgroundDrawList()->AddRectFilled(ImVec2(0, 0), ImVec2(W, H), col(backgroundColor));

    float m = f.dp(22);
    float x = m, w = std::max(0.0f, W - 2 * m);
    float bottom = H - m;
    float y = m;

    y += header(f, ImVec2(x, y), w);
    y += f.dp(16);
    y += dropZone(f, u, ImVec2(x, y), w, p);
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

    float footerH = textHeight(f, w, footerText, footerStyle) + f.dp(6) + sendToHeight(f, w);
    float listH = std::max(0.0f, bottom - y - f.dp(10) - footerH);
    results(f, u, ImVec2(x, y), w, listH, lines, batches);
    y += listH + f.dp(10);
    y += label(f, ImVec2(x, y), w, footerText, footerStyle);
    y += f.dp(6);
    sendToRow(f, u, ImVec2(x, y), w);
    focusRing(f, u);

    // Keep the root window's content size at the window's, whatever was drawn.
    ImGui::SetCursorScreenPos(ImVec2(0, 0));
    ImGui::Dummy(ImVec2(1, 1));
}

}  // namespace brisdal::gui
