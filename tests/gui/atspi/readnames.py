#!/usr/bin/python3
"""Reads the running launcher over AT-SPI, as a screen reader does, and fails when a control a
player can reach has no name.

Usage: readnames.py LAUNCHER LOCALE EXPECTED_NAME...
LOCALE is the value of LANG, or VARIABLE=value for another locale variable over LANG=C.UTF-8.
Run it under its own X server and session bus (see CMakeLists.txt). It visits every page the
sidebar offers by pressing the navigation buttons through their AT-SPI actions."""

import os
import subprocess
import sys
import tempfile
import time

import pyatspi

APP_NAME = "Tarnwick Launcher"
# Roles a player operates; other showing objects (labels, panels) are read, not worked.
CONTROL_ROLES = {
    pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_TOGGLE_BUTTON, pyatspi.ROLE_CHECK_BOX,
    pyatspi.ROLE_RADIO_BUTTON, pyatspi.ROLE_COMBO_BOX, pyatspi.ROLE_TEXT,
    pyatspi.ROLE_PASSWORD_TEXT, pyatspi.ROLE_ENTRY, pyatspi.ROLE_SPIN_BUTTON,
    pyatspi.ROLE_LIST, pyatspi.ROLE_SLIDER, pyatspi.ROLE_PAGE_TAB, pyatspi.ROLE_LINK,
}


def wait_for(what, probe, timeout=30.0):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        found = probe()
        if found:
            return found
        time.sleep(0.2)
    sys.exit(f"timed out waiting for {what}")


def find_app():
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is not None and app.name == APP_NAME:
            return app
    return None


def walk(node, depth=0):
    if node is None or depth > 40:
        return
    yield node
    for i in range(node.childCount):
        yield from walk(node.getChildAtIndex(i), depth + 1)


def reachable_controls(app):
    for node in walk(app):
        state = node.getState()
        if not (state.contains(pyatspi.STATE_SHOWING) and state.contains(pyatspi.STATE_VISIBLE)):
            continue
        if node.getRole() in CONTROL_ROLES and state.contains(pyatspi.STATE_FOCUSABLE):
            yield node


def press(node):
    """Runs the control's press action, as a screen reader's activate key does."""
    action = node.queryAction()
    names = [action.getName(i) for i in range(action.nActions)]
    for wanted in ("press", "click", "toggle"):
        if wanted in [n.lower() for n in names]:
            action.doAction([n.lower() for n in names].index(wanted))
            return
    sys.exit(f"{node.name}: no press action among {names}")


def spoken(node):
    # Qt names a selector by its entry and says what it is for in its description.
    return (node.name or "").strip() or (node.description or "").strip()


def main():
    launcher, lang, expected = sys.argv[1], sys.argv[2], sys.argv[3:]
    with tempfile.TemporaryDirectory() as home:
        env = dict(os.environ)
        for var in ("LANGUAGE", "LC_ALL", "LC_MESSAGES"):
            env.pop(var, None)
        env.update({
            "HOME": home,
            "XDG_CONFIG_HOME": os.path.join(home, "config"),
            "XDG_DATA_HOME": os.path.join(home, "data"),
            "XDG_CACHE_HOME": os.path.join(home, "cache"),
            # A launcher of its own: one per runtime folder.
            "XDG_RUNTIME_DIR": os.path.join(home, "runtime"),
            "LANG": lang if "=" not in lang else "C.UTF-8",
            "QT_QPA_PLATFORM": "xcb",
            "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
        })
        if "=" in lang:
            name, value = lang.split("=", 1)
            env[name] = value
        config = os.path.join(home, "config", "Tarnwick")
        os.makedirs(config)
        os.mkdir(os.path.join(home, "runtime"), 0o700)
        # Nothing listens there: start-up fails at once instead of reaching out.
        with open(os.path.join(config, "Launcher.conf"), "w") as conf:
            conf.write("[General]\nmanifestUrl=http://127.0.0.1:9/manifest.json\n"
                       "serverUrl=http://127.0.0.1:9\n")
        os.chmod(os.path.join(config, "Launcher.conf"), 0o600)
        proc = subprocess.Popen([launcher], env=env)
        try:
            app = wait_for("the launcher on the accessibility bus", find_app)
            # Qt shows the checkable navigation buttons as check boxes.
            nav = wait_for("the navigation buttons", lambda: [
                n for n in reachable_controls(app) if n.getRole() == pyatspi.ROLE_CHECK_BOX])
            nameless, names = [], set()
            pages = [n.name for n in nav]
            for page in pages:
                button = next(n for n in reachable_controls(app) if n.name == page)
                press(button)
                # A screen reader hears of the new page through events; a moment lets them pass.
                time.sleep(1.0)
                for node in reachable_controls(app):
                    if spoken(node):
                        names.add(spoken(node))
                    else:
                        nameless.append(f"{page}: {node.getRoleName()} without a name")
            print(f"{lang}: pages {pages}; {len(names)} names: " + ", ".join(sorted(names)))
            missing = [name for name in expected if name not in names]
            if nameless or missing:
                for line in nameless:
                    print("  " + line)
                for name in missing:
                    print(f"  no control named {name!r}")
                print("  names read: " + ", ".join(sorted(names)))
                return 1
            return 0
        finally:
            proc.terminate()
            proc.wait(10)


if __name__ == "__main__":
    sys.exit(main())
