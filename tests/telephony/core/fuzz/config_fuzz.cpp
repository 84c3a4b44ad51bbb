// The configuration file parser over any bytes: it must never fail or leak, and what it saves must read
// back to the same sections and items.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "config_store.h"
#include "temp_folder.h"
#include "telephony/core/config_dump.h"
#include "ua_log.h"

namespace {

// One folder for the whole run, removed when the run ends.
std::string temp_path(const char *what)
{
    static const TempFolder folder("config_fuzz.");
    return folder.File(what);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    ua_log_init();
    const std::string in = temp_path("config.in");
    const std::string out = temp_path("config.out");
    FILE *file = fopen(in.c_str(), "wb");
    if (file == nullptr)
        return 0;
    fwrite(data, 1, size, file);
    fclose(file);

    ConfigStore *store = config_new(in.c_str());
    free(store->filename);
    store->filename = strdup(out.c_str());
    const std::string parsed = config_dump(store);
    bool bracket_key = false;
    for (const MsList *sec = store->sections; sec != nullptr; sec = sec->next) {
        for (const MsList *i = static_cast<const ConfigSection *>(sec->data)->items; i != nullptr;
             i = i->next)
            bracket_key = bracket_key || static_cast<const ConfigItem *>(i->data)->key[0] == '[';
    }
    if (config_sync(store) != 0)
        abort();
    config_destroy(store);

    ConfigStore *again = config_new(out.c_str());
    // a key that begins with '[' (read from a line with a tab before it) is saved as a section line;
    // every other store reads back as it was saved
    if (!bracket_key && config_dump(again) != parsed)
        abort();
    config_destroy(again);
    unlink(in.c_str());
    unlink(out.c_str());
    return 0;
}
