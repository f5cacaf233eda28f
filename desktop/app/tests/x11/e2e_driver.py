#!/usr/bin/python3
"""Sees and drives the real app's main window through its accessibility tree (AT-SPI), for the
end-to-end desktop tests. Every wait is bounded; a failed one says what it waited for (the
`texts` command then shows what the window holds).

  e2e_driver.py wait ROLE NAME [SECONDS]      an element with that role and name shows
  e2e_driver.py wait-text TEXT [SECONDS]      an element whose own text is TEXT shows
  e2e_driver.py click ROLE NAME [SECONDS]     waits for the element, then presses it
  e2e_driver.py type ROLE NAME TEXT [SECONDS] waits for the field, focuses it, types TEXT and
                                              sees the field hold it
  e2e_driver.py texts                         prints every role, name and text of the window

Roles are AT-SPI's role names ("push button", "entry", "heading" …), "*" for any. Texts are
compared byte for byte after the object-replacement characters that stand for child elements are
taken out.
"""
import subprocess
import sys
import time
import warnings

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

# The interface getters are marked deprecated in this version but are what it offers.
warnings.simplefilter("ignore", DeprecationWarning)

APP = "tovelo-desktop"
WINDOW = "Tovelo"
POLL_S = 0.3
# Below D-Bus's default of 25 s, so one stuck call cannot outlast a wait.
Atspi.set_timeout(5000, 15000)


def own_text(node):
    try:
        text = node.get_text_iface()
        if text is None:
            return ""
        return text.get_text(0, text.get_character_count()).replace("\ufffc", "")
    except Exception:  # the element went away while it was read
        return ""


def window():
    """The main window's frame, its cached tree dropped so that the page's changes are seen."""
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        try:
            if app is None or app.get_name() != APP:
                continue
            app.clear_cache()
            for j in range(app.get_child_count()):
                frame = app.get_child_at_index(j)
                if frame is not None and frame.get_name() == WINDOW:
                    return frame
        except Exception:
            continue
    return None


def nodes(root, skip=()):
    """Every element under root with its role and name, depth first, in the order drawn; the
    subtrees of elements with a role in skip are left out."""
    stack = [root]
    seen = 0
    while stack and seen < 20000:
        node = stack.pop()
        seen += 1
        try:
            role, name = node.get_role_name(), node.get_name() or ""
            count = node.get_child_count()
        except Exception:
            continue
        yield node, role, name
        if role in skip:
            continue
        children = []
        for i in range(count):
            try:
                child = node.get_child_at_index(i)
            except Exception:
                child = None
            if child is not None:
                children.append(child)
        stack.extend(reversed(children))


def find(match):
    root = window()
    if root is None:
        return None
    for node, role, name in nodes(root):
        if match(node, role, name):
            return node
    return None


def wait(match, seconds):
    end = time.monotonic() + seconds
    while True:
        try:
            found = find(match)
        except Exception:
            found = None
        if found is not None:
            return found
        if time.monotonic() >= end:
            return None
        time.sleep(POLL_S)


def by_role_name(role, name):
    return lambda node, r, n: (role == "*" or r == role) and n == name


def by_text(text):
    return lambda node, r, n: own_text(node) == text


def texts():
    root = window()
    if root is None:
        print("(no main window in the accessibility tree)")
        return
    # The menu bar is the same on every screen.
    for node, role, name in nodes(root, skip=("menu bar",)):
        text = own_text(node)
        if name or text:
            print(f"[{role}] {name!r} {text!r}")


def fail(what):
    # The caller prints what the window shows.
    print(f"FAIL: {what}")
    sys.exit(1)


def centre_click(node):
    box = node.get_extents(Atspi.CoordType.SCREEN)
    if box.width <= 0 or box.height <= 0:
        return False
    x, y = box.x + box.width // 2, box.y + box.height // 2
    return subprocess.run(["xdotool", "mousemove", "--sync", str(x), str(y), "click", "1"], timeout=20).returncode == 0


def press(node):
    """The element's own action when it has one WebKit carries out as a click, else a mouse click
    at its centre."""
    try:
        action = node.get_action_iface()
        if action is not None:
            for i in range(action.get_n_actions()):
                if action.get_action_name(i) in ("press", "click", "jump", "activate"):
                    if action.do_action(i):
                        return True
    except Exception:
        pass
    return centre_click(node)


def element(role, name, seconds, purpose):
    """The element with that role and name once it shows; the run fails when it does not."""
    node = wait(by_role_name(role, name), seconds)
    if node is None:
        fail(f"no {role} {name!r}{purpose} within {seconds:g} s")
    return node


def type_into(node, what, text):
    # Keys go to the window with the input focus: the main window first.
    subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{WINDOW}$", "windowactivate", "--sync"],
                   timeout=20, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    focused = False
    try:
        component = node.get_component_iface()
        focused = component is not None and component.grab_focus()
    except Exception:
        pass
    if not focused and not centre_click(node):
        fail(f"the {what} could not take the focus")
    time.sleep(0.3)
    if subprocess.run(["xdotool", "type", "--delay", "40", text], timeout=60).returncode != 0:
        fail("xdotool could not type")
    # A key lost on a loaded machine shows here rather than as a wrong answer later.
    end = time.monotonic() + 10
    while own_text(node) != text:
        if time.monotonic() >= end:
            fail(f"the {what} holds {own_text(node)!r}, not what was typed")
        time.sleep(POLL_S)


def main(argv):
    # Each command with its own arguments; a last one more is the wait in seconds.
    counts = {"texts": 0, "wait": 2, "wait-text": 1, "click": 2, "type": 3}
    command = argv[1] if len(argv) > 1 else ""
    if command not in counts or len(argv) - 2 not in (counts[command], counts[command] + 1):
        print(__doc__)
        return 2
    args = argv[2:2 + counts[command]]
    seconds = float(argv[-1]) if len(argv) - 2 > counts[command] else 30
    if command == "texts":
        texts()
    elif command == "wait":
        element(args[0], args[1], seconds, "")
    elif command == "wait-text":
        if wait(by_text(args[0]), seconds) is None:
            fail(f"no text {args[0]!r} within {seconds:g} s")
    elif command == "click":
        if not press(element(args[0], args[1], seconds, " to press")):
            fail(f"the {args[0]} {args[1]!r} could not be pressed")
    elif command == "type":
        type_into(element(args[0], args[1], seconds, " to type into"), f"{args[0]} {args[1]!r}", args[2])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
