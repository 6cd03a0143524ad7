#include "gui/toolkit/GuiTextLayout.h"

#include "base/text/UniUtf8.h"

namespace {

// The kerning to the previous character, cut to whole pixels; none before
// the first character.
double kerningBefore(GuiGlyphSource& font, const std::vector<uint32_t>& text, size_t index) {
    if (index == 0) return 0.0;
    return static_cast<double>(static_cast<int>(font.getKerning(text[index - 1], text[index])));
}

}  // namespace

std::vector<uint32_t> guiDecodeUtf8(const char* utf8) {
    std::vector<uint32_t> text;
    if (!utf8) return text;
    std::vector<int> codePoints(static_cast<size_t>(uniUtf8CharCount(utf8)) + 1);
    const int count = uniUtf8DecodeString(codePoints.data(), utf8);
    text.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        text.push_back(static_cast<uint32_t>(codePoints[static_cast<size_t>(i)]));
    return text;
}

double guiTextCenteredStart(GuiGlyphSource& font, const std::vector<uint32_t>& text,
                            double buttonWidthPx) {
    double total = 0.0;
    for (size_t i = 0; i < text.size(); ++i) {
        GuiGlyphMetrics glyph;
        if (!font.getGlyph(text[i], glyph)) continue;
        total += kerningBefore(font, text, i) + glyph.advanceX;
    }
    return (buttonWidthPx - total) / 2.0;
}

GuiTextQuads guiLayoutText(GuiGlyphSource& font, const char* utf8,
                           const GuiTextPlacement& placement, const GuiRGBA& color) {
    GuiTextQuads quads;
    const double q = placement.buttonWidthPx;
    if (!(q > 0.0)) return quads;
    const double lineHeight =
        placement.pixelHeight > 0.0 ? placement.pixelHeight : kGuiTextDefaultLineHeight;
    const std::vector<uint32_t> text = guiDecodeUtf8(utf8);
    double pen = placement.centered ? guiTextCenteredStart(font, text, q) : 0.0;
    const auto r = static_cast<float>(color.r);
    const auto g = static_cast<float>(color.g);
    const auto b = static_cast<float>(color.b);
    const auto a = static_cast<float>(color.a);
    for (size_t i = 0; i < text.size(); ++i) {
        GuiGlyphMetrics glyph;
        if (!font.getGlyph(text[i], glyph)) continue;
        pen += kerningBefore(font, text, i);
        const int x0 = static_cast<int>(pen + glyph.offsetX);
        const int y0 = static_cast<int>(placement.fontSize - glyph.offsetY);
        const int x1 = static_cast<int>(x0 + glyph.width);
        const int y1 = static_cast<int>(y0 + glyph.height);
        const float left = static_cast<float>(x0 / q);
        const float right = static_cast<float>(x1 / q);
        const float top = static_cast<float>(y0 / lineHeight);
        const float bottom = static_cast<float>(y1 / lineHeight);
        const auto first = static_cast<uint32_t>(quads.vertices.size());
        quads.vertices.push_back({left, top, 0.0f, glyph.s0, glyph.t0, r, g, b, a});
        quads.vertices.push_back({left, bottom, 0.0f, glyph.s0, glyph.t1, r, g, b, a});
        quads.vertices.push_back({right, bottom, 0.0f, glyph.s1, glyph.t1, r, g, b, a});
        quads.vertices.push_back({right, top, 0.0f, glyph.s1, glyph.t0, r, g, b, a});
        for (uint32_t corner : {0u, 1u, 2u, 0u, 2u, 3u}) quads.indices.push_back(first + corner);
        pen += glyph.advanceX;
    }
    return quads;
}
