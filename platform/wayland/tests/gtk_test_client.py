#!/usr/bin/python3
# A full-screen GTK 3 window for the Wayland tests: GTK binds the seat's
# keyboard only when the compositor announces one, unlike a window that
# holds it from the start. It reports on standard output what reaches it,
# one line each:
#   ready W H | move X Y | press B X Y | release B X Y
#   key KEYVAL TEXT-HEX MODS | keyup KEYVAL | focus in | focus out
# (MODS: 1 Shift, 4 Control, as GDK counts them), or "unavailable REASON"
# when GTK cannot be loaded. It ends when standard input closes.
import os
import sys

try:
    import gi

    gi.require_version("Gdk", "3.0")
    gi.require_version("Gtk", "3.0")
    from gi.repository import Gdk, GLib, Gtk
except (ImportError, ValueError) as error:
    print("unavailable GTK 3 for Python (python3-gi, gir1.2-gtk-3.0):", error, flush=True)
    sys.exit(0)


def report(line):
    print(line, flush=True)


def text_hex(keyval):
    char = Gdk.keyval_to_unicode(keyval)
    return chr(char).encode("utf-8").hex() if char else "-"


def modifiers(state):
    return int(state & (Gdk.ModifierType.SHIFT_MASK | Gdk.ModifierType.CONTROL_MASK))


def main():
    window = Gtk.Window(title="orvane gtk test window")
    window.add_events(Gdk.EventMask.POINTER_MOTION_MASK | Gdk.EventMask.BUTTON_PRESS_MASK |
                      Gdk.EventMask.BUTTON_RELEASE_MASK | Gdk.EventMask.KEY_PRESS_MASK |
                      Gdk.EventMask.KEY_RELEASE_MASK | Gdk.EventMask.FOCUS_CHANGE_MASK)
    # Reported once the window is on the screen (the default background;
    # painting would take cairo's bindings as well).
    shown = [False]

    def on_map(widget, event):
        if not shown[0]:
            shown[0] = True
            report("ready %d %d" % (widget.get_allocated_width(), widget.get_allocated_height()))
        return False

    window.connect("map-event", on_map)
    window.connect("motion-notify-event", lambda w, e: report("move %d %d" % (e.x, e.y)))
    window.connect("button-press-event", lambda w, e: report("press %d %d %d" % (e.button, e.x, e.y)))
    window.connect("button-release-event", lambda w, e: report("release %d %d %d" % (e.button, e.x, e.y)))
    window.connect("key-press-event",
                   lambda w, e: report("key %d %s %d" % (e.keyval, text_hex(e.keyval), modifiers(e.state))))
    window.connect("key-release-event", lambda w, e: report("keyup %d" % e.keyval))
    window.connect("focus-in-event", lambda w, e: report("focus in"))
    window.connect("focus-out-event", lambda w, e: report("focus out"))
    window.connect("destroy", lambda w: Gtk.main_quit())

    def on_input(fd, condition):
        if not os.read(fd, 4096):
            Gtk.main_quit()
            return False
        return True

    GLib.io_add_watch(sys.stdin.fileno(), GLib.IO_IN | GLib.IO_HUP, on_input)
    window.fullscreen()
    window.show_all()
    Gtk.main()


main()
