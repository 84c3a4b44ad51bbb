#!/usr/bin/env python3
"""Prints the include loops of the desktop client's folder and exits 1 when there is one.

A file pair (name.h with name.cpp) is one node; it points at every file pair of the folder that one of
its two files names in an #include "..." line. A loop is a set of file pairs that reach each other; each
is printed as one way round it. Usage: check_include_loops.py [folder], the folder being ui/ of the source
tree by default (its subfolders are nodes too).
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def read_graph(top, folder):
    """Maps each file pair (path without extension, relative to top) to the pairs it includes."""
    graph = {}
    for root, _, files in os.walk(os.path.join(top, folder)):
        for name in sorted(files):
            stem, ext = os.path.splitext(name)
            if ext not in ('.h', '.cpp'):
                continue
            path = os.path.join(root, name)
            node = os.path.relpath(os.path.join(root, stem), top)
            edges = graph.setdefault(node, set())
            with open(path, encoding='utf-8', errors='replace') as f:
                for line in f:
                    m = INCLUDE.match(line)
                    if not m:
                        continue
                    # Names are written from the source tree's top ("ui/pan_call.h") or, rarely, beside
                    # the including file.
                    for base in (top, root):
                        target = os.path.join(base, m.group(1))
                        if os.path.isfile(target):
                            edges.add(os.path.relpath(os.path.splitext(target)[0], top))
                            break
    for node in graph:
        graph[node] = {t for t in graph[node] if t in graph and t != node}
    return graph


def loops(graph):
    """The strongly connected components of more than one node (Tarjan), each sorted."""
    index, low, stack, on_stack, found = {}, {}, [], set(), []

    def visit(v):
        index[v] = low[v] = len(index)
        stack.append(v)
        on_stack.add(v)
        for w in sorted(graph[v]):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on_stack:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            part = []
            while True:
                w = stack.pop()
                on_stack.discard(w)
                part.append(w)
                if w == v:
                    break
            if len(part) > 1:
                found.append(sorted(part))

    sys.setrecursionlimit(10000)
    for v in sorted(graph):
        if v not in index:
            visit(v)
    return sorted(found)


def one_way_round(graph, part):
    """A shortest path from the component's first node back to itself, inside the component."""
    members = set(part)
    start = part[0]
    came_from = {start: None}
    queue = [start]
    while queue:
        v = queue.pop(0)
        for w in sorted(graph[v] & members):
            if w == start:
                path = [v]
                while came_from[path[-1]] is not None:
                    path.append(came_from[path[-1]])
                return list(reversed(path)) + [start]
            if w not in came_from:
                came_from[w] = v
                queue.append(w)
    return part


def main():
    top = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), '..'))
    folder = sys.argv[1] if len(sys.argv) > 1 else 'ui'
    if os.path.isabs(folder):
        top, folder = os.path.dirname(folder.rstrip('/')), os.path.basename(folder.rstrip('/'))
    graph = read_graph(top, folder)
    found = loops(graph)
    for part in found:
        way = one_way_round(graph, part)
        print('include loop: ' + ' -> '.join(way))
        if len(part) > len(way) - 1:
            print('  (all of: ' + ', '.join(part) + ')')
    if found:
        return 1
    print(f'include loops: none in {folder}/ ({len(graph)} file pairs)')
    return 0


if __name__ == '__main__':
    sys.exit(main())
