/*
 * Builds and edits chains of separately allocated nodes that carry the caller's data pointers. The
 * first node stands for the list and has a null prev, which the editing functions restore when the
 * head changes. Neither tail nor length is stored, so appending, counting and indexing walk the
 * chain. Nothing here locks, so threads that share a list must coordinate themselves.
 */
#include "ms_list.h"

#include <cstdlib>

#include "ua_log.h"

namespace {

MsList *new_node(void *data)
{
    MsList *node = static_cast<MsList *>(calloc(1, sizeof(MsList)));
    node->data = data;
    return node;
}

// The list must not be null; callers handle the empty list first.
MsList *last_node(MsList *list)
{
    while (list->next != nullptr)
        list = list->next;
    return list;
}

} // namespace

extern "C" {

// Walks to the end on each call, so building a long list this way takes quadratic time; prepending
// takes constant time.
MsList *ms_list_append(MsList *list, void *data)
{
    MsList *node = new_node(data);
    if (list == nullptr)
        return node;
    MsList *last = last_node(list);
    last->next = node;
    node->prev = last;
    return list;
}

MsList *ms_list_prepend(MsList *list, void *data)
{
    MsList *node = new_node(data);
    if (list != nullptr) {
        node->next = list;
        list->prev = node;
    }
    return node;
}

MsList *ms_list_insert(MsList *list, MsList *before, void *data)
{
    if (list == nullptr || before == nullptr)
        return ms_list_append(list, data);
    MsList *node = new_node(data);
    node->next = before;
    node->prev = before->prev;
    // The old neighbour must be linked to the new node before before->prev is overwritten, since
    // that is the way to reach it.
    if (before->prev != nullptr)
        before->prev->next = node;
    before->prev = node;
    return before == list ? node : list;
}

// The list must already be in the order of compare. Adding 3 to 1, 3, 5 in ascending order stops
// at the existing 3 and puts the new one before it.
MsList *ms_list_insert_sorted(MsList *list, void *data, MsCompareFunc compare)
{
    for (MsList *it = list; it != nullptr; it = it->next) {
        if (compare(data, it->data) <= 0)
            return ms_list_insert(list, it, data);
    }
    return ms_list_append(list, data);
}

// Joins the nodes themselves without copying. Afterwards second points into the joined list and
// must not be freed on its own.
MsList *ms_list_concat(MsList *first, MsList *second)
{
    if (first == nullptr)
        return second;
    if (second == nullptr)
        return first;
    MsList *last = last_node(first);
    last->next = second;
    second->prev = last;
    return first;
}

MsList *ms_list_remove(MsList *list, void *data)
{
    MsList *node = ms_list_find(list, data);
    if (node == nullptr) {
        ua_warning("ms_list_remove: no element with %p data was in the list", data);
        return list;
    }
    return ms_list_remove_link(list, node);
}

MsList *ms_list_remove_link(MsList *list, MsList *node)
{
    if (node == list) {
        list = node->next;
        if (list != nullptr)
            list->prev = nullptr;
    } else {
        // A node other than the head has a predecessor, so prev is used unchecked; a node that is
        // not linked in the list breaks this.
        node->prev->next = node->next;
        if (node->next != nullptr)
            node->next->prev = node->prev;
    }
    node->next = nullptr;
    node->prev = nullptr;
    free(node);
    return list;
}

MsList *ms_list_free(MsList *list)
{
    while (list != nullptr) {
        // Read before the node is freed, as its next field is gone afterwards.
        MsList *next = list->next;
        free(list);
        list = next;
    }
    return nullptr;
}

// The nodes keep their now dangling data pointers, so the usual next step is ms_list_free. The
// reverse order would lose the way to the data.
int ms_list_free_data(MsList *list)
{
    for (MsList *it = list; it != nullptr; it = it->next) {
        if (it->data != nullptr)
            free(it->data);
    }
    return 0;
}

int ms_list_size(const MsList *list)
{
    int n = 0;
    for (; list != nullptr; list = list->next)
        ++n;
    return n;
}

void ms_list_for_each(const MsList *list, MsIterateFunc func)
{
    // next is read after func returns, so func must not free the node being visited.
    for (; list != nullptr; list = list->next)
        func(list->data);
}

void ms_list_for_each2(const MsList *list, MsIterate2Func func, void *user_data)
{
    for (; list != nullptr; list = list->next)
        func(list->data, user_data);
}

MsList *ms_list_find(MsList *list, void *data)
{
    for (; list != nullptr; list = list->next) {
        if (list->data == data)
            return list;
    }
    return nullptr;
}

// compare gets the node's data first and user_data second, while ms_list_insert_sorted passes the
// new data first.
MsList *ms_list_find_custom(MsList *list, MsCompareFunc compare, const void *user_data)
{
    for (; list != nullptr; list = list->next) {
        if (compare(list->data, user_data) == 0)
            return list;
    }
    return nullptr;
}

// Counts from 0; a negative or too large index logs an error and gives null, which looks the same
// as a stored null.
void *ms_list_nth_data(const MsList *list, int index)
{
    int i = 0;
    for (; list != nullptr; list = list->next, ++i) {
        if (i == index)
            return list->data;
    }
    ua_error("ms_list_nth_data: no such index in list.");
    return nullptr;
}

int ms_list_position(const MsList *list, MsList *node)
{
    int i = 0;
    for (; list != nullptr; list = list->next, ++i) {
        if (list == node)
            return i;
    }
    ua_error("ms_list_position: no such element in list.");
    return -1;
}

int ms_list_index(const MsList *list, void *data)
{
    int i = 0;
    for (; list != nullptr; list = list->next, ++i) {
        if (list->data == data)
            return i;
    }
    ua_error("ms_list_index: no such element in list.");
    return -1;
}

MsList *ms_list_copy(const MsList *list)
{
    MsList *copy = nullptr;
    // Remembering the tail makes the copy a single pass, where ms_list_append would walk the list
    // for each node.
    MsList *last = nullptr;
    for (; list != nullptr; list = list->next) {
        MsList *node = new_node(list->data);
        if (last == nullptr) {
            copy = node;
        } else {
            last->next = node;
            node->prev = last;
        }
        last = node;
    }
    return copy;
}

} // extern "C"
