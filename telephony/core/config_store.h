// ConfigStore: the settings of the SIP core as named sections of key and value texts, backed by a text
// file of section lines ("[name]") and item lines ("key=value"). A store without file name holds only what
// the program sets. Names and keys are compared exactly; values are kept as text.
#pragma once

#include "telephony_internal.h" // telephony only: elsewhere include telephony/sdk/phone_sdk.h

#include <stdio.h>

#include "ms_list.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ConfigItem
{
    char *key;
    char *value;
} ConfigItem;

typedef struct ConfigSection
{
    char *name;
    MsList *items; // ConfigItem, in file order
} ConfigSection;

typedef struct ConfigStore
{
    MsList *sections; // ConfigSection, in file order
    char *filename;   // null for a store without file
    FILE *file;       // open only while the file is read
    int modifications;
    int readonly;
} ConfigStore;

// A null path gives an empty store without file; otherwise the file, when it can be read, is parsed.
ConfigStore *config_new(const char *path);
// Parses a further file into the store: 0, or -1 when it cannot be opened.
int config_read_file(ConfigStore *store, const char *path);
void config_destroy(ConfigStore *store);

const char *config_get_string(const ConfigStore *store, const char *section, const char *key,
                              const char *default_value);
int config_get_int(const ConfigStore *store, const char *section, const char *key, int default_value);
float config_get_float(const ConfigStore *store, const char *section, const char *key, float default_value);

// A null value removes the key. Every call counts one modification.
void config_set_string(ConfigStore *store, const char *section, const char *key, const char *value);
void config_set_int(ConfigStore *store, const char *section, const char *key, int value);
// Removes the section with its items; counts one modification.
void config_clean_section(ConfigStore *store, const char *section);
int config_has_section(const ConfigStore *store, const char *section);
int config_needs_commit(const ConfigStore *store);
// Saves: -1 without file name or when the file cannot be written (the store is then read-only for good),
// 0 otherwise (a read-only store writes nothing).
int config_sync(ConfigStore *store);

#ifdef __cplusplus
}
#endif
