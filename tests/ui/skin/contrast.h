// Legibility of text on a picture: the contrast ratio of two colours (1 to 21), from their relative
// luminance in sRGB, as the web's accessibility guidelines define it (4.5 reads as body text).
#pragma once

#include <algorithm>
#include <cmath>

#include <QColor>

inline double RelativeLuminance(const QColor &c)
{
    auto linear = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
}

inline double ContrastRatio(const QColor &a, const QColor &b)
{
    const double la = RelativeLuminance(a), lb = RelativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}
