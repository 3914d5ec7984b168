#!/usr/bin/env python3
# focus_claimant.py OUT_FILE CLAIMANTS [window] [shows|ignores|hides|late]
# An application on the accessibility bus that claims the focus whatever the desktop says:
# CLAIMANTS windows, each answering ACTIVE and FOCUSED, each an editable text object itself
# (so a search finds them a level above a toolkit's text field). Every call it is asked is
# appended to OUT_FILE, a line each: the method, the object, and a write's text or range. With "window" it also shows an X window of its own (a GTK 3 window kept off
# the accessibility bus) and waits until that window is active. Once it has joined the bus
# (and its window is active) it writes OUT_FILE.ready.
# Each text object holds what is written into it and shows it (GetText, CharacterCount);
# with "ignores" it answers a write as done and keeps nothing, with "hides" it shows one
# bullet per character it holds (a password field), with "late" it shows a write half a
# second after it answered.
import os
import sys

os.environ["NO_AT_BRIDGE"] = "1"  # its GTK window must not join the bus as a second application

import gi  # noqa: E402

gi.require_version("Gtk", "3.0")
from gi.repository import Gio, GLib, Gtk  # noqa: E402

ROOT = "/org/a11y/atspi/accessible/root"

# The numbers of the states in an AT-SPI state set, and of the roles.
ACTIVE, EDITABLE, ENABLED, FOCUSABLE, FOCUSED = 1, 7, 8, 11, 12
SENSITIVE, SHOWING, VISIBLE = 24, 25, 30
ROLE_APPLICATION, ROLE_FRAME = 75, 23

INTERFACES = Gio.DBusNodeInfo.new_for_xml("""
<node>
  <interface name="org.a11y.atspi.Accessible">
    <method name="GetChildren"><arg direction="out" type="a(so)"/></method>
    <method name="GetChildAtIndex"><arg direction="in" type="i"/><arg direction="out" type="(so)"/></method>
    <method name="GetIndexInParent"><arg direction="out" type="i"/></method>
    <method name="GetState"><arg direction="out" type="au"/></method>
    <method name="GetRole"><arg direction="out" type="u"/></method>
    <method name="GetInterfaces"><arg direction="out" type="as"/></method>
    <method name="GetAttributes"><arg direction="out" type="a{ss}"/></method>
    <method name="GetApplication"><arg direction="out" type="(so)"/></method>
    <property name="Name" type="s" access="read"/>
    <property name="Description" type="s" access="read"/>
    <property name="Parent" type="(so)" access="read"/>
    <property name="ChildCount" type="i" access="read"/>
  </interface>
  <interface name="org.a11y.atspi.Application">
    <property name="ToolkitName" type="s" access="read"/>
    <property name="Version" type="s" access="read"/>
    <property name="AtspiVersion" type="s" access="read"/>
    <property name="Id" type="i" access="readwrite"/>
  </interface>
  <interface name="org.a11y.atspi.Text">
    <method name="GetNSelections"><arg direction="out" type="i"/></method>
    <method name="GetSelection"><arg direction="in" type="i"/><arg direction="out" type="i"/>
      <arg direction="out" type="i"/></method>
    <method name="GetText"><arg direction="in" type="i"/><arg direction="in" type="i"/>
      <arg direction="out" type="s"/></method>
    <property name="CaretOffset" type="i" access="read"/>
    <property name="CharacterCount" type="i" access="read"/>
  </interface>
  <interface name="org.a11y.atspi.EditableText">
    <method name="InsertText"><arg direction="in" type="i"/><arg direction="in" type="s"/>
      <arg direction="in" type="i"/><arg direction="out" type="b"/></method>
    <method name="DeleteText"><arg direction="in" type="i"/><arg direction="in" type="i"/>
      <arg direction="out" type="b"/></method>
  </interface>
</node>""")


def interface(name):
    return INTERFACES.lookup_interface(name)


