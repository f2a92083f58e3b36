#!/usr/bin/env python3
"""Reads a JUnit XML report back with a real XML parser and prints one line per suite and
per test case, so that end-to-end tests can compare the report's contents as text."""
import sys
import xml.etree.ElementTree as ElementTree

root = ElementTree.parse(sys.argv[1]).getroot()
print("report", root.tag, root.get("tests"), root.get("failures"), root.get("errors"))
for suite in root.iter("testsuite"):
    print("suite", suite.get("name"), suite.get("tests"), suite.get("failures"), suite.get("errors"))
    for case in suite.iter("testcase"):
        failure = case.find("failure")
        error = case.find("error")
        output = case.find("system-out")
        if failure is not None:
            verdict, text = "failed " + failure.get("message"), failure.text
        elif error is not None:
            verdict, text = "error " + error.get("message"), ""
        else:
            verdict, text = "passed", output.text if output is not None else ""
        print("case", case.get("name"), "|", verdict, "|", (text or "").strip().replace("\n", "; "))
