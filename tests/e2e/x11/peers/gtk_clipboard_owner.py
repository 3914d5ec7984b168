#!/usr/bin/env python3
# gtk_clipboard_owner.py OUT_FILE text TEXT
# gtk_clipboard_owner.py OUT_FILE image WIDTH HEIGHT
# A GTK 3 application that copies TEXT, or a WIDTH x HEIGHT picture (a pattern, so that it
# does not compress to nothing), to the CLIPBOARD, as an image viewer's Copy does: GTK then
# offers the picture under every format its pixbuf savers know, converting it again for
# each request. Once it owns the clipboard it writes OUT_FILE.ready; it serves until it is
# ended.
import os
import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, GdkPixbuf, GLib, Gtk  # noqa: E402


def main():
    if len(sys.argv) < 4:
        return 2
    out, kind = sys.argv[1], sys.argv[2]
    clipboard = Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD)
    if kind == "text":
        clipboard.set_text(sys.argv[3], -1)
    elif kind == "image" and len(sys.argv) == 5:
        width, height = int(sys.argv[3]), int(sys.argv[4])
        size = width * height * 3
        pattern = bytes((i * 7) % 251 for i in range(4093))
        pixels = (pattern * (size // len(pattern) + 1))[:size]
        picture = GdkPixbuf.Pixbuf.new_from_bytes(GLib.Bytes.new(pixels), GdkPixbuf.Colorspace.RGB, False, 8, width,
                                                  height, width * 3)
        clipboard.set_image(picture)
    else:
        return 2

    def ready():
        with open(out + ".ready", "w") as marker:
            marker.write("ready")
        return False

    GLib.idle_add(ready)
    Gtk.main()
    return 0


if __name__ == "__main__":
    sys.exit(main())
