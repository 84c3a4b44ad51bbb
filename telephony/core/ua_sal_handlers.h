// The SIP core's handlers of the SAL's events (the SAL callback table of the core).
#pragma once

#include "telephony_internal.h" // telephony only: elsewhere include telephony/sdk/phone_sdk.h

#include "sal.h"
#include "ua_call.h"
#include "ua_core.h"

UaCore *core_of(SalOp *op);
UaCall *call_of(SalOp *op);

void ua_on_call_received(SalOp *op);
void ua_on_call_ringing(SalOp *op);
void ua_on_call_accepted(SalOp *op);
void ua_on_call_ack(SalOp *op);
void ua_on_call_updating(SalOp *op);
void ua_on_call_terminated(SalOp *op, const char *from);
void ua_on_call_failure(SalOp *op, SalError error, SalReason reason, const char *details, int code);
void ua_on_call_released(SalOp *op);
void ua_on_ping_reply(SalOp *op);
