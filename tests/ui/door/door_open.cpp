// Built by the door test only: the bridge's header compiles in a file set up as one of pl_ui.
#include "ui/phone_bridge.h"

int pl_ui_door_open()
{
    return PHONE_NONE;
}
