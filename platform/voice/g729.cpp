// G.729 Annex A over bcg729: the process-wide coders and the codec-layer functions.
#include "voe/g729.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "bcg729_library.h"
#include "g729_internal.h"

// A per-channel handle without coding state: the functions below only allocate, clear and free it,
// while the real state sits in the process-wide coders.
struct G729Inst
{
    unsigned char bytes[kG729InstanceBytes];
};

namespace {
std::mutex g_coderMutex; // guards the two process-wide coders
bcg729EncoderChannelContextStruct *g_encoder = nullptr;
bcg729DecoderChannelContextStruct *g_decoder = nullptr;
// Beside the decoder, one that decodes every frame the playout decodes and alone conceals what it has
// not got: the decoder itself then goes on from the last frame before a gap when the frames the gap held
// back are played after all, as if it had never been.
bcg729DecoderChannelContextStruct *g_concealer = nullptr;
int g_encoderError = 0;
int g_decoderError = 0;

// Only called while a coder exists, so once the library has loaded.
const voe::Bcg729Library &Codec()
{
    return *voe::LoadBcg729();
}

int InitRecord(G729Inst **inst)
{
    if (inst == nullptr)
        return -1;
    // A null record is allocated and an existing one is cleared in place, so the caller's pointer
    // stays valid.
    if (*inst == nullptr) {
        *inst = static_cast<G729Inst *>(std::calloc(1, sizeof(G729Inst)));
        if (*inst == nullptr)
            return -1;
    }
    std::memset(*inst, 0, sizeof(G729Inst));
    return 0;
}
} // namespace

extern "C" {

int G729EncoderCreate(void)
{
    std::lock_guard<std::mutex> lock(g_coderMutex);
    g_encoderError = 0;
    // A second create fails but leaves the running encoder and its history untouched.
    if (g_encoder != nullptr) {
        g_encoderError = G729_ENC_ALREADY_EXISTS;
        return -1;
    }
    // The load is tested first because Codec() dereferences the result unchecked.
    g_encoder = voe::LoadBcg729() ? Codec().initBcg729EncoderChannel(0) : nullptr; // no VAD: Annex B off
    if (g_encoder == nullptr) {
        g_encoderError = G729_ENC_INIT_FAILED;
        return -1;
    }
    return 0;
}

int G729Encode(const int16_t *samples, int count, uint8_t *out)
{
    // Cleared before the checks, so a failed call leaves zeros rather than old bytes. `out` must
    // therefore have room for a full frame even when the call is going to fail.
    if (out != nullptr)
        std::memset(out, 0, kG729FrameBytes);
    std::lock_guard<std::mutex> lock(g_coderMutex);
    g_encoderError = 0;
    if (g_encoder == nullptr) {
        g_encoderError = G729_ENC_NOT_CREATED;
        return -1;
    }
    // Takes exactly one frame per call; the caller has to split longer audio.
    if (count != kG729FrameSamples || samples == nullptr || out == nullptr) {
        g_encoderError = G729_ENC_WRONG_COUNT;
        return -1;
    }
    uint8_t length = 0;
    // With VAD off every frame is coded at full length, so the constant is returned and `length`
    // is not needed.
    Codec().bcg729Encoder(g_encoder, samples, out, &length);
    return kG729FrameBytes;
}

int G729EncoderFree(void)
{
    std::lock_guard<std::mutex> lock(g_coderMutex);
    g_encoderError = 0;
    if (g_encoder == nullptr) {
        g_encoderError = G729_ENC_NOT_CREATED;
        return -1;
    }
    Codec().closeBcg729EncoderChannel(g_encoder);
    g_encoder = nullptr;
    return 0;
}

int G729EncoderLastError(void)
{
    std::lock_guard<std::mutex> lock(g_coderMutex);
    return g_encoderError;
}

int G729DecoderCreate(void)
{
    std::lock_guard<std::mutex> lock(g_coderMutex);
    g_decoderError = 0;
    if (g_decoder != nullptr) {
        g_decoderError = G729_DEC_ALREADY_EXISTS;
        return -1;
    }
    // Only the main decoder decides success; a missing concealer is tolerated by the functions
    // that use it.
    g_decoder = voe::LoadBcg729() ? Codec().initBcg729DecoderChannel() : nullptr;
    if (g_decoder == nullptr) {
        g_decoderError = G729_DEC_INIT_FAILED;
        return -1;
    }
    g_concealer = Codec().initBcg729DecoderChannel(); // without it the decoder conceals, as it may
    return 0;
}

int G729Decode(const uint8_t *frame, int length, int16_t *out)
{
    if (out != nullptr)
        std::memset(out, 0, kG729FrameSamples * sizeof(int16_t));
    std::lock_guard<std::mutex> lock(g_coderMutex);
    g_decoderError = 0;
    if (g_decoder == nullptr) {
        g_decoderError = G729_DEC_NOT_CREATED;
        return -1;
    }
    if (length != kG729FrameBytes || frame == nullptr || out == nullptr) {
        g_decoderError = G729_DEC_WRONG_LENGTH;
        return -1;
    }
    // The three zeros say: no erasure, no SID frame, no RFC 3389 payload. Only g_decoder advances
    // here; G729DecodeFollowed is the one that keeps the concealer in step.
    Codec().bcg729Decoder(g_decoder, frame, kG729FrameBytes, 0, 0, 0, out);
    return kG729FrameSamples;
}

int G729DecoderFree(void)
{
    std::lock_guard<std::mutex> lock(g_coderMutex);
    g_decoderError = 0;
    if (g_decoder == nullptr) {
        g_decoderError = G729_DEC_NOT_CREATED;
        return -1;
    }
    // Both decoders go together, so a concealer never outlives the decoder it follows.
    Codec().closeBcg729DecoderChannel(g_decoder);
    g_decoder = nullptr;
    if (g_concealer != nullptr)
        Codec().closeBcg729DecoderChannel(g_concealer);
    g_concealer = nullptr;
    return 0;
}

int G729DecoderLastError(void)
{
    std::lock_guard<std::mutex> lock(g_coderMutex);
    return g_decoderError;
}

int16_t WebRtcG729_CreateEnc(G729Inst **inst)
{
    // The old value of *inst is overwritten unread, so it may be uninitialised. The Init functions
    // do read it: there it must be null or a record made here.
    if (inst == nullptr)
        return -1;
    *inst = static_cast<G729Inst *>(std::calloc(1, sizeof(G729Inst)));
    return *inst == nullptr ? -1 : 0;
}

int16_t WebRtcG729_EncoderInit(G729Inst **inst)
{
    (void)G729EncoderCreate(); // an existing encoder is kept
    // The result speaks for the record alone. Whether an encoder was created, already existed or
    // failed is told by G729EncoderLastError.
    return static_cast<int16_t>(InitRecord(inst));
}

int16_t WebRtcG729_DecoderInit(G729Inst **inst)
{
    (void)G729DecoderCreate();
    return static_cast<int16_t>(InitRecord(inst));
}

int16_t WebRtcG729_Encode(G729Inst * /*inst*/, const int16_t *speechIn, int16_t /*len*/, uint8_t *encoded)
{
    // Without a buffer nothing is encoded, but the frame size is still reported.
    if (encoded == nullptr)
        return kG729FrameBytes;
    std::memset(encoded, 0, kG729FrameBytes);
    (void)G729Encode(speechIn, kG729FrameSamples, encoded);
    // A failed encode is not reported: the caller gets a full-sized frame of zeros.
    return kG729FrameBytes;
}

int16_t WebRtcG729_Decode(G729Inst * /*inst*/, const uint8_t *encoded, int16_t len, int16_t *decoded,
                          int16_t *speechType)
{
    if (speechType != nullptr)
        *speechType = 1;
    // A comfort-noise frame yields no samples and leaves `decoded` as it was.
    if (len == kG729SidBytes)
        return 0;
    if (decoded == nullptr)
        return kG729FrameSamples;
    std::memset(decoded, 0, kG729FrameSamples * sizeof(int16_t));
    // Of a longer payload only the first frame is decoded, so callers pass one frame at a time.
    // Shorter or null input gives a frame of silence, still counted as full.
    if (encoded != nullptr && len >= kG729FrameBytes)
        (void)G729Decode(encoded, kG729FrameBytes, decoded);
    return kG729FrameSamples;
}

// Closes the shared encoder whichever record is passed, so encoding stops for every other holder
// until an encoder is created again. A null record is fine for free().
int16_t WebRtcG729_FreeEnc(G729Inst *inst)
{
    (void)G729EncoderFree();
    std::free(inst);
    return 0;
}

int16_t WebRtcG729_FreeDec(G729Inst *inst)
{
    (void)G729DecoderFree();
    std::free(inst);
    return 0;
}

} // extern "C"

