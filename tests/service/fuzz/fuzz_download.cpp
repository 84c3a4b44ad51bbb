// The download path over arbitrary answers from the server: the answer's header and body reach the
// download queue through a loopback connection, and the queue must end every task with a verified
// file or with no file at all, its notices in order and within the announced length.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <sys/stat.h>

#include "loopback_harness.h"
#include "service/downloader.h"
#include "service/http_client.h"

namespace {
void Check(bool ok)
{
    if (!ok)
        std::abort();
}

std::string ReadAll(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static LoopbackHarness h;
    if (size > 200000)
        return 0;
    std::string answer(reinterpret_cast<const char *>(data), size);
    h.server.SetAnswer(answer);
    h.env.sink->Clear();

    const std::string path = h.env.Documents() + "temp/QVTelUpdate.exe";
    std::remove(path.c_str()); // what an earlier input fetched
    std::uint64_t number;
    {
        CDownloader queue;
        DownloadTask task;
        task.notify = 7;
        task.name = "update";
        task.url = h.server.Url("/minisvr/upload/QVTelUpdate.exe");
        task.path = path;
        queue.Add(task);
        queue.Run();
        number = queue.Number();
        Check(WaitUntil([] { return DownloadThreadsAlive() == 0; }, 20000));
    }

    std::vector<FakeSink::Entry> notices = h.env.sink->Entries();
    Check(!notices.empty());
    std::int32_t received = 0;
    for (std::size_t i = 0; i < notices.size(); ++i) {
        const Notice &n = notices[i].notice;
        Check(notices[i].target == 7 && n.msg == WM_DOWNLOAD_PROGRESS && n.run == number);
        bool last = i + 1 == notices.size();
        Check(last ? (n.lParam == 1 || n.lParam == 2) : n.lParam == 0);
        Check(n.task.received >= received && n.task.received - received <= 1024);
        received = n.task.received;
        if (!last && n.task.total > 0)
            Check(n.task.received <= n.task.total);
    }
    const DownloadTask &end = notices.back().notice.task;
    struct stat st;
    bool present = stat(path.c_str(), &st) == 0;
    if (end.state == 1) {
        // A verified file: a success status, the announced length, and every byte of it written.
        Check(present && end.total > 0 && end.received == end.total && st.st_size == end.total);
        std::size_t head = answer.find("\r\n\r\n");
        Check(head != std::string::npos);
        Check(ReadAll(path) == answer.substr(head + 4, static_cast<std::size_t>(end.total)));
        std::string status = answer.substr(0, answer.find("\r\n"));
        for (char &c : status)
            c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
        Check(status.rfind("HTTP/", 0) == 0 && status.find(" 200 OK") != std::string::npos);
    } else {
        Check(end.state == 2 && !present);
    }
    Check(stat((path + ".part").c_str(), &st) != 0); // no half file, whatever the end
    return 0;
}
