#!/usr/bin/python3
"""The failed tests of one ctest run, for the closing summary of scripts/test: one line a
test under a line with the count; where several failed for one cause that is the host's and
not theirs (a deployment port taken, no network for apt), the cause is said once above them.

    test_failures.py STAGE JUNIT_XML     (the file of `ctest --output-junit`)
"""
import re
import sys
import xml.etree.ElementTree as ElementTree

# (cause said once, what a failed test's output shows of it)
CAUSES = [
    ("a deployment port is held by another process on this host (`ss -lunp` and `ss -ltnp` "
     "name it): stop it, or run the suite as root, where each such test has a network "
     "namespace of its own",
     re.compile(r"is held by another process|port taken, errno 98|Address already in use")),
    ("no network for apt: the Debian mirror could not be reached (check the host's network "
     "and /etc/apt/sources.list.d), or run where it can be",
     re.compile(r"Temporary failure resolving|Could not resolve|Failed to fetch|"
                r"Network is unreachable|Unable to connect to|the Debian mirror .* is unreachable")),
]


def failures(path):
    """(name, output) of each failed test case of the JUnit file, in its order."""
    out = []
    for case in ElementTree.parse(path).getroot().iter("testcase"):
        if case.get("status") == "fail" or case.find("failure") is not None:
            text = case.findtext("system-out") or ""
            out.append((case.get("name"), text))
    return out


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: test_failures.py STAGE JUNIT_XML")
    stage, path = sys.argv[1], sys.argv[2]
    try:
        failed = failures(path)
    except (OSError, ElementTree.ParseError) as e:
        print(f"{stage}: FAILED (no list of the failed tests: {e}; see the output above)")
        return
    if not failed:
        print(f"{stage}: FAILED (no test failed: see the output above for what did)")
        return
    print(f"{stage}: FAILED: {len(failed)} test{'s' if len(failed) != 1 else ''}")
    left = failed
    for cause, pattern in CAUSES:
        mine = [name for name, text in left if pattern.search(text)]
        # One test's fault says itself: the cause is said once only where several share it.
        if len(mine) < 2:
            continue
        print(f"  {len(mine)} of them show one cause: {cause}:")
        for name in mine:
            print(f"    {name}")
        left = [(name, text) for name, text in left if name not in mine]
    for name, _ in left:
        print(f"  {name}")


if __name__ == "__main__":
    main()
