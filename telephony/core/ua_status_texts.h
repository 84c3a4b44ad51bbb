// The display-status texts of the SIP core and their codes. The phone SDK turns them into its events by
// substring tests, so their wording is part of the interface between the two.
#pragma once

#include "telephony_internal.h" // telephony only: elsewhere include telephony/sdk/phone_sdk.h

#define UA_STATUS_READY "Ready"                                    // 200
#define UA_STATUS_REGISTRATION_OK "Registration on %s successful." // 200
#define UA_STATUS_UNREGISTRATION_OK "Unregistration on %s done."   // 200
#define UA_STATUS_UNREGISTER_ALL "Unregistration on done."         // 200
#define UA_STATUS_REGISTRATION_FAILED "Registration on %s failed: %s"
#define UA_STATUS_NO_RESPONSE_TIMEOUT "no response timeout"
#define UA_STATUS_SIP_NOT_STARTED "SIP stack not started"         // the reason of a registration failure, 503
#define UA_STATUS_CONTACTING "Contacting"                         // "%s %s" with the destination, 0
#define UA_STATUS_COULD_NOT_CALL "Could not call"                 // 0
#define UA_STATUS_REMOTE_RINGING "Remote ringing..."              // 183
#define UA_STATUS_EARLY_MEDIA "Early media."                      // 180
#define UA_STATUS_CONNECTED_BY "Connected. By %s."                // 200
#define UA_STATUS_CONNECTED_ON_HOLD "Connected. By %s - on hold." // 200
#define UA_STATUS_CALL_PAUSED_WITH "Call with %s is paused."      // 0
#define UA_STATUS_CALL_RESUMED "Call resumed."                    // 0
#define UA_STATUS_CALL_ANSWERED "call answered."                  // 0
#define UA_STATUS_CALL_TERMINATED "Call terminated."              // 200, the peer ended it
#define UA_STATUS_CALL_ENDED "Call ended"                         // 200, we ended it
#define UA_STATUS_CALL_ABORTED "Call aborted"
#define UA_STATUS_IS_CONTACTING_YOU "is contacting you" // "%s %s%s", 101
#define UA_STATUS_AUTOANSWER_SUFFIX " and asked autoanswer."
#define UA_STATUS_PAUSED_BY_REMOTE "We are paused by other party."
#define UA_STATUS_UPDATED_BY_REMOTE "Call is updated by remote."
#define UA_STATUS_RESUMED_BY_REMOTE "We have been resumed."
#define UA_STATUS_PAUSING "Pausing the current call..."
#define UA_STATUS_RESUMING_WITH "Resuming the call with %s"
#define UA_STATUS_TRANSFERRED_TO "We are transferred to %s"
#define UA_STATUS_LOOKING_FOR_NUMBER "Looking for telephone number destination..."
#define UA_STATUS_COULD_NOT_RESOLVE "Could not resolve this number."
// Failures of a call (with the code of the answer, "No response." with 408).
#define UA_STATUS_NO_RESPONSE "No response."
#define UA_STATUS_PROTOCOL_ERROR "Protocol error."
#define UA_STATUS_CALL_DECLINED "Call declined."
#define UA_STATUS_USER_BUSY "User is busy."
#define UA_STATUS_REDIRECTED "Redirected"
#define UA_STATUS_TEMPORARILY_UNAVAILABLE "User is temporarily unavailable."
#define UA_STATUS_DO_NOT_DISTURB "User does not want to be disturbed."
#define UA_STATUS_INCOMPATIBLE_MEDIA "Incompatible media parameters."
#define UA_STATUS_ACCOUNT_EXPIRED "Account has expired"
#define UA_STATUS_BALANCE_NOT_ENOUGH "Field's balance is not enough"
#define UA_STATUS_SERVER_UNREACHABLE "Server unreachable"
#define UA_STATUS_ACCOUNT_FROZEN "Account has frozen"
#define UA_STATUS_PROXY_AUTH_FALSE "Proxy Auth false!!"
#define UA_STATUS_CALL_FAILED "Call failed."
