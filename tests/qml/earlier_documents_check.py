#!/usr/bin/env python3
"""The earlier relay documents and the two general controls that no window
loads stay out of reach of the live interface.

Walks the QML sources from every document the program opens by address
(the sign-in window and the main window of the application object, the
relay forms and cards the relay configurations name) through every name a
document uses (its own folder, any module's exports, the folders it
imports) and every .qml address it holds, and fails when an earlier
document is reached. The walk over-approximates: any capitalised word in a
document's code that names a document counts as a use. It also checks that
the walk reaches the live documents it must (so an empty walk cannot pass)
and that every earlier document exists, is in the resource file and keeps
its module export where it has one.

usage: earlier_documents_check.py <source root>
"""
import os
import re
import sys

EARLIER = {
    # document: export of its module (None: not exported)
    "Controls/Guide.qml": "Guide",
    "Controls/ScrollableTextConfirmDialog.qml": "ScrollableTextConfirmDialog",
    "Transmit/Controls/TextFieldTemplate.qml": None,
    "Transmit/Controls/BitrateField.qml": None,
    "Transmit/TransmitBlock.qml": "TransmitBlock",
    "Transmit/DataTransmitBlock.qml": "DataTransmitBlock",
    "Transmit/VideoTransmitBlock.qml": "VideoTransmitBlock",
    "Transmit/UDPTransmitBlock.qml": None,
    "Transmit/UDPDataTransmitBlock.qml": "UDPDataTransmitBlock",
    "Transmit/UDPVideoTransmitBlock.qml": "UDPVideoTransmitBlock",
    "Transmit/TransmitNewDialog.qml": "TransmitNewDialog",
    "Transmit/DataTransmitNewDialog.qml": "DataTransmitNewDialog",
    "Transmit/VideoTransmitNewDialog.qml": "VideoTransmitNewDialog",
    "Transmit/UDPTransmitNewDialog.qml": None,
    "Transmit/UDPDataTransmitNewDialog.qml": "UDPDataTransmitNewDialog",
    "Transmit/UDPVideoTransmitNewDialog.qml": "UDPVideoTransmitNewDialog",
    "Transmit/TransmitFormSimple.qml": None,
    "Transmit/UdpTransmitForm.qml": None,
    "Transmit/TcpTransmitForm.qml": None,
    "Transmit/RtspTransmitForm.qml": None,
    "Transmit/RTMPTransmitForm.qml": None,
    "Transmit/TransmitFormTcpVideo.qml": None,
}

# Live documents the walk must reach from the roots.
MUST_REACH = [
    "Views/LoginView/LoginView.qml",
    "Views/mainwindow/MainWindow.qml",
    "Views/mainwindow/TransmitPanel.qml",
    "Views/NotificationView/NotificationView.qml",
    "Transmit/TransmitFormDialog.qml",
    "Transmit/TransmitSimpleCard.qml",
    "Transmit/TransmitFormGB28181.qml",
    "Transmit/Controls/PortField.qml",
    "Controls/KWButton.qml",
]

# The C++ folders whose .qml addresses are the program's roots.
ROOT_SOURCES = ["app", "relays", "viewing", "qml"]

URL = re.compile(r"""["']((?:qrc:)?/?[\w./-]*\.qml)["']""")
IMPORT_DIR = re.compile(r"""^\s*import\s+"([^"]+)"(?:\s+as\s+(\w+))?""", re.M)
NAME = re.compile(r"\b([A-Z][A-Za-z0-9_]*)\b")
COMMENTS = re.compile(r"//[^\n]*|/\*.*?\*/", re.S)
STRINGS = re.compile(r'"(?:\\.|[^"\\])*"|\'(?:\\.|[^\'\\])*\'')


def qml_path(root, url, folder):
    """The source file an address names, or None."""
    if url.startswith("qrc:/qml/"):
        return os.path.normpath(os.path.join(root, "qml", url[len("qrc:/qml/"):]))
    if url.startswith("qrc:") or url.startswith("/"):
        return None
    return os.path.normpath(os.path.join(folder, url))


def exports(kestrow):
    """Every module export: name -> files."""
    names = {}
    for folder, _, files in os.walk(kestrow):
        if "qmldir" not in files:
            continue
        with open(os.path.join(folder, "qmldir"), encoding="utf-8") as f:
            for line in f:
                parts = line.split()
                if len(parts) >= 3 and parts[-1].endswith(".qml"):
                    names.setdefault(parts[-3] if parts[0] == "singleton" else parts[0], set()).add(
                        os.path.normpath(os.path.join(folder, parts[-1])))
    return names


def uses(path, root, exported):
    """The documents a document uses."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    folder = os.path.dirname(path)
    found = set()
    for url in URL.findall(text):
        target = qml_path(root, url, folder)
        if target and os.path.isfile(target):
            found.add(target)
    folders = [folder]
    for imported, _ in IMPORT_DIR.findall(text):
        target = qml_path(root, imported.rstrip("/") + "/x.qml", folder)
        if target:
            folders.append(os.path.dirname(target))
    code = STRINGS.sub('""', COMMENTS.sub("", text))
    for name in set(NAME.findall(code)):
        for f in folders:
            candidate = os.path.join(f, name + ".qml")
            if os.path.isfile(candidate):
                found.add(os.path.normpath(candidate))
        found.update(exported.get(name, ()))
    found.discard(os.path.normpath(path))
    return found


def roots(root):
    found = set()
    for top in ROOT_SOURCES:
        for folder, _, files in os.walk(os.path.join(root, top)):
            for name in files:
                if not name.endswith((".cpp", ".h")):
                    continue
                with open(os.path.join(folder, name), encoding="utf-8", errors="replace") as f:
                    for url in URL.findall(f.read()):
                        target = qml_path(root, url, folder)
                        if target and os.path.isfile(target):
                            found.add(target)
    return found


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else ".")
    kestrow = os.path.join(root, "qml", "Kestrow")
    exported = exports(kestrow)
    failures = []

    start = roots(root)
    reached, pending, parent = set(start), list(start), {}
    while pending:
        doc = pending.pop()
        for used in uses(doc, root, exported):
            if used not in reached:
                reached.add(used)
                parent[used] = doc
                pending.append(used)

    def chain(doc):
        steps = [doc]
        while steps[-1] in parent:
            steps.append(parent[steps[-1]])
        return " <- ".join(os.path.relpath(s, kestrow) for s in steps)

    with open(os.path.join(root, "qml", "qml.qrc"), encoding="utf-8") as f:
        resources = f.read()
    for doc, export in sorted(EARLIER.items()):
        path = os.path.normpath(os.path.join(kestrow, doc))
        if not os.path.isfile(path):
            failures.append("missing: %s" % doc)
            continue
        if "<file>Kestrow/%s</file>" % doc not in resources:
            failures.append("not in the resource file: %s" % doc)
        if export and path not in exported.get(export, ()):
            failures.append("not exported as %s: %s" % (export, doc))
        if path in reached:
            failures.append("reached by the live interface: %s" % chain(path))
    for doc in MUST_REACH:
        if os.path.normpath(os.path.join(kestrow, doc)) not in reached:
            failures.append("the walk does not reach the live document %s" % doc)

    print("%d roots, %d live documents reached, %d earlier documents checked"
          % (len(start), len(reached), len(EARLIER)))
    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