namespace voe {

namespace {
// One concealed frame from `decoder`, with the coders' lock held; -1 (silence) without a decoder.
int ConcealOn(bcg729DecoderChannelContextStruct *decoder, int16_t *out)
{
    // Placeholder input: with the erasure flag set below, the decoder extrapolates from its own
    // past and the length is 0.
    static const uint8_t kNoBits[kG729FrameBytes] = {};
    std::memset(out, 0, kG729FrameSamples * sizeof(int16_t));
    if (decoder == nullptr)
        return -1;
    Codec().bcg729Decoder(decoder, kNoBits, 0, 1, 0, 0, out);
    return kG729FrameSamples;
}
} // namespace

// `frame` must hold a full frame and `out` room for its samples; neither is checked here.
int G729DecodeFollowed(const uint8_t *frame, int16_t *out)
{
    std::memset(out, 0, kG729FrameSamples * sizeof(int16_t));
    std::lock_guard<std::mutex> lock(g_coderMutex);
    if (g_decoder == nullptr)
        return -1;
    Codec().bcg729Decoder(g_decoder, frame, kG729FrameBytes, 0, 0, 0, out);
    if (g_concealer != nullptr) {
        // These samples are thrown away. The decode is run only to bring the concealer's state up
        // to the same frame, so that a later gap is concealed from current speech.
        int16_t followed[kG729FrameSamples];
        Codec().bcg729Decoder(g_concealer, frame, kG729FrameBytes, 0, 0, 0, followed);
    }
    return kG729FrameSamples;
}

int G729DecodeErasure(int16_t *out)
{
    std::lock_guard<std::mutex> lock(g_coderMutex);
    // Advances the main decoder itself, so the concealed frame becomes part of the history that
    // the next real frame is decoded from.
    return ConcealOn(g_decoder, out);
}

int G729ConcealApart(int16_t *out)
{
    std::lock_guard<std::mutex> lock(g_coderMutex);
    // Leaves g_decoder at the last real frame. After frames 1 and 2, two calls here conceal on the
    // concealer alone; if frame 3 is then played, g_decoder decodes it directly after frame 2.
    // Without a concealer the main decoder is used, and its state does move.
    return ConcealOn(g_concealer != nullptr ? g_concealer : g_decoder, out);
}

} // namespace voe