def states(*numbers):
    words = [0, 0]
    for n in numbers:
        words[n // 32] |= 1 << (n % 32)
    return words


def main():
    if len(sys.argv) not in range(3, 6):
        return 2
    out, claimants = sys.argv[1], int(sys.argv[2])
    with_window = "window" in sys.argv[3:]
    writes = next((w for w in sys.argv[3:] if w in ("ignores", "hides", "late")), "shows")

    session = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    address = session.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", None,
                                GLib.VariantType("(s)"), Gio.DBusCallFlags.NONE, 5000, None).unpack()[0]
    bus = Gio.DBusConnection.new_for_address_sync(
        address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
        None, None)
    me = bus.get_unique_name()

    # Path → (role, parent path, children paths, states, interfaces).
    windows = ["/claimant/window%d" % i for i in range(claimants)]
    objects = {ROOT: (ROLE_APPLICATION, None, windows, states(), ["org.a11y.atspi.Accessible",
                                                                  "org.a11y.atspi.Application"])}
    for window in windows:
        objects[window] = (ROLE_FRAME, ROOT, [],
                           states(ACTIVE, FOCUSED, FOCUSABLE, EDITABLE, ENABLED, SENSITIVE, SHOWING, VISIBLE),
                           ["org.a11y.atspi.Accessible", "org.a11y.atspi.Text", "org.a11y.atspi.EditableText"])

    # What each text object holds, and what it shows.
    texts = {window: "" for window in windows}

    def shown(path):
        return "\u2022" * len(texts[path]) if writes == "hides" else texts[path]

    def write(path, method, parameters):
        if method == "InsertText":
            position, text = parameters[0], parameters[1]
            held = texts[path]
            texts[path] = held[:position] + text + held[position:]
        else:
            start, end = parameters[0], parameters[1]
            texts[path] = texts[path][:start] + texts[path][end:]
        return False

    def record(line):
        with open(out, "a", encoding="utf-8") as f:
            f.write(line + "\n")

    def call(connection, sender, path, iface, method, parameters, invocation):
        role, parent, children, state, _ = objects[path]
        record(" ".join([method, path] + [str(p) for p in parameters.unpack()]))
        answers = {
            "GetChildren": lambda: GLib.Variant("(a(so))", ([(me, c) for c in children],)),
            "GetChildAtIndex": lambda: GLib.Variant("((so))", ((me, children[parameters[0]]),)),
            "GetIndexInParent": lambda: GLib.Variant("(i)", (objects[parent][2].index(path) if parent else -1,)),
            "GetState": lambda: GLib.Variant("(au)", (state,)),
            "GetRole": lambda: GLib.Variant("(u)", (role,)),
            "GetInterfaces": lambda: GLib.Variant("(as)", (objects[path][4],)),
            "GetAttributes": lambda: GLib.Variant("(a{ss})", ({},)),
            "GetApplication": lambda: GLib.Variant("((so))", ((me, ROOT),)),
            "GetNSelections": lambda: GLib.Variant("(i)", (0,)),
            "GetSelection": lambda: GLib.Variant("(ii)", (0, 0)),
        }
        if method == "GetText":
            answers[method] = lambda: GLib.Variant("(s)", (shown(path)[parameters[0]:parameters[1]],))
        if method in ("InsertText", "DeleteText"):
            answers[method] = lambda: GLib.Variant("(b)", (True,))
            if writes == "late":
                GLib.timeout_add(500, write, path, method, parameters.unpack())
            elif writes != "ignores":
                write(path, method, parameters.unpack())
        invocation.return_value(answers[method]())

    def get(connection, sender, path, iface, name):
        if name == "CharacterCount" and path in texts:
            record("Get %s %s" % (path, name))
            return GLib.Variant("i", len(shown(path)))
        record("Get %s %s" % (path, name))
        return value(path, name)

    def value(path, name):
        _, parent, children, _, _ = objects[path]
        values = {
            "Name": GLib.Variant("s", "claimant"),
            "Description": GLib.Variant("s", ""),
            "Parent": GLib.Variant("(so)", (me if parent else "", parent or "/org/a11y/atspi/null")),
            "ChildCount": GLib.Variant("i", len(children)),
            "ToolkitName": GLib.Variant("s", "claimant"),
            "Version": GLib.Variant("s", "1"),
            "AtspiVersion": GLib.Variant("s", "2.1"),
            "Id": GLib.Variant("i", 0),
            "CaretOffset": GLib.Variant("i", 0),
            "CharacterCount": GLib.Variant("i", 0),
        }
        return values[name]

    def put(connection, sender, path, iface, name, value):
        return True

    for path, (_, _, _, _, names) in objects.items():
        for name in names:
            bus.register_object(path, interface(name), call, get, put)
    # Joining the bus: the registry lists the application from here on.
    bus.call_sync("org.a11y.atspi.Registry", ROOT, "org.a11y.atspi.Socket", "Embed",
                  GLib.Variant("((so))", ((me, ROOT),)), GLib.VariantType("((so))"), Gio.DBusCallFlags.NONE, 5000,
                  None)

    def ready():
        with open(out + ".ready", "w") as f:
            f.write("ready")

    if not with_window:
        ready()
        GLib.MainLoop().run()
        return 0

    window = Gtk.Window(title="Claimant")
    window.connect("destroy", Gtk.main_quit)
    window.set_default_size(300, 40)
    window.show_all()
    window.present()

    def when_active():
        if not window.is_active():
            return True
        ready()
        return False

    GLib.timeout_add(20, when_active)
    Gtk.main()
    return 0


if __name__ == "__main__":
    sys.exit(main())
