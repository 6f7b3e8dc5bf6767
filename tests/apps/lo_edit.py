#!/usr/bin/python3
"""Drives a running headless LibreOffice over UNO the way a user edits a document: open
(or create and save as), change the text, save, change it again, save again, close.
Prints one JSON line: each step's time and whether every save succeeded.

    lo_edit.py PIPE_NAME PATH new|open
"""

import json
import sys
import time

import uno
from com.sun.star.beans import PropertyValue


def prop(name, value):
    p = PropertyValue()
    p.Name = name
    p.Value = value
    return p


def connect(pipe, deadline):
    local = uno.getComponentContext()
    resolver = local.ServiceManager.createInstanceWithContext(
        "com.sun.star.bridge.UnoUrlResolver", local)
    end = time.monotonic() + deadline
    while True:
        try:
            return resolver.resolve("uno:pipe,name=%s;urp;StarOffice.ComponentContext" % pipe)
        except Exception:  # the office is still starting
            if time.monotonic() > end:
                raise
            time.sleep(0.2)


def main():
    pipe, path, mode = sys.argv[1:4]
    steps = []
    saves_ok = True
    error = ""
    try:
        context = connect(pipe, 120)
        desktop = context.ServiceManager.createInstanceWithContext(
            "com.sun.star.frame.Desktop", context)
        url = uno.systemPathToFileUrl(path)
        hidden = (prop("Hidden", True),)
        if mode == "new":
            doc = desktop.loadComponentFromURL("private:factory/swriter", "_blank", 0, hidden)
            doc.Text.setString("version 0")
            steps.append(["save as", time.time()])
            doc.storeAsURL(url, (prop("FilterName", "writer8"),))
        else:
            doc = desktop.loadComponentFromURL(url, "_blank", 0, hidden)
            steps.append(["open", time.time()])
        for edit in (1, 2):
            doc.Text.getEnd().setString(" edit %d" % edit)
            steps.append(["save %d" % edit, time.time()])
            doc.store()
            saves_ok = saves_ok and not doc.isModified()
        text = doc.Text.getString()
        steps.append(["close", time.time()])
        doc.close(True)
        steps.append(["closed", time.time()])
    except Exception as problem:  # reported, and the test fails on it
        saves_ok = False
        error = "%s: %s" % (type(problem).__name__, problem)
        text = ""
    print(json.dumps({"steps": steps, "saves_ok": saves_ok, "error": error, "text": text}))


if __name__ == "__main__":
    main()
