// The content of a configuration store as "[section]key=value;..." for compact comparisons in tests.
#pragma once

#include <string>

#include "config_store.h"

inline std::string config_dump(const ConfigStore *store)
{
    std::string out;
    for (const MsList *s = store->sections; s != nullptr; s = s->next) {
        auto *sec = static_cast<const ConfigSection *>(s->data);
        out += "[" + std::string(sec->name) + "]";
        for (const MsList *i = sec->items; i != nullptr; i = i->next) {
            auto *item = static_cast<const ConfigItem *>(i->data);
            out += std::string(item->key) + "=" + item->value + ";";
        }
    }
    return out;
}
