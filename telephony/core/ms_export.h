// Marks the utility functions that the client executable exports by name (see pl_export_core_utilities in
// this folder's CMakeLists.txt). Everything else of the utility layer stays hidden.
#pragma once

#include "telephony_internal.h" // telephony only: elsewhere include telephony/sdk/phone_sdk.h

#define MS_EXPORT __attribute__((visibility("default")))
#define MS_HIDDEN __attribute__((visibility("hidden")))
