// The SDK's wrappers over the voice interface: one call each.
#include "phone_internal.h"
#include "voice.h"

// The engine's state passes through unchanged: phone_start initialises the engine only on 0, while
// phone_stop shuts it down on any other value, negative ones included.
int voe_is_running(void)
{
    return voice_get_state();
}
int voe_init(void)
{
    return voice_init();
}
int voe_shutdown(void)
{
    return voice_destroy();
}
// phone_start calls this before voe_init and treats a nonzero result as failure.
int voe_register_notice_callback(void (*listener)(int kind, int state, const char *text))
{
    return voice_callback_register(listener);
}
int voe_get_version(char *buffer)
{
    return voice_get_version(buffer);
}
int voe_send_dtmf(char digit)
{
    return voice_send_DTMF(digit);
}
int voe_record_start(const char *path)
{
    return voice_record_start(path);
}
int voe_record_stop(void)
{
    return voice_record_stop();
}
int voe_codec_supported(const char *name)
{
    return voice_codec_supported(name, 0);
}
