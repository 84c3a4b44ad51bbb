// Placeholders of the two call operations the stack's recovery work uses. The call interface defines
// the real ones; these weak bodies only keep the stack linkable without it.
#include "sip_api.h"

__attribute__((weak)) int sipstack_call_retry_request(SipCall *, SipDialog *, osip_transaction_t *) {
  return SIPSTACK_FAILED;
}

__attribute__((weak)) int sipstack_call_terminate(int, int) { return SIPSTACK_FAILED; }
