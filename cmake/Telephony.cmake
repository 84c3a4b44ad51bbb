# The telephony engine has one door: the desktop links pl_sdk and includes telephony/sdk/phone_sdk.h
# alone. Every other telephony header includes "telephony_internal.h", which only the targets that link
# pl_telephony_access can find, so that an include of an inside header from elsewhere fails to compile.
# The telephony libraries link it PUBLIC among themselves; pl_sdk links them PRIVATE, and the tests that
# need an inside link the pl_*_internals targets.
add_library(pl_telephony_access INTERFACE)
target_include_directories(pl_telephony_access INTERFACE ${PROJECT_SOURCE_DIR}/telephony/access)
