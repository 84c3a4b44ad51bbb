// The engine's G.729 Annex A coder (bcg729). One process-wide encoder and one process-wide decoder:
// all instances share them (one call at a time). A frame is 80 samples at 8 kHz (10 ms) <-> 10 bytes
// in RTP payload bit order; a 2-byte frame is a silence description.
#pragma once

#include "telephony_internal.h" // telephony only: elsewhere include telephony/sdk/phone_sdk.h

#include <cstdint>

extern "C" {

// The codec layer's per-instance record (only allocated and cleared; the state is process-wide).
struct G729Inst;

enum
{
    kG729InstanceBytes = 488,
    kG729FrameSamples = 80,
    kG729FrameBytes = 10,
    kG729SidBytes = 2,
};

// Codec layer. Each takes the instance first; outputs are zero-filled before coding.
int16_t WebRtcG729_CreateEnc(G729Inst **inst);   // also used for the decoder side; 0 or -1
int16_t WebRtcG729_EncoderInit(G729Inst **inst); // creates the encoder unless it exists; 0 or -1
int16_t WebRtcG729_DecoderInit(G729Inst **inst);
// Codes the first 80 samples into one frame; gives 10.
int16_t WebRtcG729_Encode(G729Inst *inst, const int16_t *speechIn, int16_t len, uint8_t *encoded);
// Speech type 1; a 2-byte frame gives 0 samples, otherwise the first 10 bytes give 80 samples.
int16_t WebRtcG729_Decode(G729Inst *inst, const uint8_t *encoded, int16_t len, int16_t *decoded,
                          int16_t *speechType);
int16_t WebRtcG729_FreeEnc(G729Inst *inst);
int16_t WebRtcG729_FreeDec(G729Inst *inst);

// Process-wide coders. Each clears its side's last error first; failures give -1 and set it.
enum
{
    G729_ENC_ALREADY_EXISTS = -2001,
    G729_ENC_NO_MEMORY = -2002,
    G729_ENC_NOT_CREATED = -2003,
    G729_ENC_WRONG_COUNT = -2004,
    G729_ENC_INIT_FAILED = -2100,
    G729_DEC_ALREADY_EXISTS = -1001,
    G729_DEC_NO_MEMORY = -1002,
    G729_DEC_NOT_CREATED = -1003,
    G729_DEC_WRONG_LENGTH = -1004,
    G729_DEC_INIT_FAILED = -1100,
};

int G729EncoderCreate(void);
int G729Encode(const int16_t *samples, int count, uint8_t *out); // count 80; gives 10
int G729EncoderFree(void);
int G729EncoderLastError(void);
int G729DecoderCreate(void);
int G729Decode(const uint8_t *frame, int length, int16_t *out); // length 10; gives 80
int G729DecoderFree(void);
int G729DecoderLastError(void);

} // extern "C"
