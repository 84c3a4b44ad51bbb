// This build has no TLS: the abstraction layer's two setters report failure and change nothing.
#include "sipstack_transport.h"

int tls_set_client_context(void *)
{
    return -1;
}
int tls_set_verify_certificate(int)
{
    return -1;
}
