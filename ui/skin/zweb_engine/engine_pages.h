// The web engine library's pages a process gives back once the client's pages have been made.
// Loading the engine and making a page touch much of its library: the dynamic linker reads its whole
// relocation and symbol tables, and the start-up code of the browser and of the page's renderer runs
// once. The kernel maps file pages 64 KB at a time around each page used, so after a page has been made
// each process holds some 35-50 MB of the library's code and tables, most of which an idle page never
// needs again. Those pages are clean copies of the library file: a process can give them back without
// any loss, and what it uses again is mapped again from the file on its own.
// Only read-only mappings of the library that hold no page of the process's own are given back; the
// relocated read-only data (written once at load) and the library's writable data keep theirs.
#pragma once

#include <QByteArray>
#include <QList>

#include <cstdint>
#include <vector>

struct EngineRange
{
    std::uintptr_t start = 0;
    std::size_t length = 0;
};

// The ranges of `library` (its real path) that can be given back, from a process's smaps text.
inline std::vector<EngineRange> ReleasableRanges(const QByteArray &smaps, const QByteArray &library)
{
    std::vector<EngineRange> out;
    EngineRange range;
    bool candidate = false;
    for (const QByteArray &line : smaps.split('\n')) {
        // A mapping's first line: "start-end perms offset dev inode [path]"; its fields follow as "Key:
        // value".
        const int dash = line.indexOf('-'), space = line.indexOf(' ');
        if (dash > 0 && space > dash && !line.left(space).contains(':')) {
            const QList<QByteArray> fields = line.simplified().split(' ');
            bool okStart = false, okEnd = false;
            const std::uintptr_t start = line.left(dash).toULongLong(&okStart, 16);
            const std::uintptr_t end = line.mid(dash + 1, space - dash - 1).toULongLong(&okEnd, 16);
            candidate = okStart && okEnd && end > start && fields.size() >= 6 && fields[5] == library &&
                        fields.size() == 6 && !fields[1].contains('w');
            range = {start, end - start};
            continue;
        }
        if (candidate && line.startsWith("Anonymous:")) {
            if (line.mid(int(sizeof "Anonymous:") - 1).trimmed().split(' ').value(0).toLongLong() == 0)
                out.push_back(range);
            candidate = false;
        }
    }
    return out;
}
