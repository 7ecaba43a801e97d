#!/usr/bin/python3
"""The tree's includes run one way: scripts/include-circles.py finds no circle in the source
tree. Small trees of a few files show that the script finds the circles it is there to find
(so a quiet tree is no broken script) and leaves alone what is none.

  tests/include_circles_test.py SOURCE_ROOT
"""
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'scripts',
                      'include-circles.py')
SOURCE_ROOT = None


def run_script(root):
    done = subprocess.run([sys.executable, SCRIPT, root], capture_output=True, text=True,
                          timeout=120)
    return done.returncode, done.stdout.splitlines(), done.stderr


def write_tree(root, files):
    for path, text in files.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, 'w') as fh:
            fh.write(text)


def inc(*headers, angled=False):
    return ''.join(f'#include <{h}>\n' if angled else f'#include "{h}"\n' for h in headers)


# name, files, the circle lines expected (without the count line)
CASES = [
    ('two units, each .cc including the other header',
     {'a/x.h': '', 'a/x.cc': inc('a/x.h', 'a/y.h'), 'a/y.h': '', 'a/y.cc': inc('a/y.h', 'a/x.h')},
     ['a/x <-> a/y', '  a/x.cc includes a/y.h', '  a/y.cc includes a/x.h']),
    ('a ring of three across folders, closed by a header',
     {'a/p.h': inc('b/q.h'), 'b/q.h': '', 'b/q.cc': inc('c/r.h'), 'c/r.h': '#include <map>\n',
      'c/r.cc': inc('a/p.h')},
     ['a/p <-> b/q <-> c/r', '  a/p.h includes b/q.h', '  b/q.cc includes c/r.h',
      '  c/r.cc includes a/p.h']),
    ('a header included beside its includer, without its folder',
     {'a/x.h': '', 'a/x.cc': inc('y.h'), 'a/y.h': '', 'a/y.cc': inc('a/x.h')},
     ['a/x <-> a/y', '  a/x.cc includes a/y.h', '  a/y.cc includes a/x.h']),
    ('a header of the tree in angle brackets',
     {'a/x.h': inc('a/y.h', angled=True), 'a/y.h': '', 'a/y.cc': inc('a/x.h')},
     ['a/x <-> a/y', '  a/x.h includes a/y.h', '  a/y.cc includes a/x.h']),
    ('a chain that runs one way',
     {'a/x.h': inc('b/y.h'), 'a/x.cc': inc('a/x.h', 'b/y.h'), 'b/y.h': inc('c/z.h'),
      'b/y.cc': inc('b/y.h', 'c/z.h'), 'c/z.h': '', 'c/z_test.cc': inc('a/x.h', 'c/z.h')},
     []),
    ('a header and its own .cc are one unit',
     {'a/x.h': inc('a/x.h'), 'a/x.cc': inc('a/x.h')},
     []),
    ('headers out of the tree are no edge',
     {'a/x.h': inc('gtest/gtest.h', 'vector', '/usr/include/stdio.h'),
      'a/x.cc': inc('a/x.h', 'gtest/gtest.h', angled=True)},
     []),
    ('build trees and hidden folders are not read',
     {'build-x/CMakeCache.txt': '', 'build-x/g/x.h': inc('y.h'), 'build-x/g/y.h': inc('x.h'),
      '.cache/x.h': inc('.cache/y.h'), '.cache/y.h': inc('.cache/x.h'), 'a/x.h': ''},
     []),
]


class IncludeCircles(unittest.TestCase):
    def test_the_tree_has_none(self):
        status, out, err = run_script(SOURCE_ROOT)
        report = '\n'.join(out)
        self.assertEqual(err, '')
        if status != 0 or out != ['0 include circles']:
            self.fail(f'the includes of these units reach one another (what both need belongs '
                      f'in a header of its own below them):\n{report}')

    def test_small_trees(self):
        for name, files, expected in CASES:
            with self.subTest(name), tempfile.TemporaryDirectory() as root:
                write_tree(root, files)
                status, out, err = run_script(root)
                self.assertEqual(err, '')
                count = len([line for line in expected if not line.startswith(' ')])
                self.assertEqual(out, expected + [f'{count} include circle'
                                                  f'{"" if count == 1 else "s"}'])
                self.assertEqual(status, 1 if count else 0)

    def test_two_circles_are_two_lines(self):
        files = {'a/x.h': inc('a/y.h'), 'a/y.h': inc('a/x.h'),
                 'b/x.h': inc('b/y.h'), 'b/y.h': '', 'b/y.cc': inc('b/x.h')}
        with tempfile.TemporaryDirectory() as root:
            write_tree(root, files)
            status, out, _ = run_script(root)
        self.assertEqual(status, 1)
        self.assertEqual([line for line in out if not line.startswith(' ')],
                         ['a/x <-> a/y', 'b/x <-> b/y', '2 include circles'])


if __name__ == '__main__':
    if len(sys.argv) < 2 or not os.path.isdir(sys.argv[1]):
        sys.exit('usage: include_circles_test.py SOURCE_ROOT')
    SOURCE_ROOT = sys.argv.pop(1)
    unittest.main()
