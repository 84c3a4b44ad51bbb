// Credentials and the Authorization headers built from them.
#include "sip_auth.h"

#include <mutex>
#include <string.h>
#include <strings.h>

#include "sip_digest.h"
#include "sip_osip_util.h"
#include "sipstack_hooks.h"
#include "sipstack_text.h"

namespace {

// The asked realm matches the entry's: no realm asked, equal without case, or equal once the asked
// realm loses its enclosing double quotes.
bool realm_matches(const char *asked, const char *entry)
{
    if (!asked)
        return true;
    if (strcasecmp(asked, entry) == 0)
        return true;
    size_t n = strlen(asked);
    // A quoted "Home" is 6 characters long, so an entry home of length 4 equals 6 - 2 and is
    // compared from the second character on.
    if (n >= 2 && asked[0] == '"' && asked[n - 1] == '"')
        return strlen(entry) == n - 2 && strncasecmp(asked + 1, entry, n - 2) == 0;
    return false;
}

// The text is allocated by libosip2 and the caller must free it.
char *request_uri_text(osip_message_t *request)
{
    char *text = nullptr;
    if (!request->req_uri || osip_uri_to_str(request->req_uri, &text) != 0)
        return nullptr;
    return text;
}

const char *from_user(osip_message_t *request)
{
    if (!request || !request->from || !request->from->url)
        return nullptr;
    const char *user = request->from->url->username;
    // An empty user name counts as none, so callers need just the null test.
    return sip_text_empty(user) ? nullptr : user;
}

// Builds one header for a challenge and adds it to the Authorization (www) or Proxy-Authorization list.
int add_answer(osip_message_t *request, osip_www_authenticate_t *challenge, const char *uri,
               const SipAuthInfo *cred, const char *cnonce, int nc, bool to_authorizations)
{
    osip_authorization_t *auth = nullptr;
    // An empty stored password is passed as null, leaving ha1 as the secret to compute from.
    int rc = build_authorization(challenge, uri, cred->userid, cred->passwd[0] ? cred->passwd : nullptr,
                                 cred->ha1, &auth, request->sip_method, cnonce, nc);
    if (rc != 0)
        return rc;
    osip_list_add(to_authorizations ? &request->authorizations : &request->proxy_authorizations, auth, -1);
    // libosip2 keeps the serialized text of a message; marking it changed makes the new header
    // part of what is sent.
    osip_message_force_update(request);
    return 0;
}

} // namespace

// A user name, a user id and either a password or an ha1 are required. When both secrets are given
// the password is stored and ha1 is dropped. Without a realm the entry serves as a fallback for
// any realm.
int sipstack_add_authentication_info(const char *username, const char *userid, const char *passwd,
                                     const char *ha1, const char *realm)
{
    if (sip_text_empty(username) || sip_text_empty(userid) || (sip_text_empty(passwd) && sip_text_empty(ha1)))
        return SIPSTACK_BADARG;
    auto *info = static_cast<SipAuthInfo *>(osip_malloc(sizeof(SipAuthInfo)));
    if (!info)
        return SIPSTACK_NOMEM;
    // Zeroing leaves skipped fields as empty strings, which the lookups read as "not set".
    memset(info, 0, sizeof *info);
    sip_copy_text(info->username, username);
    sip_copy_text(info->userid, userid);
    if (!sip_text_empty(passwd))
        sip_copy_text(info->passwd, passwd);
    else
        sip_copy_text(info->ha1, ha1);
    if (!sip_text_empty(realm))
        sip_copy_text(info->realm, realm);
    SipStackLockGuard guard;
    // Inserted at the head, so searches meet the newest entry first.
    info->next = g_sipstack.auth_infos;
    if (info->next)
        info->next->prev = info;
    g_sipstack.auth_infos = info;
    return SIPSTACK_OK;
}

// Entries are freed here, so a pointer obtained from sipstack_find_authentication_info must not be
// kept across this call.
int sipstack_clear_authentication_info(void)
{
    SipStackLockGuard guard;
    SipAuthInfo *info = g_sipstack.auth_infos;
    g_sipstack.auth_infos = nullptr;
    while (info) {
        SipAuthInfo *next = info->next;
        osip_free(info);
        info = next;
    }
    return SIPSTACK_OK;
}

