// Popup menus of the skinned windows are Qt menus.
#pragma once

#include <QMenu>

class ZMenu : public QMenu
{
    Q_OBJECT

  public:
    using QMenu::QMenu;
};
