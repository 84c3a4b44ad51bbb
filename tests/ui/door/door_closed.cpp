// Built by the door test only, which expects it to fail: the phone SDK's folder is on no include path of
// pl_ui, so its header's short name is not found.
#include "phone_sdk.h"

int pl_ui_door_closed()
{
    return 0;
}
