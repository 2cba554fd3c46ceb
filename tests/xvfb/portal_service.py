#!/usr/bin/python3
# A desktop portal file chooser for the portal test, on the session bus the test
# started: it owns org.freedesktop.portal.Desktop, writes every OpenFile / SaveFile
# call it receives (method, parent, title, options) to the log as one JSON line once
# it has handed back the request, and
# answers each with the next line of the answers file, by the request's Response
# signal, as a portal does:
#   {"uris": [...], "filter": N}   chosen (filter: index into the filters it was given)
#   {"response": 1}                cancelled
#   {"ignore": true}               no answer at all
#   portal_service.py LOG ANSWERS READY [--no-chooser]
# With --no-chooser the portal object has no FileChooser interface. READY is written
# once the name is owned.
import json
import sys

from gi.repository import Gio, GLib

log_path, answers_path, ready_path = sys.argv[1:4]
with_chooser = "--no-chooser" not in sys.argv[4:]

CHOOSER_XML = """
<node>
  <interface name="org.freedesktop.portal.FileChooser">
    <method name="OpenFile">
      <arg type="s" name="parent_window" direction="in"/>
      <arg type="s" name="title" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <method name="SaveFile">
      <arg type="s" name="parent_window" direction="in"/>
      <arg type="s" name="title" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <property name="version" type="u" access="read"/>
  </interface>
</node>
"""
OTHER_XML = """
<node>
  <interface name="org.freedesktop.portal.Settings">
    <property name="version" type="u" access="read"/>
  </interface>
</node>
"""

with open(answers_path) as f:
    answers = [json.loads(line) for line in f if line.strip()]


def plain(value):
    """Options as JSON: byte strings (ay) as text without their final NUL."""
    if isinstance(value, bytes):
        return value.rstrip(b"\0").decode("utf-8", "replace")
    if isinstance(value, dict):
        return {k: plain(v) for k, v in value.items()}
    if isinstance(value, (list, tuple)):
        return [plain(v) for v in value]
    return value


def on_call(conn, sender, path, iface, method, params, invocation):
    parent, title, options = params.unpack()
    if "current_folder" in options:
        options["current_folder"] = bytes(params.get_child_value(2).lookup_value("current_folder", None).get_bytestring())
    token = options.get("handle_token", "t")
    handle = "/org/freedesktop/portal/desktop/request/%s/%s" % (sender[1:].replace(".", "_"), token)
    invocation.return_value(GLib.Variant("(o)", (handle,)))
    # Logged once the request's handle is on its way, so that the test may take the
    # portal away while the dialog is open.
    conn.flush_sync(None)
    with open(log_path, "a") as f:
        f.write(json.dumps({"method": method, "parent": parent, "title": title, "options": plain(options)}) + "\n")
    answer = answers.pop(0) if answers else {"response": 2}
    if answer.get("ignore"):
        return
    results = {}
    if "uris" in answer:
        results["uris"] = GLib.Variant("as", answer["uris"])
    if "filter" in answer:
        chosen = options["filters"][answer["filter"]]
        results["current_filter"] = GLib.Variant("(sa(us))", chosen)
    code = answer.get("response", 0)

    def respond():
        conn.emit_signal(sender, handle, "org.freedesktop.portal.Request", "Response",
                         GLib.Variant("(ua{sv})", (code, results)))
        return False

    GLib.timeout_add(50, respond)


def on_property(conn, sender, path, iface, name):
    return GLib.Variant("u", 3)


def on_bus(conn, name):
    info = Gio.DBusNodeInfo.new_for_xml(CHOOSER_XML if with_chooser else OTHER_XML).interfaces[0]
    conn.register_object("/org/freedesktop/portal/desktop", info, on_call, on_property, None)


def on_name(conn, name):
    with open(ready_path, "w") as f:
        f.write("ready\n")


Gio.bus_own_name(Gio.BusType.SESSION, "org.freedesktop.portal.Desktop", Gio.BusNameOwnerFlags.NONE,
                 on_bus, on_name, lambda *a: sys.exit(1))
GLib.MainLoop().run()
