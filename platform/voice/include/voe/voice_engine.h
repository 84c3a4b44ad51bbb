// The whole voice engine: the engine object and its ten sub-interfaces.
#pragma once

#include "telephony_internal.h" // telephony only: elsewhere include telephony/sdk/phone_sdk.h

#include "voe/common_types.h"
#include "voe/engine_config.h"
#include "voe/trace.h"
#include "voe/voe_audio_processing.h"
#include "voe/voe_base.h"
#include "voe/voe_codec.h"
#include "voe/voe_dtmf.h"
#include "voe/voe_errors.h"
#include "voe/voe_external_media.h"
#include "voe/voe_file.h"
#include "voe/voe_hardware.h"
#include "voe/voe_network.h"
#include "voe/voe_rtp_rtcp.h"
#include "voe/voe_volume_control.h"
