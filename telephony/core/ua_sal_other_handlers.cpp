// The core's handlers of the SAL's other events: credentials, registration, transfer, messages,
// notifications and subscriptions; and the core's SAL callback table.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ua_core_internal.h"
#include "ua_friend.h"
#include "ua_log.h"
#include "ua_magic.h"
#include "ua_sal_handlers.h"
#include "ua_status_texts.h"

static UaProxyConfig *proxy_of(SalOp *op)
{
    UaProxyConfig *cfg = (UaProxyConfig *)sal_op_get_user_pointer(op);
    return (cfg && cfg->magic == UA_PROXY_CONFIG_MAGIC) ? cfg : NULL;
}

static void on_auth_requested(SalOp *op, const char *realm, const char *username)
{
    UaCore *core = core_of(op);
    UaAuthInfo *ai = (UaAuthInfo *)ua_core_find_auth_info(core, realm, username);
    UaCall *call = call_of(op);
    if (call && call->ping_op == op) {
        ua_message("auth_requested(): ignored for ping request.");
        return;
    }
    // Credentials that have not worked yet are tried three times, and again after a pause of more than
    // 30 s. The tries are those of this operation: the same user's fresh credentials of a new account are
    // also handed to the operations of replaced accounts (the last unregistration, which runs on after the
    // SDK reported it done, and any operation still waiting for credentials); on a line that loses
    // datagrams their challenges cross, and counted together they read as wrong credentials.
    int64_t now = ua_core_now();
    if (ai && !ai->works && op->auth_uses >= 3 && now - op->auth_last_use > 30)
        op->auth_uses = 0;
    if (!ai || (!ai->works && op->auth_uses >= 3)) {
        // Without credentials for this challenge the operation would wait for ever: it fails now, so that
        // the registration or the call reports its failure.
        sal_op_cancel_authentication(op);
        if (core->vtable.auth_info_requested)
            core->vtable.auth_info_requested(core, realm, username);
        return;
    }
    ua_message("auth_requested(): authenticating realm=%s, username=%s", realm ? realm : "",
               username ? username : "");
    SalAuthInfo *sai = ua_auth_info_to_sal(ai);
    sal_op_authenticate(op, sai);
    sal_auth_info_delete(sai);
    ua_auth_info_count_use(ai, op, now);
}

static void on_auth_success(SalOp *op, const char *realm, const char *username)
{
    op->auth_uses = 0; // accepted: the operation's next challenge (a refresh's) starts its tries again
    UaAuthInfo *ai = (UaAuthInfo *)ua_core_find_auth_info(core_of(op), realm, username);
    if (!ai)
        return;
    ua_message("%s/%s authentication works.", realm ? realm : "", username ? username : "");
    ai->works = 1;
}

static void on_register_success(SalOp *op, bool registered)
{
    UaCore *core = core_of(op);
    UaProxyConfig *cfg = proxy_of(op);
    if (!cfg)
        return;
    cfg->unregistering = 0;
    if (cfg->deletion_date != 0) {
        ua_message("Registration success for removed proxy config, ignored");
        return;
    }
    cfg->error = UA_PROXY_ERROR_NONE;
    ua_proxy_config_set_state(cfg, registered ? UaRegistrationOk : UaRegistrationCleared,
                              registered ? "Registration sucessful" : "Unregistration done");
    char text[512];
    snprintf(text, sizeof(text), registered ? UA_STATUS_REGISTRATION_OK : UA_STATUS_UNREGISTRATION_OK,
             cfg->reg_proxy ? cfg->reg_proxy : "");
    ua_core_display_status(core, text, 200);
}

static void on_register_failure(SalOp *op, SalError error, SalReason reason, const char *details, int code)
{
    UaCore *core = core_of(op);
    UaProxyConfig *cfg = proxy_of(op);
    if (!cfg) {
        ua_warning("Registration failed for unknown proxy config.");
        return;
    }
    cfg->unregistering = 0;
    if (cfg->deletion_date != 0) {
        ua_message("Registration failed for removed proxy config, ignored");
        return;
    }
    if (error == SalErrorFailure && reason == SalReasonForbidden) {
        cfg->error = UA_PROXY_ERROR_BAD_CREDENTIALS;
    } else if (error == SalErrorNoResponse) {
        cfg->error = UA_PROXY_ERROR_NO_RESPONSE;
    }
    ua_proxy_config_report_failure(cfg, details ? details : UA_STATUS_NO_RESPONSE_TIMEOUT, code);
    if (error == SalErrorFailure && reason == SalReasonForbidden && core->vtable.auth_info_requested) {
        const char *realm = NULL, *username = NULL;
        if (sal_op_get_auth_requested(op, &realm, &username) == 0)
            core->vtable.auth_info_requested(core, realm, username);
    }
}

