#!/usr/bin/env python3
# gtk_entry_target.py OUT_FILE TEXT SELECTION_START SELECTION_LENGTH
# A GTK 3 window with one text field holding TEXT with that range selected: an application
# that joins the accessibility bus through the ATK bridge. Once the field has the focus in
# the active window it writes OUT_FILE.ready; each change of its text is written to OUT_FILE.
import os
import sys

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import GLib, Gtk  # noqa: E402


def write_atomically(path, data):
    with open(path + ".part", "wb") as part:
        part.write(data)
    os.replace(path + ".part", path)


def main():
    if len(sys.argv) != 5:
        return 2
    out, text = sys.argv[1], sys.argv[2]
    start, length = int(sys.argv[3]), int(sys.argv[4])
    window = Gtk.Window(title="GTK field")
    window.connect("destroy", Gtk.main_quit)
    field = Gtk.Entry()
    field.set_text(text)
    field.connect("changed", lambda entry: write_atomically(out, entry.get_text().encode()))
    # Laid out as an application lays out its fields: the field sits two containers deep.
    outer, inner = Gtk.Box(), Gtk.Box()
    inner.pack_start(field, True, True, 0)
    outer.pack_start(inner, True, True, 0)
    window.add(outer)
    window.set_default_size(300, 40)
    window.show_all()
    window.present()

    def ready():
        if not (window.is_active() and field.has_focus()):
            return True
        field.select_region(start, start + length)
        write_atomically(out + ".ready", b"ready")
        return False

    GLib.timeout_add(20, ready)
    Gtk.main()
    return 0


if __name__ == "__main__":
    sys.exit(main())
