#!/usr/bin/python3
"""Lists the include circles of the tree: units (a foo.h with its foo.cc, named by their path
without the extension) that reach one another through their includes. Tests (*_test.cc),
fuzz harnesses and benchmarks are left out: nothing includes them.

  scripts/include-circles.py [ROOT]

Prints one line per circle, its units in order, and exits 1 when there is any.
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
FOLDERS = ('agent', 'imsg_lib', 'fcmsg', 'drvside', 'ifcsim', 'kavfcd', 'client', 'console',
           'probe', 'kavctl', 'gateway', 'snmp')


def units(root):
    """unit -> the units its files include."""
    deps = {}
    for top in FOLDERS:
        for d, _, files in os.walk(os.path.join(root, top)):
            for f in files:
                if not f.endswith(('.h', '.cc')) or f.endswith('_test.cc'):
                    continue
                path = os.path.relpath(os.path.join(d, f), root)
                unit = os.path.splitext(path)[0]
                with open(os.path.join(root, path), errors='replace') as fh:
                    text = fh.read()
                wanted = deps.setdefault(unit, set())
                for inc in INCLUDE.findall(text):
                    other = os.path.splitext(inc)[0]
                    if other != unit and os.path.exists(os.path.join(root, inc)):
                        wanted.add(other)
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
    found = circles(units(root))
    for c in found:
        print(' <-> '.join(c))
    print(f'{len(found)} include circle{"" if len(found) == 1 else "s"}')
    return 1 if found else 0


if __name__ == '__main__':
    sys.exit(main())