// Tries, in order: this user with a matching realm, any user with a matching realm, then an entry
// without realm, preferring this user's. With entries alice/home and bob without realm, asking for
// bob and home gives alice's entry, because the realm match outranks bob's fallback. User names
// compare with case, realms without.
SipAuthInfo *sipstack_find_authentication_info(const char *username, const char *realm)
{
    SipStackLockGuard guard;
    SipAuthInfo *fallback = nullptr;
    for (SipAuthInfo *i = g_sipstack.auth_infos; i; i = i->next) {
        if (!username || strcmp(i->username, username) != 0)
            continue;
        if (i->realm[0] == '\0')
            fallback = i;
        else if (realm_matches(realm, i->realm))
            return i;
    }
    for (SipAuthInfo *i = g_sipstack.auth_infos; i; i = i->next) {
        if (i->realm[0] == '\0') {
            // A fallback found for the user in the first pass is not replaced by another user's
            // entry.
            if (!fallback)
                fallback = i;
        } else if (realm_matches(realm, i->realm)) {
            return i;
        }
    }
    return fallback;
}

int sipstack_add_authentication_information(osip_message_t *request, osip_message_t *last_answer)
{
    const char *user = from_user(request);
    if (!user || !request->sip_method)
        return SIPSTACK_BADARG;
    char *uri = request_uri_text(request);
    if (!uri)
        return SIPSTACK_MISSING;
    // From here uri must be freed, so failures inside the loops set rc and fall through to the end
    // instead of returning.
    int rc = SIPSTACK_OK;
    if (last_answer) {
        if (osip_list_size(&last_answer->www_authenticates) <= 0 &&
            osip_list_size(&last_answer->proxy_authenticates) <= 0) {
            osip_free(uri);
            return SIPSTACK_MISSING;
        }
        const char *m = request->sip_method;
        // Challenges are remembered for these three methods and for requests with a To tag, which
        // are inside a dialog; later requests with the same Call-ID can then be authorized without
        // a new challenge.
        bool store = strcasecmp(m, "REGISTER") == 0 || strcasecmp(m, "INVITE") == 0 ||
                     strcasecmp(m, "SUBSCRIBE") == 0 || sip_to_tag(request) != nullptr;
        const char *call_id = sip_call_id_number(request);
        // The first pass answers the WWW-Authenticate challenges, the second the
        // Proxy-Authenticate ones; an error in either ends both.
        for (int proxy = 0; proxy < 2 && rc == 0; proxy++) {
            osip_list_t *list = proxy ? &last_answer->proxy_authenticates : &last_answer->www_authenticates;
            for (int pos = 0; !osip_list_eol(list, pos) && rc == 0; pos++) {
                auto *ch = static_cast<osip_www_authenticate_t *>(osip_list_get(list, pos));
                SipAuthInfo *cred =
                    sipstack_find_authentication_info(user, osip_www_authenticate_get_realm(ch));
                // One challenge without a credential fails the call, although headers for earlier
                // challenges may already be in the request.
                if (!cred) {
                    rc = SIPSTACK_NOTFOUND;
                    break;
                }
                // The nonce count is 1 because this is the first use of the server's new nonce.
                rc = add_answer(request, ch, uri, cred, sipstack_client_nonce(), 1, !proxy);
                if (rc == 0 && store && call_id)
                    nonce_table_add(call_id, ch, proxy ? 407 : 401);
            }
        }
    } else {
        // Without an answer, the stored challenges of this Call-ID are used. Finding none is not
        // an error: the request goes out without credentials and the result is still SIPSTACK_OK.
        const char *call_id = sip_call_id_number(request);
        bool is_register = strcasecmp(request->sip_method, "REGISTER") == 0;
        for (NonceEntry &e : g_sipstack.nonce_table) {
            if (!call_id || e.call_id[0] == '\0' || !e.challenge || strcasecmp(e.call_id, call_id) != 0)
                continue;
            SipAuthInfo *cred =
                sipstack_find_authentication_info(user, osip_www_authenticate_get_realm(e.challenge));
            // No credential any more: the server challenges again and the caller supplies one.
            if (!cred)
                continue;
            // Raised before use, so each request reusing the nonce carries a higher count; a
            // server may reject a repeated one as a replay.
            e.nonce_count++;
            add_answer(request, e.challenge, uri, cred, e.cnonce, e.nonce_count, is_register);
        }
    }
    osip_free(uri);
    return rc;
}
