#!/usr/bin/env python3
"""Counts a ctest run from its JUnit report: passed, failed and skipped tests.

  ctest-results.py JUNIT_XML GTEST_REPORT_DIR

A ctest entry that runs a whole Google Test program (the window tests) leaves
its own report, GTEST_REPORT_DIR/<entry>.xml; its tests are counted one by one
from it, so a GTEST_SKIP inside such an entry shows as a skip too.

A skip counts as skipped only when it has a reason outside the program: its
name matches LARKSPUR_ALLOWED_SKIPS (a regular expression over the test's
name, e.g. 'RealDownloadTest\\.|VideoCommands\\.' on a machine without yt-dlp
or ffmpeg). Any other skip counts as a failure: a test that did not run has
not passed.

Prints each skip with its reason, then "RESULT passed failed skipped".
"""
import os
import re
import sys
import xml.etree.ElementTree as ET


def reason_text(text):
    """A skip message without gtest's "file:line" and "Skipped" lines."""
    lines = [l.strip() for l in text.splitlines()]
    lines = [l for l in lines if l and l != "Skipped" and not re.fullmatch(r"\S+:\d+(: Skipped)?", l)]
    return " ".join(lines)


def skip_reason(case):
    """The skip's message: gtest's own (in its report, or after "Skipped" in the output)."""
    el = case.find("skipped")
    if el is not None:
        text = reason_text(el.get("message") or el.text or "")
        if text and "SKIP_REGULAR_EXPRESSION" not in text:
            return text
    out = case.findtext("system-out") or ""
    m = re.search(r"Skipped\n(.*)", out)
    if m and m.group(1).strip():
        return m.group(1).strip()
    return "no reason given"


def main():
    junit, reports = sys.argv[1], sys.argv[2]
    allowed_pattern = os.environ.get("LARKSPUR_ALLOWED_SKIPS", "")
    allowed = re.compile(allowed_pattern) if allowed_pattern else None
    passed = failed = skipped = 0
    lines = []

    def skip(name, reason):
        nonlocal failed, skipped
        if allowed is not None and allowed.search(name):
            skipped += 1
            lines.append(f"skipped: {name} ({reason}; allowed by LARKSPUR_ALLOWED_SKIPS)")
        else:
            failed += 1
            lines.append(f"FAILED, skipped without an outside reason: {name} ({reason})")

    try:
        root = ET.parse(junit).getroot()
    except (OSError, ET.ParseError) as e:
        print(f"no ctest report ({e})")
        print("RESULT 0 1 0")
        return 1

    for case in root.iter("testcase"):
        name = case.get("name", "?")
        status = case.get("status", "")
        entry_failed = status == "fail" or case.find("failure") is not None
        inner = os.path.join(reports, name + ".xml")
        if os.path.isfile(inner) and status != "notrun":
            try:
                inner_root = ET.parse(inner).getroot()
            except ET.ParseError:
                inner_root = None
            inner_failed = 0
            if inner_root is not None:
                for t in inner_root.iter("testcase"):
                    tname = f"{t.get('classname', '?')}.{t.get('name', '?')}"
                    if t.find("failure") is not None:
                        failed += 1
                        inner_failed += 1
                    elif t.get("result") == "skipped" or t.find("skipped") is not None:
                        skip(tname, skip_reason(t))
                    elif t.get("status", "run") == "run":
                        passed += 1
            # Ended without a failure of its own tests (a crash, a time-out,
            # an unreadable report): the entry itself failed.
            if entry_failed and inner_failed == 0:
                failed += 1
                lines.append(f"FAILED: {name} (ended badly outside its tests)")
            continue
        if entry_failed:
            failed += 1
        elif status in ("notrun", "skipped") or case.find("skipped") is not None:
            skip(name, skip_reason(case))
        else:
            passed += 1

    for line in lines:
        print(line)
    print(f"RESULT {passed} {failed} {skipped}")
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
