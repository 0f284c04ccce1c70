#!/usr/bin/python3
"""What a screen reader finds of one application through the accessibility bus (AT-SPI).

    accessible_tree.py dump PID         the application's tree as JSON on stdout: for every object its
                                        name, description, role, states, actions and children; the
                                        children of what is not on screen are left out
    accessible_tree.py press PID ROLE NAME [WITHIN [ACTION]]
                                        does the first action (or the one named ACTION) of the first
                                        object of that role and name (depth first; below the first
                                        object named WITHIN when not empty), as a screen reader does

Exits 2 when no application of that process is on the bus, 3 when nothing has that role and name.
"""
import json
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

# A table of 256 accounts is far shallower than this; a cycle in a broken tree is not.
DEEPEST = 64


def application(pid):
    desktop = Atspi.get_desktop(0)
    for index in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(index)
        if app is not None and app.get_process_id() == pid:
            return app
    return None


def actions(node):
    action = node.get_action_iface()
    if action is None:
        return []
    return [action.get_action_name(index) for index in range(action.get_n_actions())]


def describe(node, depth=0):
    entry = {
        "name": node.get_name() or "",
        "description": node.get_description() or "",
        "role": node.get_role_name() or "",
        "states": sorted(state.value_nick for state in node.get_state_set().get_states()),
        "actions": actions(node),
        "children": [],
    }
    # What is not on screen (a page of another tab, a closed section) no one reads.
    if depth < DEEPEST and (depth == 0 or "showing" in entry["states"]):
        for index in range(node.get_child_count()):
            child = node.get_child_at_index(index)
            if child is not None:
                entry["children"].append(describe(child, depth + 1))
    return entry


def find(node, role, name, depth=0):
    if (role is None or node.get_role_name() == role) and (node.get_name() or "") == name:
        return node
    if depth >= DEEPEST:
        return None
    for index in range(node.get_child_count()):
        child = node.get_child_at_index(index)
        found = find(child, role, name, depth + 1) if child is not None else None
        if found is not None:
            return found
    return None


def main(arguments):
    command, pid = arguments[0], int(arguments[1])
    app = application(pid)
    if app is None:
        print(f"no application of process {pid} on the accessibility bus", file=sys.stderr)
        return 2
    if command == "dump":
        json.dump(describe(app), sys.stdout, ensure_ascii=False)
        return 0
    role, name = arguments[2], arguments[3]
    within = find(app, None, arguments[4]) if len(arguments) > 4 and arguments[4] else app
    target = find(within, role, name) if within is not None else None
    if target is None:
        print(f"nothing of role {role!r} named {name!r}", file=sys.stderr)
        return 3
    action = target.get_action_iface()
    names = actions(target)
    wanted = arguments[5] if len(arguments) > 5 else (names[0] if names else None)
    if wanted not in names or not action.do_action(names.index(wanted)):
        print(f"{role!r} {name!r} has no action {wanted!r} that runs (it has {names})", file=sys.stderr)
        return 4
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
