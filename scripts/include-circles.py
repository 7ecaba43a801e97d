#!/usr/bin/python3
"""Lists the include circles of the tree: units (a foo.h with its foo.cc, named by their path
without the extension) that reach one another through their includes. Every folder of the tree
is read but hidden ones and build trees (a folder with a CMakeCache.txt); an include is found
where the compiler finds it: "x.h" beside the including file first, then from the source root,
<x.h> from the source root. Includes that lead out of the tree (system and library headers, the
headers a build writes) are no edge.

  scripts/include-circles.py [ROOT]

Prints one line per circle, its units in order, then, indented, the includes that close it,
and a last line with the count; exits 1 when there is any circle. tests/CMakeLists.txt runs it
as the test include_circles (label layout).
"""
import os
import re
import sys

INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*(?:"([^"\n]+)"|<([^>\n]+)>)', re.M)
SOURCES = ('.h', '.cc')


def source_files(root):
    """The C++ files of the tree, as paths from root."""
    for d, dirs, files in os.walk(root):
        if d != root and os.path.exists(os.path.join(d, 'CMakeCache.txt')):
            dirs[:] = []
            continue
        dirs[:] = sorted(x for x in dirs if not x.startswith('.'))
        for f in sorted(files):
            if f.endswith(SOURCES):
                yield os.path.relpath(os.path.join(d, f), root)


def resolve(root, path, quoted, inc):
    """The file an include of path names, from root; None outside the tree."""
    if os.path.isabs(inc):
        return None
    places = [os.path.dirname(path), ''] if quoted else ['']
    for place in places:
        candidate = os.path.normpath(os.path.join(place, inc))
        if not candidate.startswith('..') and os.path.isfile(os.path.join(root, candidate)):
            return candidate
    return None


def units(root):
    """unit -> {included unit: the includes that lead there, as "file includes header"}."""
    deps = {}
    for path in source_files(root):
        unit = os.path.splitext(path)[0]
        with open(os.path.join(root, path), errors='replace') as fh:
            text = fh.read()
        wanted = deps.setdefault(unit, {})
        for quoted, angled in INCLUDE.findall(text):
            target = resolve(root, path, bool(quoted), quoted or angled)
            if target is None:
                continue
            other = os.path.splitext(target)[0]
            if other != unit:
                wanted.setdefault(other, []).append(f'{path} includes {target}')
    return deps


def circles(deps):
    """The strongly connected components of more than one unit (Tarjan's algorithm)."""
    index, low, stack, on, out = {}, {}, [], set(), []
    counter = [0]

    def visit(v):
        index[v] = low[v] = counter[0]
        counter[0] += 1
        stack.append(v)
        on.add(v)
        for w in sorted(deps.get(v, ())):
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

    sys.setrecursionlimit(10000)
    for v in sorted(deps):
        if v not in index:
            visit(v)
    return sorted(out)


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), '..')
    deps = units(root)
    found = circles(deps)
    for c in found:
        print(' <-> '.join(c))
        closing = [line for u in c for other, why in deps[u].items() if other in c for line in why]
        for line in sorted(closing):
            print(f'  {line}')
    print(f'{len(found)} include circle{"" if len(found) == 1 else "s"}')
    return 1 if found else 0


if __name__ == '__main__':
    sys.exit(main())
