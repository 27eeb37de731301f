"""What the workflow tests share: counted checks, commands that must end as told, and the work
folder kept for a look when a check failed; for the unit tests, a temporary folder of their
own."""

import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

passed, failed = 0, 0


def check(name, condition, detail=""):
    global passed, failed
    if condition:
        passed += 1
        print(f"ok      {name}")
    else:
        failed += 1
        print(f"FAILED  {name}" + (f"\n{detail}" if detail else ""))
    sys.stdout.flush()


class Abort(Exception):
    pass


def run(command, cwd, env=None, expect_status=0, *, limit=None):
    """Runs command (stderr into stdout); with limit, a command not ended after limit seconds has
    hung. Raises Abort unless it ends with expect_status (None takes any)."""
    started = time.monotonic()
    try:
        result = subprocess.run(command, cwd=cwd, env=env, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, text=True, errors="replace",
                                timeout=limit)
    except subprocess.TimeoutExpired as expired:
        raise Abort(f"{' '.join(command)} had not ended after {limit} s:\n"
                    f"{(expired.output or '')[-6000:]}")
    took = time.monotonic() - started
    if expect_status is not None and result.returncode != expect_status:
        raise Abort(f"{' '.join(command)} ended with status {result.returncode}, "
                    f"not {expect_status}:\n{result.stdout[-6000:]}")
    return result, took


PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def read_bytes(path):
    with open(path, "rb") as handle:
        return handle.read()


def same_tables(name, ours, reference, tables=("group_average.csv", "group_nvoxels.csv")):
    """Checks that each of `tables` in folder `ours` has the bytes of the one in `reference`, the
    folder of one skelvane_cohort_exe run; a table missing from `ours` fails its check."""
    for table in tables:
        path = os.path.join(ours, table)
        got = read_bytes(path) if os.path.exists(path) else None
        expected = read_bytes(os.path.join(reference, table))
        check(f"{name}: {table} byte-identical to one cohort run ({len(expected)} bytes)",
              got == expected)


def clean_up(work):
    if failed == 0:
        shutil.rmtree(work)
    else:
        print(f"its files are kept in {work}")


def summary(name):
    """Prints the counts; the exit status of the test."""
    print(f"{name}: {passed} passed, {failed} failed")
    return 1 if failed else 0


class FolderTest(unittest.TestCase):
    """A test with a temporary folder of its own, removed after it; path(name) names a file in
    it. With `enter`, the test runs in it as its working folder."""

    enter = False

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="skelvane-workflow-unit-")
        self.addCleanup(shutil.rmtree, self.folder)
        if self.enter:
            self.addCleanup(os.chdir, os.getcwd())
            os.chdir(self.folder)

    def path(self, name):
        return os.path.join(self.folder, name)
