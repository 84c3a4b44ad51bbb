// The addresses the service hands the client: a download address (split into host, port and path and
// written into a request header), a system message's address (opened only when it is a web address)
// and a relay server's address (kept in the server list). Nothing is looked up or sent.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "service/http_client.h"
#include "service/server_detector.h"
#include "service/service_queries.h"

namespace {
void Check(bool ok)
{
    if (!ok)
        std::abort();
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i])
            return false;
    }
    return true;
}

// A part of the request line or of the Host line: no blank, no control byte.
bool Printable(std::string_view text)
{
    for (unsigned char c : text) {
        if (c <= 0x20 || c == 0x7F)
            return false;
    }
    return true;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    std::string address(reinterpret_cast<const char *>(data), size);

    std::string host, port, path;
    if (SplitUrl(address, host, port, path)) {
        Check(!path.empty() && path[0] == '/');
        Check(Printable(host) && Printable(port) && Printable(path));
        // Exactly the request line, the Host line and the empty line.
        std::string header = CHttpClient::BuildRequestHeader(false, host, port, path, 0);
        std::size_t end = header.find("\r\n\r\n");
        Check(end != std::string::npos && end + 4 == header.size());
        std::size_t first = header.find("\r\n");
        Check(header.find("\r\n", first + 2) == end);
        Check(header.compare(0, first, "GET " + path + " HTTP/1.0") == 0);
        Check(header.find('\n') == first + 1);
    }

    bool web = IsWebAddress(address);
    Check(web == (StartsWithNoCase(address, "http://") || StartsWithNoCase(address, "https://")));

    CServerDetector detector;
    detector.AddServer(address);
    std::vector<ServerEntry> list = detector.Servers();
    Check(list.size() == 1);
    std::size_t kept = strnlen(list[0].ip, sizeof list[0].ip);
    Check(kept < sizeof list[0].ip);
    Check(std::memcmp(list[0].ip, address.data(), kept) == 0);
    Check(list[0].port == 0 && list[0].replies == 0 && list[0].total == 0);
    return 0;
}
