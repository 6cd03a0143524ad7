#!/usr/bin/python3
"""A stand-in for systemd-logind's manager on a private system bus, for the
sleep and wake tests: Inhibit hands out the write end of a pipe and notes when
its holder closes it; test.FakeLogind.Emit sends PrepareForSleep, HeldCount
tells how many inhibitors are open. Prints one line per event ("ready",
"inhibit N what mode who", "released N")."""
import os
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

MANAGER = "org.freedesktop.login1.Manager"
TEST = "test.FakeLogind"


class Manager(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, "/org/freedesktop/login1")
        self.held = {}
        self.next_id = 1

    @dbus.service.method(MANAGER, in_signature="ssss", out_signature="h")
    def Inhibit(self, what, who, why, mode):
        reader, writer = os.pipe()
        number = self.next_id
        self.next_id += 1
        self.held[number] = reader
        GLib.io_add_watch(reader, GLib.PRIORITY_DEFAULT, GLib.IO_HUP | GLib.IO_ERR,
                          self.on_closed, number)
        print(f"inhibit {number} {what} {mode} {who}", flush=True)
        handed = dbus.types.UnixFd(writer)  # a copy goes to the caller
        os.close(writer)
        return handed

    def on_closed(self, _source, _condition, number):
        os.close(self.held.pop(number))
        print(f"released {number}", flush=True)
        return False

    @dbus.service.signal(MANAGER, signature="b")
    def PrepareForSleep(self, start):
        pass

    @dbus.service.method(TEST, in_signature="b", out_signature="")
    def Emit(self, start):
        print(f"emit {bool(start)}", flush=True)
        self.PrepareForSleep(start)

    @dbus.service.method(TEST, in_signature="", out_signature="i")
    def HeldCount(self):
        return len(self.held)


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SystemBus()
    name = dbus.service.BusName("org.freedesktop.login1", bus)
    manager = Manager(bus)
    print("ready", flush=True)
    loop = GLib.MainLoop()
    # Ends with its bus.
    bus.call_on_disconnection(lambda _connection: loop.quit())
    loop.run()
    del name, manager
    return 0


if __name__ == "__main__":
    sys.exit(main())