static void on_vfu_request(SalOp *op)
{
    (void)op;
}

static void on_dtmf_received(SalOp *op, char dtmf)
{
    UaCore *core = core_of(op);
    UaCall *call = call_of(op);
    if (call && core->vtable.dtmf_received)
        core->vtable.dtmf_received(core, call, dtmf);
}

static void on_refer_received(Sal *sal, SalOp *op, const char *refer_to)
{
    UaCore *core = (UaCore *)sal_get_user_pointer(sal);
    UaCall *call = op ? call_of(op) : NULL;
    if (!call) {
        if (core->vtable.refer_received)
            core->vtable.refer_received(core, refer_to);
        return;
    }
    // The transfer needs a second call beside this one; under the call limit it could never be placed,
    // and pausing this call for it would leave the user on hold.
    if (ms_list_size(core->calls) >= core->max_calls) {
        ua_warning("Transfer to %s refused: no room for another call.", refer_to ? refer_to : "");
        return;
    }
    ua_set_text(&call->refer_to, refer_to);
    call->refer_pending = 1;
    ua_call_set_state(call, UaCallRefered, "Refered");
    char text[512];
    snprintf(text, sizeof(text), UA_STATUS_TRANSFERRED_TO, refer_to ? refer_to : "");
    ua_core_display_status(core, text, 0);
    if (call->state == UaCallPaused) {
        ua_core_start_refered_call(core, call);
    } else {
        ua_message("Automatically pausing current call to accept transfer.");
        ua_core_pause_call(core, call);
        call->paused_for_transfer = 1;
    }
}

static void on_text_received(Sal *sal, const char *from, const char *msg)
{
    ua_core_message_received((UaCore *)sal_get_user_pointer(sal), from, msg);
}

static void on_notify_received(SalOp *op, const char *from, const char *event)
{
    UaCore *core = core_of(op);
    ua_message("get a %s notify from %s", event ? event : "", from ? from : "");
    if (core->vtable.notify_recv)
        core->vtable.notify_recv(core, call_of(op), from, event);
}

static void on_notify_presence(SalOp *op, SalSubscribeState state, SalPresenceStatus status, const char *msg)
{
    (void)msg;
    ua_notify_recv(core_of(op), op, state, status);
}

static void on_notify_refer(SalOp *op, SalReferStatus state)
{
    UaCall *call = call_of(op);
    if (!call) {
        ua_warning("Receiving notify_refer for unknown call.");
        return;
    }
    int tstate = state == SalReferTrying    ? UaCallOutgoingProgress
                 : state == SalReferSuccess ? UaCallConnected
                                            : UaCallError;
    ua_call_set_transfer_state(call, tstate);
    if (tstate == UaCallConnected)
        ua_core_terminate_call(core_of(op), call);
}

static void on_subscribe_received(SalOp *op, const char *from)
{
    ua_subscription_new(core_of(op), op, from);
}

static void on_subscribe_closed(SalOp *op, const char *from)
{
    (void)from;
    ua_subscription_closed(core_of(op), op);
}

const SalCallbacks ua_sal_callbacks = {
    ua_on_call_received,   ua_on_call_ringing,  ua_on_call_accepted, ua_on_call_ack,    ua_on_call_updating,
    ua_on_call_terminated, ua_on_call_failure,  ua_on_call_released, on_auth_requested, on_auth_success,
    on_register_success,   on_register_failure, on_vfu_request,      on_dtmf_received,  on_refer_received,
    on_text_received,      on_notify_received,  on_notify_presence,  on_notify_refer,   on_subscribe_received,
    on_subscribe_closed,   ua_on_ping_reply,
};
