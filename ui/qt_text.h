// Texts between the program (GBK) and Qt (QString) in the windows.
#pragma once

#include <string>
#include <string_view>

#include <QString>

#include "data/gbk_text.h"

inline QString FromGbk(std::string_view gbk)
{
    return QString::fromStdString(GbkToUtf8(gbk));
}

inline std::string ToGbk(const QString &text)
{
    return Utf8ToGbk(text.toStdString());
}
