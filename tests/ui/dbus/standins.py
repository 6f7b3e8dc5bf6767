#!/usr/bin/python3
"""Stand-ins for the desktop's services on a private session bus, speaking their real
D-Bus interfaces, for the program's desktop session tests. Each writes one line per
call it receives to a record file, which the test reads.

  standins.py watcher RECORD        org.kde.StatusNotifierWatcher, with no host yet;
                                    a host registers through its own method, as a
                                    panel's host does
  standins.py notifications RECORD  org.freedesktop.Notifications; the test clicks a
                                    note through ClickNote(id) on org.skivora.Test
  standins.py filemanager RECORD    org.freedesktop.FileManager1: "show" and each URI
                                    that ShowItems was asked to show

The record's first line, "ready", is written once the name is owned.
"""

import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

WATCHER = "org.kde.StatusNotifierWatcher"
NOTIFICATIONS = "org.freedesktop.Notifications"
FILE_MANAGER = "org.freedesktop.FileManager1"
PROPERTIES = "org.freedesktop.DBus.Properties"

WATCHER_XML = """<!DOCTYPE node PUBLIC "-//freedesktop//DTD D-BUS Object Introspection 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/introspect.dtd">
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
    <signal name="StatusNotifierHostUnregistered"/>
  </interface>
  <interface name="org.freedesktop.DBus.Properties">
    <method name="Get"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/></method>
    <method name="GetAll"><arg type="s" direction="in"/><arg type="a{sv}" direction="out"/></method>
  </interface>
  <interface name="org.freedesktop.DBus.Introspectable">
    <method name="Introspect"><arg type="s" direction="out"/></method>
  </interface>
</node>
"""


class Record:
    def __init__(self, path):
        self.path = path

    def write(self, *fields):
        with open(self.path, "a", encoding="utf-8") as f:
            f.write("\t".join(str(x) for x in fields) + "\n")


class Watcher(dbus.service.Object):
    def __init__(self, bus, record):
        super().__init__(bus, "/StatusNotifierWatcher")
        self.record = record
        self.items = []
        self.hosts = []

    @dbus.service.method(WATCHER, in_signature="s", out_signature="",
                         sender_keyword="sender")
    def RegisterStatusNotifierItem(self, service, sender=None):
        # An item names its bus name, or only its object path on the caller's name.
        name = service if not service.startswith("/") else sender
        self.items.append(name)
        self.record.write("item", name)
        self.StatusNotifierItemRegistered(name)

    @dbus.service.method(WATCHER, in_signature="s", out_signature="")
    def RegisterStatusNotifierHost(self, service):
        self.hosts.append(service)
        self.record.write("host", service)
        self.StatusNotifierHostRegistered()

    @dbus.service.signal(WATCHER, signature="s")
    def StatusNotifierItemRegistered(self, service):
        pass

    @dbus.service.signal(WATCHER, signature="")
    def StatusNotifierHostRegistered(self):
        pass

    def props(self):
        return {
            "RegisteredStatusNotifierItems": dbus.Array(self.items, signature="s"),
            "IsStatusNotifierHostRegistered": dbus.Boolean(bool(self.hosts)),
            "ProtocolVersion": dbus.Int32(0),
        }

    @dbus.service.method(PROPERTIES, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        return self.props()[name]

    # dbus-python leaves properties out of its own description, and Qt reads
    # IsStatusNotifierHostRegistered only when the description names it, as real
    # watchers' descriptions do.
    @dbus.service.method("org.freedesktop.DBus.Introspectable", in_signature="",
                         out_signature="s")
    def Introspect(self):
        return WATCHER_XML

    @dbus.service.method(PROPERTIES, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return self.props()


class Notifications(dbus.service.Object):
    def __init__(self, bus, record):
        super().__init__(bus, "/org/freedesktop/Notifications")
        self.record = record
        self.next_id = 1

    @dbus.service.method(NOTIFICATIONS, in_signature="susssasa{sv}i", out_signature="u")
    def Notify(self, app, replaces, icon, summary, body, actions, hints, timeout):
        note = replaces if replaces else self.next_id
        if not replaces:
            self.next_id += 1
        self.record.write("notify", note, app, summary, body, "|".join(actions))
        return note

    @dbus.service.method(NOTIFICATIONS, in_signature="", out_signature="as")
    def GetCapabilities(self):
        return ["actions", "body"]

    @dbus.service.method(NOTIFICATIONS, in_signature="", out_signature="ssss")
    def GetServerInformation(self):
        return ("stand-in", "skivora tests", "1", "1.2")

    @dbus.service.method(NOTIFICATIONS, in_signature="u", out_signature="")
    def CloseNotification(self, note):
        self.NotificationClosed(note, 3)

    @dbus.service.signal(NOTIFICATIONS, signature="us")
    def ActionInvoked(self, note, action):
        pass

    @dbus.service.signal(NOTIFICATIONS, signature="uu")
    def NotificationClosed(self, note, reason):
        pass

    # What a user's click on the note makes a real server send: the default action,
    # then the note closes (reason 2, dismissed by the user).
    @dbus.service.method("org.skivora.Test", in_signature="u", out_signature="")
    def ClickNote(self, note):
        self.ActionInvoked(note, "default")
        self.NotificationClosed(note, 2)


class FileManager(dbus.service.Object):
    def __init__(self, bus, record):
        super().__init__(bus, "/org/freedesktop/FileManager1")
        self.record = record

    @dbus.service.method(FILE_MANAGER, in_signature="ass", out_signature="")
    def ShowItems(self, uris, startup_id):
        self.record.write("show", *uris)

    @dbus.service.method(FILE_MANAGER, in_signature="ass", out_signature="")
    def ShowFolders(self, uris, startup_id):
        self.record.write("folders", *uris)

    @dbus.service.method(FILE_MANAGER, in_signature="ass", out_signature="")
    def ShowItemProperties(self, uris, startup_id):
        self.record.write("properties", *uris)


def main():
    kind, record_path = sys.argv[1], sys.argv[2]
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    record = Record(record_path)
    if kind == "watcher":
        service = Watcher(bus, record)
        name = dbus.service.BusName(WATCHER, bus, do_not_queue=True)
    elif kind == "notifications":
        service = Notifications(bus, record)
        name = dbus.service.BusName(NOTIFICATIONS, bus, do_not_queue=True)
    elif kind == "filemanager":
        service = FileManager(bus, record)
        name = dbus.service.BusName(FILE_MANAGER, bus, do_not_queue=True)
    else:
        sys.exit("unknown stand-in: " + kind)
    record.write("ready")
    loop = GLib.MainLoop()
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, 15, loop.quit)
    loop.run()
    del service, name


if __name__ == "__main__":
    main()
