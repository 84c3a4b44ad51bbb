/*
 * Runs Qt's folder dialog and hands its choice back in the program's GBK form, converting the
 * start folder the other way first.
 */
#include "ui/settings/browse_folder.h"

#include <QFileDialog>

#include "data/folders.h"
#include "data/gbk_text.h"

std::string BrowseForFolder(QWidget *parent, const std::string &startFolder)
{
    const QString start = QString::fromStdString(FsName(startFolder));
    const QString chosen = QFileDialog::getExistingDirectory(parent, QString::fromUtf8("请选择文件夹"), start,
                                                             QFileDialog::ShowDirsOnly);
    if (chosen.isEmpty())
        return {};
    std::string folder = Utf8ToGbk(chosen.toStdString());
    // A name with characters GBK cannot hold would name another folder: refuse it.
    if (GbkToUtf8(folder) != chosen.toStdString())
        return {};
    // The root "/" already ends in the separator, so only other folders such as "/home/a" get one.
    if (folder.back() != '/')
        folder += '/';
    return folder;
}
