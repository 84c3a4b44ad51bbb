// Wake-up pipes: loopback TCP socket pairs through which other threads wake the SIP thread's wait and
// the readers of the event queue. A writer sends one byte; the reader drains what came.
#pragma once

#include "telephony_internal.h" // telephony only: elsewhere include telephony/sdk/phone_sdk.h

#include <stddef.h>

struct WakeupPipe
{
    int read_socket;
    int write_socket; // non-blocking
};

enum
{
    WAKEUP_PIPE_BASE_PORT = 10500,
    WAKEUP_PIPE_ATTEMPTS = 50
};

WakeupPipe *pipe_create(void);
int pipe_close(WakeupPipe *p);                               // 0, -2 for none
long pipe_read(WakeupPipe *p, void *buf, size_t size);       // bytes read, -2 for none
long pipe_write(WakeupPipe *p, const void *buf, size_t len); // bytes sent, -2 for none
int pipe_read_descriptor(WakeupPipe *p);                     // read socket, -2 for none
// The port the next pipe tries first is the counter's next value (tests set it).
void pipe_set_port_counter(int value);
int pipe_port_counter(void);
