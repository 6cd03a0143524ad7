#!/usr/bin/python3
"""A stand-in for the desktop's notification server on a private session bus,
for the user-notification tests: Notify records its arguments and hands out
ids from 1; test.FakeNotifications.Invoke and .Close make it emit
ActionInvoked and NotificationClosed as the server does when the user acts.
Prints one line per event: "ready", "notify <JSON of the arguments>",
"close <id>"."""
import json
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

SERVER = "org.freedesktop.Notifications"
TEST = "test.FakeNotifications"


class Server(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, "/org/freedesktop/Notifications")
        self.next_id = 1

    @dbus.service.method(SERVER, in_signature="susssasa{sv}i", out_signature="u")
    def Notify(self, app, replaces, icon, summary, body, actions, hints, timeout):
        number = self.next_id
        self.next_id += 1
        record = {"id": number, "app": str(app), "replaces": int(replaces), "icon": str(icon),
                  "summary": str(summary), "body": str(body),
                  "actions": [str(a) for a in actions],
                  "hints": sorted(str(k) for k in hints.keys()), "timeout": int(timeout)}
        print("notify " + json.dumps(record), flush=True)
        return dbus.UInt32(number)

    @dbus.service.method(SERVER, in_signature="u", out_signature="")
    def CloseNotification(self, number):
        print(f"close {int(number)}", flush=True)
        self.NotificationClosed(number, dbus.UInt32(3))

    @dbus.service.method(SERVER, in_signature="", out_signature="as")
    def GetCapabilities(self):
        return ["actions", "body"]

    @dbus.service.method(SERVER, in_signature="", out_signature="ssss")
    def GetServerInformation(self):
        return ["fake", "test", "1", "1.2"]

    @dbus.service.signal(SERVER, signature="us")
    def ActionInvoked(self, number, key):
        pass

    @dbus.service.signal(SERVER, signature="uu")
    def NotificationClosed(self, number, reason):
        pass

    @dbus.service.method(TEST, in_signature="us", out_signature="")
    def Invoke(self, number, key):
        self.ActionInvoked(number, key)

    @dbus.service.method(TEST, in_signature="uu", out_signature="")
    def Close(self, number, reason):
        self.NotificationClosed(number, reason)


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    name = dbus.service.BusName(SERVER, bus)
    server = Server(bus)
    print("ready", flush=True)
    loop = GLib.MainLoop()
    # Ends with its bus.
    bus.call_on_disconnection(lambda _connection: loop.quit())
    loop.run()
    del name, server
    return 0


if __name__ == "__main__":
    sys.exit(main())
