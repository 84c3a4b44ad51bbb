/*
 * Runs nm on the probe executable and compares the symbols whose names start with ms_ with a fixed
 * set. Both sides are sets, so the order nm prints does not matter, while a missing name or an
 * additional one fails the test.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>

// The export table of an executable built with pl_export_core_utilities lists exactly these ms_ functions.
TEST(MsExports, ExecutableExportsExactlyTheUtilityFunctions)
{
    const std::set<std::string> expected = {
        "ms_list_append",
        "ms_list_prepend",
        "ms_list_insert",
        "ms_list_insert_sorted",
        "ms_list_concat",
        "ms_list_remove",
        "ms_list_remove_link",
        "ms_list_free",
        "ms_list_free_data",
        "ms_list_size",
        "ms_list_for_each",
        "ms_list_for_each2",
        "ms_list_find",
        "ms_list_find_custom",
        "ms_list_nth_data",
        "ms_list_position",
        "ms_list_index",
        "ms_list_copy",
        "ms_init",
        "ms_exit",
        "ms_load_plugins",
        "ms_get_cur_time",
        "ms_sleep",
        "ms_usleep",
        "ms_get_cpu_count",
        "ms_set_cpu_count",
        "ms_get_payload_max_size",
        "ms_set_payload_max_size",
    };
    // A name written twice above would collapse into one entry and bring the count below 28.
    ASSERT_EQ(expected.size(), 28u);

    const std::string command = std::string("nm -D --defined-only '") + MS_EXPORT_PROBE + "'";
    FILE *pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::set<std::string> exported;
    char line[512];
    while (fgets(line, sizeof line, pipe) != nullptr) {
        std::istringstream in(line);
        std::string address, type, name;
        // Lines with fewer than three fields are passed over.
        if (!(in >> address >> type >> name))
            continue;
        if (name.rfind("ms_", 0) == 0) {
            // T is nm's letter for a global symbol in the text section.
            EXPECT_EQ(type, "T") << name;
            exported.insert(name);
        }
    }
    // Without this check a failing nm would show up only as an empty set.
    ASSERT_EQ(pclose(pipe), 0);
    EXPECT_EQ(exported, expected);
}
