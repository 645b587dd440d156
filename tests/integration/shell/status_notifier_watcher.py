#!/usr/bin/python3
"""A minimal StatusNotifier watcher and host on the session bus: it accepts the first item that
registers and clicks, through the item's dbusmenu, the menu entry labelled argv[1]."""
import sys

from gi.repository import Gio, GLib

WATCHER = """<node><interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
  <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  <signal name="StatusNotifierHostRegistered"/>
</interface></node>"""

label = sys.argv[1]
items = []


def click(conn, bus_name, item_path):
    item = Gio.DBusProxy.new_sync(conn, 0, None, bus_name, item_path, "org.kde.StatusNotifierItem", None)
    menu_path = item.get_cached_property("Menu").unpack()
    menu = Gio.DBusProxy.new_sync(conn, 0, None, bus_name, menu_path, "com.canonical.dbusmenu", None)
    _, layout = menu.call_sync("GetLayout", GLib.Variant("(iias)", (0, -1, [])), 0, 5000, None).unpack()
    for ident, props, _ in layout[2]:
        if props.get("label") == label:
            event = GLib.Variant("(isvu)", (ident, "clicked", GLib.Variant("s", ""), 0))
            menu.call_sync("Event", event, 0, 5000, None)
            print(f"watcher: clicked {label}", flush=True)
            return False
    print(f"watcher: no menu entry labelled {label}: {layout}", flush=True)
    return False


def on_call(conn, sender, path, interface, method, params, invocation):
    if method == "RegisterStatusNotifierItem":
        service = params.unpack()[0]
        item_path = service if service.startswith("/") else "/StatusNotifierItem"
        bus_name = sender if service.startswith("/") else service
        items.append(bus_name + item_path)
        conn.emit_signal(None, path, interface, "StatusNotifierItemRegistered", GLib.Variant("(s)", (items[-1],)))
        # Let the item finish exporting its menu before clicking.
        GLib.timeout_add(1000, click, conn, bus_name, item_path)
    invocation.return_value(None)


def on_get(conn, sender, path, interface, name):
    return {
        "RegisteredStatusNotifierItems": GLib.Variant("as", items),
        "IsStatusNotifierHostRegistered": GLib.Variant("b", True),
        "ProtocolVersion": GLib.Variant("i", 0),
    }[name]


def on_bus(conn, name):
    info = Gio.DBusNodeInfo.new_for_xml(WATCHER).interfaces[0]
    conn.register_object("/StatusNotifierWatcher", info, on_call, on_get, None)


def on_name(conn, name):
    print("watcher: ready", flush=True)


Gio.bus_own_name(Gio.BusType.SESSION, "org.kde.StatusNotifierWatcher", 0, on_bus, on_name, None)
GLib.MainLoop().run()
