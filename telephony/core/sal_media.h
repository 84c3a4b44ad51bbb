// SalMediaDescription: a call's media as the SAL and the call core see it (what we offer or accept, what the
// peer sent, what was negotiated). Reference counted; created with one reference.
//
// Who builds what: sal_media_description.cpp (SAL) holds new/ref/unref. The helpers (equals, empty,
// find_stream, set_dir, has_dir), the SDP writer and reader and the two offer/answer functions below are the
// SDP module's (sdp_*.cpp / offer_answer*.cpp of the call core). The SAL's driver that runs offer/answer on
// an op (sal_process_offer_answer) is in sal_offer_answer.cpp.
#pragma once

#include "telephony_internal.h" // telephony only: elsewhere include telephony/sdk/phone_sdk.h

#include <osipparser2/sdp_message.h>
#include <ortp/payloadtype.h>

#include "ms_list.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SAL_MEDIA_DESCRIPTION_MAX_STREAMS 4
#define SAL_CRYPTO_ALGO_MAX 4
// Payload flags set by the negotiation (the same bits as ortp's PAYLOAD_TYPE_FLAG_CAN_RECV / _CAN_SEND).
#define SAL_PAYLOAD_CAN_RECV 0x20
#define SAL_PAYLOAD_CAN_SEND 0x40

typedef enum SalMediaProto : int
{
    SAL_PROTO_UNKNOWN = 0,
    SAL_PROTO_RTP_AVP = 1,
    SAL_PROTO_RTP_SAVP = 2
} SalMediaProto;

typedef enum SalStreamType : int
{
    SAL_AUDIO = 0,
    SAL_VIDEO = 1,
    SAL_OTHER = 2
} SalStreamType;

typedef enum SalStreamDir : int
{
    SAL_STREAM_SENDRECV = 0,
    SAL_STREAM_SENDONLY = 1,
    SAL_STREAM_RECVONLY = 2,
    SAL_STREAM_INACTIVE = 3
} SalStreamDir;

typedef enum SalSrtpAlgo : int
{
    SAL_SRTP_NONE = 0,
    SAL_SRTP_AES_CM_128_HMAC_SHA1_80 = 1,
    SAL_SRTP_AES_CM_128_HMAC_SHA1_32 = 2,
    SAL_SRTP_AES_128_NO_AUTH = 3,
    SAL_SRTP_NO_CIPHER_SHA1_80 = 4
} SalSrtpAlgo;

typedef struct SalIceCandidate
{
    char addr[64];
    int port;
} SalIceCandidate;

typedef struct SalSrtpCryptoAlgo
{
    int tag;
    SalSrtpAlgo algo;
    char master_key[41];
} SalSrtpCryptoAlgo;

typedef struct SalStreamDescription
{
    SalMediaProto proto;
    SalStreamType type;
    char typeother[32];
    char addr[64];    // "" = use the session address
    int port;         // 0 = stream declined
    MsList *payloads; // PayloadType*, owned, in order of preference
    int bandwidth;    // kbit/s, 0 = none
    int ptime;        // ms, 0 = none
    SalIceCandidate candidates[2];
    SalStreamDir dir;
    SalSrtpCryptoAlgo crypto[SAL_CRYPTO_ALGO_MAX]; // ends at the first algo 0
    int crypto_local_tag;
} SalStreamDescription;

typedef struct SalMediaDescription
{
    int refcount;
    char addr[64];
    char username[64];
    int nstreams;
    int bandwidth; // kbit/s ("AS"), 0 = none
    unsigned int session_ver;
    unsigned int session_id;
    SalStreamDescription streams[SAL_MEDIA_DESCRIPTION_MAX_STREAMS];
} SalMediaDescription;

// Zeroed description with one reference.
SalMediaDescription *sal_media_description_new(void);
SalMediaDescription *sal_media_description_ref(SalMediaDescription *md);
// At 0 references the payload lists of all four streams and the description are freed. Null is ignored.
void sal_media_description_unref(SalMediaDescription *md);

// The SDP module's helpers.
bool sal_media_description_equals(const SalMediaDescription *a, const SalMediaDescription *b);
bool sal_media_description_empty(const SalMediaDescription *md);
SalStreamDescription *sal_media_description_find_stream(SalMediaDescription *md, SalMediaProto proto,
                                                        SalStreamType type);
void sal_media_description_set_dir(SalMediaDescription *md, SalStreamDir dir);
bool sal_media_description_has_dir(const SalMediaDescription *md, SalStreamDir dir);

// A new SDP message for a description (free with sdp_message_free); null on failure.
sdp_message_t *media_description_to_sdp(const SalMediaDescription *md);
// Fills md (zeroed by the caller, or a fresh description) from an SDP message; 0.
int sdp_to_media_description(sdp_message_t *sdp, SalMediaDescription *md);
// Our answer to the peer's offer, written into result (a fresh description).
int offer_answer_initiate_incoming(const SalMediaDescription *local_capabilities,
                                   const SalMediaDescription *remote_offer, SalMediaDescription *result,
                                   bool one_matching_codec);
// The result of our offer and the peer's answer, written into result (a fresh description).
int offer_answer_initiate_outgoing(const SalMediaDescription *local_offer,
                                   const SalMediaDescription *remote_answer, SalMediaDescription *result);

#ifdef __cplusplus
}
#endif
