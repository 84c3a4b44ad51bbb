/*
 * Exercises the ms_list functions with fixed cases first and then with random operations mirrored
 * on a std::list. Calls that can change the first node return the new head, so the tests assign
 * the result back to their list variable. Nodes belong to the list, while the data pointers stay
 * with the caller and mostly point into g_values. Contents are compared through contents(), which
 * checks the back links on the same walk. Misses write log lines, which LogCapture collects.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <list>
#include <random>
#include <vector>

#include "ms_list.h"
#include "telephony/core/log_capture.h"

namespace {

// Values stand for data pointers: the list compares data by identity.
int g_values[64];
// The same index gives the same pointer at each call, so pointers can be compared for identity;
// the index must stay below 64.
void *value(int i)
{
    return &g_values[i];
}

// Negative, zero or positive like strcmp: value(1) against value(3) gives -2. The numbers used
// here are small, so the subtraction cannot overflow.
int compare_values(const void *a, const void *b)
{
    return *static_cast<const int *>(a) - *static_cast<const int *>(b);
}

// Collects the data by following next and expects each prev to name the node visited just before,
// null for the first. A broken link is reported without ending the walk, and an empty list gives
// an empty vector.
std::vector<void *> contents(const MsList *list)
{
    std::vector<void *> out;
    const MsList *prev = nullptr;
    for (const MsList *it = list; it != nullptr; it = it->next) {
        EXPECT_EQ(it->prev, prev) << "broken back link";
        out.push_back(it->data);
        prev = it;
    }
    return out;
}

std::vector<void *> to_vector(const std::list<void *> &l)
{
    return std::vector<void *>(l.begin(), l.end());
}

class MsListTest : public testing::Test
{
  protected:
    // Slot i must hold i, because compare_values reads the numbers behind the pointers.
    void SetUp() override
    {
        for (int i = 0; i < 64; ++i)
            g_values[i] = i;
    }
};

} // namespace

TEST_F(MsListTest, InsertionsReturnTheFirstNode)
{
    MsList *l = ms_list_append(nullptr, value(1));
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->data, value(1));
    l = ms_list_append(l, value(3));
    MsList *front = ms_list_prepend(l, value(0));
    EXPECT_EQ(front->data, value(0));
    // The old head is now the second node; going on from it would lose value(0).
    l = front;
    // before the node holding 3
    l = ms_list_insert(l, l->next->next, value(2));
    // before the first node: the new node comes first
    l = ms_list_insert(l, l, value(9));
    EXPECT_EQ(l->data, value(9));
    // a null node appends
    l = ms_list_insert(l, nullptr, value(4));
    EXPECT_EQ(contents(l), (std::vector<void *>{value(9), value(0), value(1), value(2), value(3), value(4)}));
    ms_list_free(l);

    // An empty list with a null node is the append case as well, giving a list of one.
    MsList *single = ms_list_insert(nullptr, nullptr, value(5));
    EXPECT_EQ(contents(single), std::vector<void *>{value(5)});
    ms_list_free(single);
}

// Insertion stops at the first element that is not smaller than the new one. After 3, 1, 2 the
// list is 1, 2, 3, and the second 2 therefore lands before the first.
TEST_F(MsListTest, InsertSortedPutsEqualValuesInFront)
{
    // two distinct data pointers with the same value
    int other_two = 2;
    MsList *l = nullptr;
    for (int i : {3, 1, 2})
        l = ms_list_insert_sorted(l, value(i), compare_values);
    l = ms_list_insert_sorted(l, &other_two, compare_values);
    EXPECT_EQ(contents(l), (std::vector<void *>{value(1), &other_two, value(2), value(3)}));
    l = ms_list_insert_sorted(l, value(0), compare_values);
    EXPECT_EQ(l->data, value(0));
    l = ms_list_insert_sorted(l, value(7), compare_values);
    // Five elements (0, 1, 2, 2, 3) precede the 7, so it is found at index 5.
    EXPECT_EQ(ms_list_nth_data(l, 5), value(7));
    ms_list_free(l);
}

TEST_F(MsListTest, ConcatWithEmptySides)
{
    MsList *a = ms_list_append(nullptr, value(1));
    MsList *b = ms_list_append(ms_list_append(nullptr, value(2)), value(3));
    EXPECT_EQ(ms_list_concat(nullptr, b), b);
    EXPECT_EQ(ms_list_concat(a, nullptr), a);
    EXPECT_EQ(ms_list_concat(nullptr, nullptr), nullptr);
    // The joined list takes over the nodes of b, so b is not freed separately below.
    MsList *ab = ms_list_concat(a, b);
    EXPECT_EQ(ab, a);
    EXPECT_EQ(contents(ab), (std::vector<void *>{value(1), value(2), value(3)}));
    ms_list_free(ab);
}

TEST_F(MsListTest, MissesLogAndGiveNullOrMinusOne)
{
    LogCapture log;
    MsList *l = ms_list_append(ms_list_append(nullptr, value(1)), value(2));
    MsList *same = ms_list_remove(l, value(5));
    EXPECT_EQ(same, l);
    EXPECT_EQ(contents(same), (std::vector<void *>{value(1), value(2)}));
    EXPECT_EQ(log.count_containing("ms_list_remove: no element with "), 1);
    EXPECT_EQ(log.count_containing(" data was in the list"), 1);

    EXPECT_EQ(ms_list_nth_data(l, 1), value(2));
    // Index 2 equals the size and -1 is negative; these two misses make up the two log lines,
    // while the valid index 1 adds none.
    EXPECT_EQ(ms_list_nth_data(l, 2), nullptr);
    EXPECT_EQ(ms_list_nth_data(l, -1), nullptr);
    EXPECT_EQ(log.count("ms_list_nth_data: no such index in list."), 2);

    // This node was never linked into l. The position call looks for the node itself, the index
    // call below for a data pointer.
    MsList stray{};
    EXPECT_EQ(ms_list_position(l, &stray), -1);
    EXPECT_TRUE(log.contains("ms_list_position: no such element in list."));
    EXPECT_EQ(ms_list_index(l, value(7)), -1);
    EXPECT_TRUE(log.contains("ms_list_index: no such element in list."));
    EXPECT_EQ(ms_list_find(l, value(7)), nullptr);
    EXPECT_EQ(ms_list_find_custom(l, compare_values, value(9)), nullptr);
    ms_list_free(l);
}

// The list shrinks from 0, 1, 2, 3 to 1, 2, 3, then to 1, 3, then to 1, and removing the last
// remaining node returns null, the empty list.
TEST_F(MsListTest, RemoveLinkRelinksNeighbours)
{
    MsList *l = nullptr;
    for (int i = 0; i < 4; ++i)
        l = ms_list_append(l, value(i));
    MsList *second = l->next;
    // first node: the next one becomes first with no previous node
    l = ms_list_remove_link(l, l);
    EXPECT_EQ(l, second);
    EXPECT_EQ(l->prev, nullptr);
    // middle node
    l = ms_list_remove_link(l, l->next);
    EXPECT_EQ(contents(l), (std::vector<void *>{value(1), value(3)}));
    // last node
    l = ms_list_remove_link(l, l->next);
    EXPECT_EQ(contents(l), std::vector<void *>{value(1)});
    EXPECT_EQ(ms_list_remove_link(l, l), nullptr);
}

// The copy has nodes of its own that hold the same data pointers, so freeing its nodes leaves the
// heap blocks to l. The null element in the middle shows that empty data is accepted too.
TEST_F(MsListTest, CopySharesDataAndFreeDataFreesOnlyData)
{
    MsList *l = nullptr;
    l = ms_list_append(l, malloc(8));
    l = ms_list_append(l, nullptr);
    l = ms_list_append(l, malloc(16));
    MsList *copy = ms_list_copy(l);
    EXPECT_EQ(contents(copy), contents(l));
    EXPECT_NE(copy, l);
    EXPECT_EQ(ms_list_copy(nullptr), nullptr);
    ms_list_free(copy);
    EXPECT_EQ(ms_list_free_data(l), 0);
    // the nodes are still there (the sanitizer build catches a double free or a leak)
    EXPECT_EQ(ms_list_size(l), 3);
    EXPECT_EQ(ms_list_free(l), nullptr);
}

TEST_F(MsListTest, ForEachVisitsFirstToLast)
{
    MsList *l = nullptr;
    for (int i = 0; i < 3; ++i)
        l = ms_list_append(l, value(i));
    // Static, because only a lambda without captures converts to a plain function pointer. It
    // outlives the test body, hence the clear before use.
    static std::vector<void *> seen;
    seen.clear();
    ms_list_for_each(l, [](void *d) { seen.push_back(d); });
    EXPECT_EQ(seen, contents(l));
    std::vector<void *> seen2;
    ms_list_for_each2(
        l, [](void *d, void *u) { static_cast<std::vector<void *> *>(u)->push_back(d); }, &seen2);
    EXPECT_EQ(seen2, contents(l));
    ms_list_free(l);
}

// Every list function against std::list, on random sequences of operations.
TEST_F(MsListTest, RandomOperationsMatchAReferenceList)
{
    LogCapture quiet; // the misses log; keep them off the console
    // The seed is fixed and mt19937 yields the same numbers everywhere, so a failing round and
    // step can be reproduced.
    std::mt19937 rng(20120);
    for (int round = 0; round < 200; ++round) {
        MsList *l = nullptr;
        std::list<void *> ref;
        for (int step = 0; step < 60; ++step) {
            // With just 12 different values, duplicates and successful searches come up often
            // within 60 steps.
            void *d = value(static_cast<int>(rng() % 12));
            const int size = static_cast<int>(ref.size());
            // A valid index when the list has elements; the test for size avoids a division by
            // zero.
            const int pos = size > 0 ? static_cast<int>(rng() % static_cast<unsigned>(size)) : 0;
            switch (rng() % 11) {
            case 0:
                l = ms_list_append(l, d);
                ref.push_back(d);
                break;
            case 1:
                l = ms_list_prepend(l, d);
                ref.push_front(d);
                break;
            case 2: {
                // In a non-empty list about one draw in four picks the null node, which appends.
                MsList *node = size > 0 && rng() % 4 != 0 ? l : nullptr;
                if (node != nullptr) {
                    for (int i = 0; i < pos; ++i)
                        node = node->next;
                    l = ms_list_insert(l, node, d);
                    ref.insert(std::next(ref.begin(), pos), d);
                } else {
                    l = ms_list_insert(l, nullptr, d);
                    ref.push_back(d);
                }
                break;
            }
            case 3: {
                l = ms_list_insert_sorted(l, d, compare_values);
                auto it = ref.begin();
                // Other operations leave the list unsorted, so the reference repeats the same
                // scan: stop at the first element that is not smaller than d.
                while (it != ref.end() && compare_values(d, *it) > 0)
                    ++it;
                ref.insert(it, d);
                break;
            }
            case 4: {
                l = ms_list_remove(l, d);
                // Just the first occurrence goes; when there is none, both lists stay as they are.
                auto it = std::find(ref.begin(), ref.end(), d);
                if (it != ref.end())
                    ref.erase(it);
                break;
            }
            case 5:
                if (size > 0) {
                    MsList *node = l;
                    for (int i = 0; i < pos; ++i)
                        node = node->next;
                    l = ms_list_remove_link(l, node);
                    ref.erase(std::next(ref.begin(), pos));
                }
                break;
            case 6: {
                MsList *other = nullptr;
                std::list<void *> other_ref;
                // The length n is drawn once and is 0, 1 or 2, so joining an empty list is covered
                // too.
                for (unsigned i = 0, n = rng() % 3; i < n; ++i) {
                    void *o = value(static_cast<int>(rng() % 12));
                    other = ms_list_append(other, o);
                    other_ref.push_back(o);
                }
                l = ms_list_concat(l, other);
                // Splicing moves the elements out of other_ref, as the concat call hands the nodes
                // of other to l.
                ref.splice(ref.end(), other_ref);
                break;
            }
            case 7: {
                auto it = std::find(ref.begin(), ref.end(), d);
                const int expected = it == ref.end() ? -1 : static_cast<int>(std::distance(ref.begin(), it));
                ASSERT_EQ(ms_list_index(l, d), expected);
                MsList *found = ms_list_find(l, d);
                ASSERT_EQ(found == nullptr, expected < 0);
                if (found != nullptr) {
                    ASSERT_EQ(ms_list_position(l, found), expected);
                }
                // Each slot of g_values holds a different number, so comparing by value must find
                // the same node as comparing by pointer.
                ASSERT_EQ(ms_list_find_custom(l, compare_values, d), found);
                break;
            }
            case 8: {
                // Runs from 0 to size + 1, so misses occur as well; an empty list gets index 0 or
                // 1 and expects null for both.
                const int index = static_cast<int>(rng() % static_cast<unsigned>(size + 2));
                void *expected = index < size ? *std::next(ref.begin(), index) : nullptr;
                ASSERT_EQ(ms_list_nth_data(l, index), expected);
                break;
            }
            case 9: {
                MsList *copy = ms_list_copy(l);
                ASSERT_EQ(contents(copy), to_vector(ref));
                // The copy replaces the original, so the following steps also work on links that
                // the copy made.
                ms_list_free(l);
                l = copy;
                break;
            }
            default:
                ASSERT_EQ(ms_list_size(l), size);
                break;
            }
            // Comparing after each step names the first operation that diverges.
            ASSERT_EQ(contents(l), to_vector(ref)) << "round " << round << " step " << step;
        }
        ms_list_free(l);
    }
}
