#!/usr/bin/python3
"""A stand-in for the XDG desktop portal's global shortcuts, on the session bus.

It speaks org.freedesktop.portal.GlobalShortcuts as the real portal does: every call
answers at once with a Request object's path, and the result follows as that object's
Response signal. A control interface lets a test read what was bound and press a
shortcut, which the stand-in sends as the Activated signal.

Usage: portal.py grant|refuse|no-shortcuts
  grant         binds whatever is asked
  refuse        answers BindShortcuts with response 1, as when the user cancels
  no-shortcuts  a portal without a global-shortcuts backend: the interface is missing
Prints "ready" once it owns org.freedesktop.portal.Desktop.
"""
import json
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

PORTAL = "org.freedesktop.portal.Desktop"
PATH = "/org/freedesktop/portal/desktop"
SHORTCUTS = "org.freedesktop.portal.GlobalShortcuts"
REQUEST = "org.freedesktop.portal.Request"
PROPERTIES = "org.freedesktop.DBus.Properties"
CONTROL = "org.skivora.test.PortalStandIn"


def sender_element(sender):
    return sender[1:].replace(".", "_")


class Request(dbus.service.Object):
    @dbus.service.signal(REQUEST, signature="ua{sv}")
    def Response(self, response, results):
        pass


class Portal(dbus.service.Object):
    def __init__(self, bus, mode):
        super().__init__(bus, PATH)
        self.bus = bus
        self.mode = mode
        self.sessions = {}
        self.bound = []

    def answer(self, path, response, results):
        # After the call's reply, as a real portal answers once the user has chosen.
        def send():
            request = Request(self.bus, path)
            request.Response(dbus.UInt32(response), dbus.Dictionary(results, signature="sv"))
            request.remove_from_connection()
            return False

        GLib.idle_add(send)

    def request_path(self, sender, options):
        token = str(options.get("handle_token", "t%d" % len(self.sessions)))
        return dbus.ObjectPath("%s/request/%s/%s" % (PATH, sender_element(sender), token))

    def check_shortcuts(self):
        if self.mode == "no-shortcuts":
            raise dbus.exceptions.DBusException(
                "No such interface " + SHORTCUTS,
                name="org.freedesktop.DBus.Error.UnknownInterface")

    @dbus.service.method(PROPERTIES, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        if interface == SHORTCUTS:
            self.check_shortcuts()
            if name == "version":
                return dbus.UInt32(1, variant_level=1)
        raise dbus.exceptions.DBusException(
            "No such property", name="org.freedesktop.DBus.Error.UnknownProperty")

    @dbus.service.method(SHORTCUTS, in_signature="a{sv}", out_signature="o",
                         sender_keyword="sender")
    def CreateSession(self, options, sender):
        self.check_shortcuts()
        handle = self.request_path(sender, options)
        session = "%s/session/%s/%s" % (PATH, sender_element(sender),
                                        str(options.get("session_handle_token", "s")))
        self.sessions[session] = sender
        # A string, as the interface's documentation has it.
        self.answer(handle, 0, {"session_handle": dbus.String(session)})
        return handle

    @dbus.service.method(SHORTCUTS, in_signature="oa(sa{sv})sa{sv}", out_signature="o",
                         sender_keyword="sender")
    def BindShortcuts(self, session, shortcuts, parent_window, options, sender):
        self.check_shortcuts()
        if self.sessions.get(str(session)) != sender:
            raise dbus.exceptions.DBusException(
                "Invalid session", name="org.freedesktop.portal.Error.InvalidArgument")
        handle = self.request_path(sender, options)
        if self.mode == "refuse":
            self.answer(handle, 1, {})
            return handle
        self.bound = [{
            "session": str(session),
            "parent_window": str(parent_window),
            "id": str(shortcut_id),
            "description": str(info.get("description", "")),
            "preferred_trigger": str(info.get("preferred_trigger", "")),
        } for shortcut_id, info in shortcuts]
        results = dbus.Array([
            dbus.Struct((str(shortcut_id), dbus.Dictionary(
                {"description": info.get("description", ""),
                 "trigger_description": info.get("preferred_trigger", "")},
                signature="sv")), signature=None)
            for shortcut_id, info in shortcuts], signature="(sa{sv})")
        self.answer(handle, 0, {"shortcuts": results})
        return handle

    @dbus.service.signal(SHORTCUTS, signature="osta{sv}")
    def Activated(self, session_handle, shortcut_id, timestamp, options):
        pass

    # The test's side.

    @dbus.service.method(CONTROL, in_signature="", out_signature="s")
    def Bound(self):
        return json.dumps(self.bound)

    @dbus.service.method(CONTROL, in_signature="sb", out_signature="")
    def Press(self, shortcut_id, own_session):
        """Sends Activated for the last bound session, or for a session of another program."""
        session = self.bound[0]["session"] if self.bound else PATH + "/session/none/none"
        if not own_session:
            session = PATH + "/session/another_program/s1"
        self.Activated(dbus.ObjectPath(session), shortcut_id, dbus.UInt64(1),
                       dbus.Dictionary({}, signature="sv"))


def main():
    mode = sys.argv[1] if len(sys.argv) > 1 else "grant"
    if mode not in ("grant", "refuse", "no-shortcuts"):
        sys.exit("unknown mode " + mode)
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    portal = Portal(bus, mode)
    name = dbus.service.BusName(PORTAL, bus, do_not_queue=True)
    print("ready", flush=True)
    loop = GLib.MainLoop()
    try:
        loop.run()
    finally:
        del name, portal


if __name__ == "__main__":
    main()
