/*
 * Keeps settings as a list of named sections, each with a list of key and value texts, and reads
 * and writes them as "[section]" and "key=value" lines. config_new loads a file, the getters
 * search the lists, and the setters change them and raise a counter. config_sync writes everything
 * back and resets that counter. The store owns copies of all its texts and takes no lock, so
 * callers must not use it from several threads at once.
 */
#include "config_store.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "ua_log.h"

namespace {

// fgets takes at most 16383 characters at a time; a line must fit in that to be read as one.
const int kLineBufferSize = 16384;

// Both texts are copied, so the caller keeps its own; item_destroy frees the copies.
ConfigItem *item_new(const char *key, const char *value)
{
    ConfigItem *item = static_cast<ConfigItem *>(calloc(1, sizeof(ConfigItem)));
    item->key = strdup(key);
    item->value = strdup(value);
    return item;
}

void item_destroy(void *data)
{
    ConfigItem *item = static_cast<ConfigItem *>(data);
    free(item->key);
    free(item->value);
    free(item);
}

void item_set_value(ConfigItem *item, const char *value)
{
    // Copied before the old text is freed, so value may be the item's own text as
    // config_get_string returned it.
    char *copy = strdup(value);
    free(item->value);
    item->value = copy;
}

ConfigSection *section_new(const char *name)
{
    ConfigSection *section = static_cast<ConfigSection *>(calloc(1, sizeof(ConfigSection)));
    section->name = strdup(name);
    return section;
}

void section_destroy(void *data)
{
    ConfigSection *section = static_cast<ConfigSection *>(data);
    // Frees the items themselves; ms_list_free then frees only the list nodes.
    ms_list_for_each(section->items, item_destroy);
    ms_list_free(section->items);
    free(section->name);
    free(section);
}

// Names are compared exactly, case included. Sections are added only after this finds none, so
// names stay unique.
ConfigSection *find_section(const ConfigStore *store, const char *name)
{
    for (const MsList *it = store->sections; it != nullptr; it = it->next) {
        ConfigSection *section = static_cast<ConfigSection *>(it->data);
        if (strcmp(section->name, name) == 0)
            return section;
    }
    return nullptr;
}

// Gives the list node, not the item, because config_set_string needs the node to unlink it.
MsList *find_item_node(const ConfigSection *section, const char *key)
{
    for (MsList *it = section->items; it != nullptr; it = it->next) {
        if (strcmp(static_cast<ConfigItem *>(it->data)->key, key) == 0)
            return it;
    }
    return nullptr;
}

ConfigItem *find_item(const ConfigSection *section, const char *key)
{
    MsList *node = find_item_node(section, key);
    return node != nullptr ? static_cast<ConfigItem *>(node->data) : nullptr;
}

bool is_word_break(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The first word of text[0, len): leading white space skipped, ended by white space (as "%s" reads it).
std::string first_word(const char *text, size_t len)
{
    // Looks at no more than len characters: "  my key " gives "my", and white space alone gives an
    // empty string.
    size_t begin = 0;
    while (begin < len && is_word_break(text[begin]))
        ++begin;
    size_t end = begin;
    while (end < len && !is_word_break(text[end]))
        ++end;
    return std::string(text + begin, end - begin);
}

// Handles a section line; gives false when the line is not one.
bool parse_section_line(ConfigStore *store, const char *line, ConfigSection **current)
{
    const char *open = strchr(line, '[');
    if (open == nullptr)
        return false;
    // Only spaces may stand before the bracket, so "key=[x]" is left to parse_item_line.
    for (const char *p = line; p < open; ++p) {
        if (*p != ' ')
            return false;
    }
    const char *close = strchr(open + 1, ']');
    // The current section does not change, so the items that follow still go to the one before.
    if (close == nullptr)
        return true; // a '[' without ']': the line is ignored
    // "[ net ]" names the section "net", and "[a b]" names it "a".
    std::string name = first_word(open + 1, static_cast<size_t>(close - open - 1));
    if (name.empty()) {
        ua_error("parse error!");
        return true;
    }
    // A repeated header continues the section already there, so its items are merged.
    ConfigSection *section = find_section(store, name.c_str());
    if (section == nullptr) {
        section = section_new(name.c_str());
        store->sections = ms_list_append(store->sections, section);
    }
    *current = section;
    return true;
}

void parse_item_line(const char *line, ConfigSection *current)
{
    // The first "=" divides the line, so "url=a=b" gives the key "url" and the value "a=b". A line
    // without one is skipped.
    const char *equal = strchr(line, '=');
    if (equal == nullptr)
        return;
    std::string key = first_word(line, static_cast<size_t>(equal - line));
    if (key.empty())
        return;
    const char *value = equal + 1;
    // The value ends at the carriage return, else at the line feed, else at the end of the text,
    // as on a last line without a break.
    const char *end = strchr(value, '\r');
    if (end == nullptr)
        end = strchr(value, '\n');
    if (end == nullptr)
        end = value + strlen(value);
    // Only spaces at the end are cut: "port= 5060 " gives " 5060" with its leading space.
    while (end > value && end[-1] == ' ')
        --end;
    // An empty value adds no item and leaves an earlier value of the key in place.
    if (end == value)
        return;
    std::string text(value, end);
    if (current == nullptr) {
        ua_error("found key,item but no sections");
        return;
    }
    // When a key comes twice in a section, the later value wins but the item keeps its first
    // place.
    ConfigItem *item = find_item(current, key.c_str());
    if (item != nullptr)
        item_set_value(item, text.c_str());
    else
        current->items = ms_list_append(current->items, item_new(key.c_str(), text.c_str()));
}

void config_parse(ConfigStore *store, FILE *file)
{
    // Stays null until the first section header; items before it are logged and dropped.
    ConfigSection *current = nullptr;
    char *line = static_cast<char *>(malloc(kLineBufferSize));
    while (fgets(line, kLineBufferSize, file) != nullptr) {
        if (!parse_section_line(store, line, &current))
            parse_item_line(line, current);
    }
    free(line);
}

} // namespace

extern "C" {

ConfigStore *config_new(const char *path)
{
    ConfigStore *store = static_cast<ConfigStore *>(calloc(1, sizeof(ConfigStore)));
    if (path == nullptr)
        return store;
    // Kept even when the file cannot be opened, so that config_sync can create it later. A store
    // made without a path lives in memory only.
    store->filename = strdup(path);
    store->file = fopen(path, "r");
    if (store->file != nullptr) {
        config_parse(store, store->file);
        fclose(store->file);
        store->file = nullptr;
        store->modifications = 0;
    }
    return store;
}

int config_read_file(ConfigStore *store, const char *path)
{
    FILE *file = fopen(path, "r");
    if (file == nullptr) {
        ua_warning("Fail to open file %s", path);
        return -1;
    }
    // Merges into what the store holds, replacing values of the same keys. Neither the store's own
    // file name nor its change counter is touched.
    config_parse(store, file);
    fclose(file);
    return 0;
}

void config_destroy(ConfigStore *store)
{
    if (store == nullptr)
        return;
    free(store->filename);
    ms_list_for_each(store->sections, section_destroy);
    ms_list_free(store->sections);
    free(store);
}

// The returned text belongs to the store and lasts until that item is changed or removed, or the
// store is destroyed; default_value is handed back as it came.
const char *config_get_string(const ConfigStore *store, const char *section, const char *key,
                              const char *default_value)
{
    ConfigSection *sec = find_section(store, section);
    if (sec == nullptr)
        return default_value;
    ConfigItem *item = find_item(sec, key);
    return item != nullptr ? item->value : default_value;
}

int config_get_int(const ConfigStore *store, const char *section, const char *key, int default_value)
{
    const char *text = config_get_string(store, section, key, nullptr);
    // The default stands in only for a missing key; a text without a number, such as "abc", gives
    // 0.
    return text != nullptr ? atoi(text) : default_value;
}

float config_get_float(const ConfigStore *store, const char *section, const char *key, float default_value)
{
    const char *text = config_get_string(store, section, key, nullptr);
    float result = default_value;
    // Unlike config_get_int, this also falls back to the default when the text is not a number.
    if (text != nullptr && sscanf(text, "%f", &result) != 1)
        result = default_value;
    return result;
}

// A null value removes the key, and nothing is created for it when the key or section is missing.
// A section that loses its last item stays and is still written as a bare header.
void config_set_string(ConfigStore *store, const char *section, const char *key, const char *value)
{
    ConfigSection *sec = find_section(store, section);
    if (sec != nullptr) {
        MsList *node = find_item_node(sec, key);
        if (node != nullptr) {
            if (value != nullptr) {
                item_set_value(static_cast<ConfigItem *>(node->data), value);
            } else {
                item_destroy(node->data);
                sec->items = ms_list_remove_link(sec->items, node);
            }
        } else if (value != nullptr) {
            sec->items = ms_list_append(sec->items, item_new(key, value));
        }
    } else if (value != nullptr) {
        sec = section_new(section);
        sec->items = ms_list_append(sec->items, item_new(key, value));
        store->sections = ms_list_append(store->sections, sec);
    }
    // Counts every call, even one that sets the same value again, so config_needs_commit may be
    // true with nothing different to save.
    store->modifications++;
}

void config_set_int(ConfigStore *store, const char *section, const char *key, int value)
{
    char text[30];
    snprintf(text, sizeof text, "%i", value);
    config_set_string(store, section, key, text);
}

void config_clean_section(ConfigStore *store, const char *section)
{
    ConfigSection *sec = find_section(store, section);
    if (sec != nullptr) {
        // Taken off the list before it is freed, so the list never points to a destroyed section.
        store->sections = ms_list_remove(store->sections, sec);
        section_destroy(sec);
    }
    store->modifications++;
}

int config_has_section(const ConfigStore *store, const char *section)
{
    return find_section(store, section) != nullptr;
}

int config_needs_commit(const ConfigStore *store)
{
    return store->modifications > 0;
}

int config_sync(ConfigStore *store)
{
    // A store without a file name reports failure, while one already marked read-only returns 0
    // without writing.
    if (store->filename == nullptr)
        return -1;
    if (store->readonly)
        return 0;
    FILE *file = fopen(store->filename, "w");
    if (file == nullptr) {
        ua_warning("Could not write %s ! Maybe it is read-only. Configuration will not be saved.",
                   store->filename);
        // Later calls stop at the test above, so the file is not tried and the warning not logged
        // again for this store.
        store->readonly = 1;
        return -1;
    }
    for (const MsList *s = store->sections; s != nullptr; s = s->next) {
        const ConfigSection *sec = static_cast<const ConfigSection *>(s->data);
        fprintf(file, "[%s]\n", sec->name);
        for (const MsList *i = sec->items; i != nullptr; i = i->next) {
            const ConfigItem *item = static_cast<const ConfigItem *>(i->data);
            fprintf(file, "%s=%s\n", item->key, item->value);
        }
        fprintf(file, "\n");
    }
    // Read before fclose, after which the stream may not be used. fclose is checked too, because
    // it writes out what is still buffered and can fail there.
    const bool failed = ferror(file) != 0;
    if (fclose(file) != 0 || failed) {
        // the changes stay counted, so a later save tries again
        ua_warning("Could not write %s ! Configuration was not saved completely.", store->filename);
        return -1;
    }
    // Reset only once the whole file is written, so config_needs_commit turns false on success
    // alone.
    store->modifications = 0;
    return 0;
}

} // extern "C"
