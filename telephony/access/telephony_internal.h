// Marks a header of the telephony engine's inside (SIP core, SIP stack, media, voice engine, the SDK's
// own state). Only the telephony targets and the tests of their insides have this folder on their
// include path (target pl_telephony_access): anywhere else an include of such a header fails here, and
// the desktop reaches the engine through telephony/sdk/phone_sdk.h alone.
#pragma once
