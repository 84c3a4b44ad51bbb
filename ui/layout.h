// Layout helpers the windows share.
#pragma once

#include <QRect>

// Dialog units of the dialog templates to pixels (the templates' font gives 1.5 px across and 1.625 px
// down per unit).
inline QRect DluRect(int x, int y, int w, int h)
{
    return QRect(x * 3 / 2, y * 13 / 8, w * 3 / 2, h * 13 / 8);
}
