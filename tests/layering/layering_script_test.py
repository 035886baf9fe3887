#!/usr/bin/env python3
# scripts/layering over the fixture tree beside this file, which holds one of
# each shape of upward reference next to the look-alikes that are none.
# Usage: layering_script_test.py <path of scripts/layering>
import os
import subprocess
import sys

script = sys.argv[1]
here = os.path.dirname(os.path.abspath(__file__))
fixture = os.path.join(here, "fixture", "src")
out = subprocess.run([sys.executable, script, "-v", fixture], capture_output=True, text=True, check=True).stdout
lines = [line.strip() for line in out.splitlines()]

# (what the line shows, the line, whether it must be there)
cases = [
    ("an include through ../client", "src/common/com_fixture.cpp:3 -> client", True),
    ("an include in angle brackets", "src/platform/sys_fixture.cpp:1 -> client", True),
    ("a hand-made prototype", "src/common/com_fixture.cpp:6 CL_FixtureCall (client)", True),
    ("the call through it", "src/common/com_fixture.cpp:9 CL_FixtureCall (client)", True),
    ("a lower-case global of the client", "src/network/net_fixture.cpp:7 cls (client)", True),
    ("its extern made by hand", "src/network/net_fixture.cpp:5 cls (client)", True),
    ("a hook table the shell defines", "src/platform/sys_fixture.cpp:5 fixtureHooks (shell)", True),
    ("the collision model calling the server", "src/collision/cm_fixture.cpp:3 SV_FixtureService (server)", True),
    ("a local of the same name", "src/network/net_fixture.cpp:10 cls (client)", False),
    ("a parameter of the same name", "src/network/net_fixture.cpp:14 cls (client)", False),
    ("the name in a comment", "src/common/com_fixture.cpp:10 CL_FixtureCall (client)", False),
    ("summary: includes", "upward includes from common/platform/filesystem/network/vm/collision: 2", True),
    ("summary: references", "upward references from common/platform/filesystem/network/vm/collision: 9", True),
    ("per room, by the room named", "collision  2 (server 2)", True),
    ("the header gathering two unit headers", "client headers including two or more client unit headers: 1 "
     "(cl_fixture.h 2)", True),
    ("its includers, through other headers too", ".cpp files including one: 5, of the client's 4: 3", True),
    ("each client header with the client files reaching it",
     "client .cpp files including each client header, of 4: cl_fixture_a.h 4, cl_fixture_b.h 4, cl_fixture.h 3",
     True),
    ("the phase found by its type: the files writing it and the functions holding the writes",
     "files that write the client's connection phase: 2 (writes of cls.phase: 2, in CL_FixtureReset "
     "CL_FixtureSetPhase)", True),
    ("another file's calls of a move of the writing file, not of a function that reaches one further down",
     "files that ask them for a change: 1 (calls of 1 of their functions that move it: 2)", True),
    ("the asking file", "src/client/cl_fixture_asker.cpp: 2", True),
    ("the writing file's own call of its move", "src/client/cl_fixture.cpp: 1", False),
    ("a file that only reads the phase", "src/client/cl_fixture_reader.cpp: 0", False),
]
failed = 0
for what, line, wanted in cases:
    if (line in lines) != wanted:
        failed += 1
        print("FAIL: %s: %r %s" % (what, line, "missing" if wanted else "reported"))
# The source tree itself parses.
real = subprocess.run([sys.executable, script, os.path.join(here, "..", "..", "src")], capture_output=True, text=True)
if real.returncode != 0 or "upward references" not in real.stdout:
    failed += 1
    print("FAIL: the source tree: %s" % real.stderr)
if failed:
    print(out)
    sys.exit(1)
print("%d cases passed" % (len(cases) + 1))
