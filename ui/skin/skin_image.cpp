/*
 * Reads embedded resources by type and id, and turns the pictures among them into premultiplied
 * ARGB images held in a mutex-guarded cache for the life of the process.
 */
#include "ui/skin/skin_image.h"

#include <map>
#include <mutex>
#include <string>

#include <QFile>

// Stands at global scope because Q_INIT_RESOURCE cannot be used inside a namespace.
static void InitSkinResources()
{
    Q_INIT_RESOURCE(skin);
}

namespace {

QString ResourcePath(UINT id, const char *type)
{
    return QString(":/%1/%2").arg(QString::fromLatin1(type)).arg(id);
}

void EnsureResources()
{
    static std::once_flag once;
    std::call_once(once, InitSkinResources);
}

} // namespace

QByteArray LoadResourceData(UINT id, const char *type)
{
    EnsureResources();
    QFile f(ResourcePath(id, type));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

QImage LoadPngImage(UINT id, const char *type)
{
    static std::mutex mutex;
    static std::map<std::pair<std::string, UINT>, QImage> cache;
    const auto key = std::make_pair(std::string(type), id);
    {
        std::lock_guard<std::mutex> lock(mutex);
        auto it = cache.find(key);
        if (it != cache.end())
            return it->second;
    }
    const QByteArray data = LoadResourceData(id, type);
    QImage img;
    if (!data.isEmpty())
        img.loadFromData(data);
    if (!img.isNull())
        img = img.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    std::lock_guard<std::mutex> lock(mutex);
    // Failures are stored too, as null images, so a missing id is not read again. When two threads
    // decoded the same key at once, emplace keeps the first entry.
    cache.emplace(key, img);
    return img;
}
