// Fuzz target: the media receive path in front of the voice engine. The input is a sequence of
// datagrams, each a kind byte (even: RTP, odd: RTCP), a length byte and that many bytes; each is sent
// from a loopback socket to the call's RTP or RTCP socket and read by that socket's receive step, which
// hands it to the engine. Every input meets a fresh channel and fresh sockets (voice_fuzz_rig.h); the
// engine's own packets go nowhere.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "voice_engine_socket.h"
#include "voice_fuzz_rig.h"

namespace {

// The receive socket of a call, with the port it really got (it binds port 0 here).
class ReceiveSocket : public CVoiceEngineDatagramSocket
{
  public:
    ReceiveSocket(int kind, int channel, voe::VoENetwork *network)
        : CVoiceEngineDatagramSocket(9, "127.0.0.1", 0, channel, kind, network)
    {
    }
    int BoundPort() const
    {
        sockaddr_in a{};
        socklen_t len = sizeof a;
        if (getsockname(m_iSocket.load(), reinterpret_cast<sockaddr *>(&a), &len) != 0)
            return -1;
        return ntohs(a.sin_port);
    }
    bool Readable() const
    {
        pollfd p{m_iSocket.load(), POLLIN, 0};
        return poll(&p, 1, 0) == 1;
    }
};

int g_sender = -1;

void SendTo(int port, const uint8_t *data, size_t size)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<uint16_t>(port));
    sendto(g_sender, data, size, 0, reinterpret_cast<const sockaddr *>(&to), sizeof to);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static vt::VoiceFuzzRig *rig = new vt::VoiceFuzzRig;
    if (g_sender < 0)
        g_sender = socket(AF_INET, SOCK_DGRAM, 0);
    if (g_sender < 0 || size < 2)
        return 0;
    const int ch = rig->Open();
    {
        ReceiveSocket rtp(VOICE_SOCKET_RTP, ch, rig->engine.net);
        ReceiveSocket rtcp(VOICE_SOCKET_RTCP, ch, rig->engine.net);
        const int ports[2] = {rtp.BoundPort(), rtcp.BoundPort()};
        ReceiveSocket *sockets[2] = {&rtp, &rtcp};
        if (ports[0] <= 0 || ports[1] <= 0)
            std::abort();
        for (size_t at = 0; at + 2 <= size && at < 4096;) {
            const int kind = data[at] & 1;
            const size_t length = data[at + 1] < size - at - 2 ? data[at + 1] : size - at - 2;
            SendTo(ports[kind], data + at + 2, length);
            // Loopback delivers at once; an empty datagram is read as well.
            if (sockets[kind]->Readable())
                sockets[kind]->ReceivePacket();
            at += 2 + length;
        }
    }
    rig->Close(ch);
    return 0;
}
