#!/usr/bin/env python3
"""Lists the include edges between the sub-folders of each large library and any cycle among
them. Exits 1 when there is a cycle. Test folders are left out."""
import os
import re
import sys
from collections import defaultdict

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
LIBRARIES = ["zuna/src/zuna", "velocane/backends/zuna", "vevo_runtime/lib/runtime"]
INCLUDE = re.compile(r'^\s*#include\s+"([^"]+)"', re.M)


def folder_of(path, lib):
    rest = os.path.relpath(path, lib)
    return rest.split("/")[0] if "/" in rest else "(root)"


def edges_of(lib):
    edges = defaultdict(set)
    for dirpath, dirnames, filenames in os.walk(os.path.join(ROOT, lib)):
        dirnames[:] = [d for d in dirnames if d != "tests"]
        for name in filenames:
            if not name.endswith((".h", ".cc")):
                continue
            path = os.path.relpath(os.path.join(dirpath, name), ROOT)
            source = folder_of(path, lib)
            with open(os.path.join(ROOT, path)) as f:
                for target in INCLUDE.findall(f.read()):
                    if target.startswith(lib + "/") and "/tests/" not in target:
                        dest = folder_of(target, lib)
                        if dest != source:
                            edges[source].add(dest)
    return edges


def cycles(edges):
    # Tarjan's strongly connected components; a component of more than one folder is a cycle.
    index, low, stack, on, out = {}, {}, [], set(), []
    nodes = set(edges) | {d for ds in edges.values() for d in ds}

    def visit(v):
        index[v] = low[v] = len(index)
        stack.append(v)
        on.add(v)
        for w in edges.get(v, ()):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            comp = []
            while True:
                w = stack.pop()
                on.discard(w)
                comp.append(w)
                if w == v:
                    break
            if len(comp) > 1:
                out.append(sorted(comp))

    for v in sorted(nodes):
        if v not in index:
            visit(v)
    return out


def main():
    found = False
    for lib in LIBRARIES:
        edges = edges_of(lib)
        print(lib)
        for source in sorted(edges):
            print(f"  {source} -> {', '.join(sorted(edges[source]))}")
        for comp in cycles(edges):
            found = True
            print(f"  CYCLE: {' <-> '.join(comp)}")
    print("include cycles between sub-folders:", "found" if found else "none")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
