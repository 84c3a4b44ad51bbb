// The folder picker of the settings pages (the recording folder).
#pragma once

#include <string>

class QWidget;

// Asks for a folder (title "请选择文件夹"), starting at `startFolder` (GBK) when it exists. The chosen
// folder as GBK text ending in "/", or empty when the user cancelled or the name cannot be held in GBK.
std::string BrowseForFolder(QWidget *parent, const std::string &startFolder);
