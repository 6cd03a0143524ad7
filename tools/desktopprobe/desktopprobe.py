#!/usr/bin/python3
"""desktopprobe: drives the desktop client as a person would.

On its own X display (Xvfb 1920 x 1080 with openbox, unless $DISPLAY is
given), a private D-Bus session with gnome-keyring, kamailio on loopback as
registrar and proxy with alice and bob, and bob a corehost that answers the
call, it starts korvanta in a scratch XDG home holding alice's settings, her
password in the keyring (secret-tool) and the program's desktop entry as the
sip: handler (xdg-mime). korvanta signs in by itself; `xdg-open
sip:bob@127.0.0.1` hands it the URL through a second start; once bob reports
the call connected and 5 s later the screen is taken (xwd, written as PNG)
and checked: no sign-in window, the main window at its remembered size with
its grey content, the windows' titles and texts read through the
accessibility bus. SIGTERM ends the client. It prints the pictures' paths,
bob's JSON events and PASS or "FAIL: reason" (exit status 0 or 1).

Outside the product: it reads the client only as a person or the desktop
would (X windows, pixels, accessibility, the far end's own JSON events).
"""

import argparse
import json
import os
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
import zlib

KAMAILIO_MODULES = "/usr/lib/x86_64-linux-gnu/kamailio/modules/"
SCREEN = (1920, 1080)
ALICE_PASSWORD = "alice-desk-7q2"
BOB_PASSWORD = "bob-desk-4k9"
GREY = 128
GREY_TOLERANCE = 6
# The main window's first size.
DEFAULT_SIZE = (960, 600)


class Failure(Exception):
    pass


def free_port(kind=socket.SOCK_DGRAM):
    with socket.socket(socket.AF_INET, kind) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def free_signalling_port():
    # Free for UDP and TCP alike (kamailio listens on both).
    for _ in range(50):
        port = free_port()
        try:
            with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
                s.bind(("127.0.0.1", port))
            return port
        except OSError:
            continue
    raise Failure("no free loopback port")


def wait_until(done, seconds, step=0.1):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if done():
            return True
        time.sleep(step)
    return bool(done())


class Processes:
    """Every process the probe starts, stopped in reverse order."""

    def __init__(self):
        self.started = []

    def start(self, name, args, env, log_path, stdin=None):
        log = open(log_path, "wb")
        process = subprocess.Popen(args, env=env, stdout=log, stderr=subprocess.STDOUT,
                                   stdin=stdin if stdin is not None else subprocess.DEVNULL,
                                   start_new_session=True)
        self.started.append((name, process, log))
        return process

    def stop_all(self):
        for name, process, log in reversed(self.started):
            stop(process)
            log.close()
        self.started = []


def stop(process, seconds=5):
    if process.poll() is not None:
        return process.returncode
    process.send_signal(signal.SIGTERM)
    try:
        return process.wait(seconds)
    except subprocess.TimeoutExpired:
        process.kill()
        return process.wait()


def run(args, env, timeout=30, input_text=None):
    done = subprocess.run(args, env=env, capture_output=True, text=True, timeout=timeout,
                          input=input_text)
    return done.returncode, done.stdout + done.stderr


# --- the display ---------------------------------------------------------------


def free_display():
    for number in range(90, 200):
        if not os.path.exists("/tmp/.X11-unix/X%d" % number) and \
                not os.path.exists("/tmp/.X%d-lock" % number):
            return number
    raise Failure("no free X display number")


def start_display(procs, scratch, env):
    number = free_display()
    display = ":%d" % number
    procs.start("Xvfb", ["Xvfb", display, "-screen", "0", "%dx%dx24" % SCREEN, "-nolisten",
                         "tcp", "-noreset"], env, os.path.join(scratch, "xvfb.log"))
    if not wait_until(lambda: os.path.exists("/tmp/.X11-unix/X%d" % number), 15):
        raise Failure("Xvfb did not start on %s" % display)
    env["DISPLAY"] = display
    procs.start("openbox", ["openbox", "--sm-disable"], env,
                os.path.join(scratch, "openbox.log"))

    def managed():
        status, out = run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env)
        return status == 0 and "window id" in out
    if not wait_until(managed, 15):
        raise Failure("openbox did not take the display")
    return display


# --- the session bus and the keyring -------------------------------------------


def start_bus(procs, scratch, env):
    address = "unix:path=" + os.path.join(scratch, "session-bus")
    procs.start("dbus-daemon", ["dbus-daemon", "--session", "--nofork", "--nopidfile",
                                "--address=" + address], env, os.path.join(scratch, "dbus.log"))
    if not wait_until(lambda: os.path.exists(os.path.join(scratch, "session-bus")), 10):
        raise Failure("the private session bus did not start")
    env["DBUS_SESSION_BUS_ADDRESS"] = address


def start_keyring(procs, scratch, env):
    folder = os.path.join(scratch, "keyring")
    for sub in ("runtime", "data", "config"):
        os.makedirs(os.path.join(folder, sub), mode=0o700, exist_ok=True)
    keyring_env = dict(env, HOME=folder, XDG_RUNTIME_DIR=os.path.join(folder, "runtime"),
                       XDG_DATA_HOME=os.path.join(folder, "data"),
                       XDG_CONFIG_HOME=os.path.join(folder, "config"))
    unlock = open(os.path.join(folder, "unlock.txt"), "w+b")
    unlock.write(b"unlock")
    unlock.seek(0)
    procs.start("gnome-keyring-daemon", ["gnome-keyring-daemon", "--foreground", "--unlock",
                                         "--components=secrets"], keyring_env,
                os.path.join(scratch, "keyring.log"), stdin=unlock)

    def owned():
        status, out = run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                           "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                           "string:org.freedesktop.secrets"], env)
        return status == 0 and "boolean true" in out
    if not wait_until(owned, 15):
        raise Failure("gnome-keyring-daemon did not take org.freedesktop.secrets")


# --- kamailio ------------------------------------------------------------------


def kamailio_config(folder, port):
    text = "#!KAMAILIO\n"
    text += "debug=2\nlog_stderror=yes\nmemdbg=5\nmemlog=5\nchildren=2\ntcp_children=2\n"
    text += "auto_aliases=no\ndns=no\nrev_dns=no\n"
    text += "listen=udp:127.0.0.1:%d\nlisten=tcp:127.0.0.1:%d\n" % (port, port)
    text += 'mpath="%s"\n' % KAMAILIO_MODULES
    for module in ("kex", "tm", "sl", "pv", "maxfwd", "textops", "siputils", "xlog", "ctl",
                   "usrloc", "registrar", "db_text", "auth", "auth_db", "rr"):
        text += 'loadmodule "%s.so"\n' % module
    text += 'modparam("ctl", "binrpc", "unix:%s/kamailio_ctl")\n' % folder
    text += 'modparam("usrloc", "db_mode", 0)\n'
    text += 'modparam("registrar", "min_expires", 1)\n'
    text += 'modparam("auth_db", "db_url", "text://%s/db")\n' % folder
    text += 'modparam("auth_db", "calculate_ha1", 1)\n'
    text += 'modparam("auth_db", "password_column", "password")\n'
    text += 'modparam("auth_db", "use_domain", 1)\n'
    text += 'modparam("auth_db", "load_credentials", "")\n'
    text += """request_route {
    if (!mf_process_maxfwd_header("10")) { sl_send_reply("483", "Too Many Hops"); exit; }
    if (is_method("REGISTER")) {
        if (!auth_check("$fd", "subscriber", "1")) {
            auth_challenge("$fd", "1");
            exit;
        }
        consume_credentials();
        if (!save("location")) sl_reply_error();
        exit;
    }
    if (has_totag()) {
        if (loose_route()) { t_relay(); exit; }
        if (is_method("ACK")) { if (t_check_trans()) t_relay(); exit; }
        sl_send_reply("404", "Not Here");
        exit;
    }
    if (is_method("CANCEL")) { if (t_check_trans()) t_relay(); exit; }
    t_check_trans();
    remove_hf("Route");
    record_route();
    if (!lookup("location")) { sl_send_reply("404", "Not Found"); exit; }
    t_relay();
}
"""
    return text


class Kamailio:
    def __init__(self, procs, scratch, env, users):
        self.folder = os.path.join(scratch, "kamailio")
        self.port = free_signalling_port()
        self.env = env
        os.makedirs(os.path.join(self.folder, "db"), mode=0o700)
        rows = "id(int,auto) username(string) domain(string) password(string) " \
               "ha1(string,null) ha1b(string,null)\n"
        for number, (name, password) in enumerate(users, 1):
            rows += "%d:%s:127.0.0.1:%s::\n" % (number, name, password)
        with open(os.path.join(self.folder, "db", "version"), "w") as f:
            f.write("table_name(string) table_version(int)\nsubscriber:7\n")
        subscriber = os.path.join(self.folder, "db", "subscriber")
        with open(subscriber, "w") as f:
            f.write(rows)
        os.chmod(subscriber, 0o600)
        config = os.path.join(self.folder, "kamailio.cfg")
        with open(config, "w") as f:
            f.write(kamailio_config(self.folder, self.port))
        self.process = procs.start("kamailio", [
            "kamailio", "-f", config, "-DD", "-E", "-Y", self.folder, "-P",
            os.path.join(self.folder, "kamailio.pid"), "-m", "48", "-M", "8"], env,
            os.path.join(self.folder, "kamailio.log"))
        if not wait_until(lambda: self.control("core.uptime")[0] == 0 or
                          self.process.poll() is not None, 15):
            raise Failure("kamailio did not answer on its control socket")
        if self.process.poll() is not None:
            raise Failure("kamailio ended at its start: " + self.log()[-2000:])

    def control(self, command):
        return run(["kamcmd", "-s", "unix:%s/kamailio_ctl" % self.folder] + command.split(),
                   self.env, timeout=10)

    def registered(self, user):
        status, out = self.control("ul.dump")
        return status == 0 and ("AoR: %s" % user) in out

    def log(self):
        with open(os.path.join(self.folder, "kamailio.log"), errors="replace") as f:
            return f.read()


# --- homes ---------------------------------------------------------------------


def xdg_home(root):
    for sub in ("data", "config", "state", "cache", "runtime", "devices", "resources"):
        os.makedirs(os.path.join(root, sub), mode=0o700, exist_ok=True)
    return {"HOME": root, "XDG_DATA_HOME": os.path.join(root, "data"),
            "XDG_CONFIG_HOME": os.path.join(root, "config"),
            "XDG_STATE_HOME": os.path.join(root, "state"),
            "XDG_CACHE_HOME": os.path.join(root, "cache"),
            "XDG_RUNTIME_DIR": os.path.join(root, "runtime")}


def write_private(path, text):
    os.makedirs(os.path.dirname(path), mode=0o700, exist_ok=True)
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, 0o600)


def prepare_alice(home, env, korvanta, desktop_file, registrar_port):
    # The core's standalone configuration: alice at the registrar, which is
    # also her outbound proxy.
    alice_port = free_signalling_port()
    write_private(os.path.join(home["XDG_CONFIG_HOME"], "Tavesh", "Tavesh.ini"), "\n".join([
        "[KORVANTA]", "curUseSIP=1", "curSIP_alias=alice", "curSIP_authUsername=alice",
        "curSIP_displayName=Alice", "curSIP_useRegistrar=1", "curSIP_registrar=127.0.0.1",
        "curSIP_customportRegistrar=%d" % registrar_port, "curSIP_useOutboundProxy=1",
        "curSIP_outboundProxy=127.0.0.1", "curSIP_customportProxy=%d" % registrar_port,
        "curSIP_useUDP=1", "curSIP_useTCP=0", "curSIP_useTLS=0",
        "curSIP_localport=%d" % alice_port, "curAutoSelectLocalInterface=0",
        "curIPlocal=127.0.0.1", "enableAEC=0", "autostart=0", "cameraDevice=",
        "ringNotifications=[]", ""]))
    # The interface's own settings: the account, the server, the automatic
    # sign-in.
    write_private(os.path.join(home["XDG_CONFIG_HOME"], "korvanta", "korvanta.conf"),
                  "[General]\nzunUsername=alice\nzunServer=127.0.0.1\nzunAutoLogin=true\n")
    # Her password where the client looks for it.
    status, out = run(["secret-tool", "store", "--label=KorvantaCloud (alice)", "service",
                       "KorvantaCloud (alice)", "account", "alice"], env,
                      input_text=ALICE_PASSWORD)
    if status != 0:
        raise Failure("secret-tool store: " + out)
    # The desktop entry, registered for sip: in the scratch home only.
    applications = os.path.join(home["XDG_DATA_HOME"], "applications")
    os.makedirs(applications, exist_ok=True)
    with open(desktop_file) as f:
        entry = f.read().replace("Exec=korvanta %u", "Exec=%s %%u" % korvanta)
    with open(os.path.join(applications, "korvanta.desktop"), "w") as f:
        f.write(entry)
    status, out = run(["xdg-mime", "default", "korvanta.desktop", "x-scheme-handler/sip"], env)
    if status != 0:
        raise Failure("xdg-mime default: " + out)
    status, out = run(["xdg-mime", "query", "default", "x-scheme-handler/sip"], env)
    if out.strip() != "korvanta.desktop":
        raise Failure("sip: is handled by %r, not korvanta.desktop" % out.strip())


# --- bob -----------------------------------------------------------------------


class Bob:
    def __init__(self, procs, scratch, env, corehost, script, registrar_port):
        root = os.path.join(scratch, "bob")
        home = xdg_home(root)
        bob_env = dict(env, **home)
        bob_env.update({"COREHOST_SIP_PORT": str(free_signalling_port()),
                        "COREHOST_REGISTRAR_PORT": str(registrar_port),
                        "COREHOST_SIP_PASSWORD": BOB_PASSWORD,
                        "UNI_RESOURCE_DIR": os.path.join(root, "resources"),
                        "DBUS_SYSTEM_BUS_ADDRESS": "unix:path=" + os.path.join(root, "no-bus")})
        bob_env.pop("DISPLAY", None)
        self.output = os.path.join(root, "bob.jsonl")
        self.process = procs.start("corehost", [
            corehost, "--script", script, "--file-devices", os.path.join(root, "devices"),
            "--quit-wait", "5"], bob_env, self.output)

    def lines(self):
        try:
            with open(self.output, errors="replace") as f:
                return f.read().splitlines()
        except OSError:
            return []

    def events(self):
        found = []
        for line in self.lines():
            try:
                record = json.loads(line)
            except ValueError:
                continue
            if isinstance(record, dict) and "event" in record:
                found.append(record)
        return found

    def event_lines(self):
        return [line for line in self.lines() if line.startswith("{") and '"event"' in line]

    def count(self, event, kind):
        return sum(1 for e in self.events() if e.get("event") == event and
                   (e.get("details") or {}).get("type") == kind)


# --- the screen ----------------------------------------------------------------


def xwd_to_png(xwd_path, png_path):
    """Writes the xwd picture as an RGB PNG; answers (width, height, pixel(x, y))."""
    with open(xwd_path, "rb") as f:
        data = f.read()
    header = struct.unpack(">25I", data[:100])
    header_size, _, fmt, depth, width, height = header[0:6]
    byte_order, bits_per_pixel, bytes_per_line = header[7], header[11], header[12]
    red_mask, green_mask, blue_mask = header[14], header[15], header[16]
    ncolors = header[19]
    if fmt != 2 or bits_per_pixel not in (24, 32):
        raise Failure("xwd picture of format %d, %d bits a pixel" % (fmt, bits_per_pixel))
    offset = header_size + 12 * ncolors
    pixels = data[offset:offset + bytes_per_line * height]
    step = bits_per_pixel // 8
    order = "<" if byte_order == 0 else ">"

    def shift(mask):
        return (mask & -mask).bit_length() - 1

    shifts = (shift(red_mask), shift(green_mask), shift(blue_mask))

    def pixel(x, y):
        start = y * bytes_per_line + x * step
        chunk = pixels[start:start + step]
        value = int.from_bytes(chunk, "little" if order == "<" else "big")
        return tuple((value & mask) >> s for mask, s in
                     zip((red_mask, green_mask, blue_mask), shifts))

    # Channels of a byte each (the usual TrueColor masks, whether the screen
    # writes 24 or 32 bits a pixel) are copied a row at a time by slices:
    # pixel by pixel in Python, a root picture took over two seconds of CPU.
    offsets = None
    if all(0 <= s and s % 8 == 0 and s // 8 < step and mask == 0xFF << s
           for mask, s in zip((red_mask, green_mask, blue_mask), shifts)):
        offsets = [s // 8 if order == "<" else step - 1 - s // 8 for s in shifts]
    rows = bytearray()
    for y in range(height):
        rows.append(0)
        line = pixels[y * bytes_per_line:(y * bytes_per_line) + width * step]
        if offsets is not None:
            out = bytearray(width * 3)
            for channel, at in enumerate(offsets):
                out[channel::3] = line[at::step]
            rows += out
        else:
            for x in range(width):
                rows += bytes(pixel(x, y))

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + \
            struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0,
                                                            0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(rows), 6)) + chunk(b"IEND", b"")
    with open(png_path, "wb") as f:
        f.write(png)
    del depth
    return width, height, pixel


def screenshot(env, window, path_base):
    xwd = path_base + ".xwd"
    args = ["xwd", "-silent", "-out", xwd] + (["-root"] if window is None else
                                              ["-id", str(window)])
    status, out = run(args, env)
    if status != 0:
        raise Failure("xwd: " + out)
    picture = xwd_to_png(xwd, path_base + ".png")
    os.remove(xwd)
    return path_base + ".png", picture


def visible_windows(env, pid):
    status, out = run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)], env)
    windows = []
    for line in out.split():
        if not line.isdigit():
            continue
        info = run(["xwininfo", "-id", line], env)[1]
        fields = {}
        for row in info.splitlines():
            row = row.strip()
            for key in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height",
                        "Map State"):
                if row.startswith(key + ":"):
                    fields[key] = row.split(":", 1)[1].strip()
        if fields.get("Map State") != "IsViewable":
            continue
        name = run(["xdotool", "getwindowname", line], env)[1].strip()
        windows.append({"id": int(line), "name": name,
                        "x": int(fields.get("Absolute upper-left X", 0)),
                        "y": int(fields.get("Absolute upper-left Y", 0)),
                        "width": int(fields.get("Width", 0)),
                        "height": int(fields.get("Height", 0))})
    # Qt's own helper windows are 1 x 1 or smaller than any of ours.
    return [w for w in windows if w["width"] > 50 and w["height"] > 50]


ATSPI_DUMP = r"""
import json, sys
import pyatspi
pid = int(sys.argv[1])
desktop = pyatspi.Registry.getDesktop(0)
found = []
def walk(node, depth, frame):
    if node is None or depth > 12:
        return
    try:
        role = node.getRoleName()
        name = node.name or ""
        states = node.getState()
        showing = states.contains(pyatspi.STATE_SHOWING)
        text = ""
        try:
            t = node.queryText()
            text = t.getText(0, t.characterCount)
        except Exception:
            pass
        if depth == 1:
            frame = name
        extents = None
        try:
            box = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
            extents = [box.x, box.y, box.width, box.height]
        except Exception:
            pass
        if name or text or depth == 1:
            found.append({"role": role, "name": name, "text": text, "showing": showing,
                          "frame": frame, "depth": depth, "extents": extents})
        for i in range(node.childCount):
            walk(node.getChildAtIndex(i), depth + 1, frame)
    except Exception as error:
        found.append({"error": str(error)})
for i in range(desktop.childCount):
    app = desktop.getChildAtIndex(i)
    try:
        if app is None or app.get_process_id() != pid:
            continue
    except Exception:
        continue
    walk(app, 0, "")
print(json.dumps(found))
"""


def print_tree(tree):
    # What is shown, with its texts; the hidden nodes (the closed sign-in
    # window's among them) only counted.
    hidden = 0
    for node in tree:
        if not (node.get("name") or node.get("text") or node.get("error")):
            continue
        if not node.get("showing") and not node.get("error"):
            hidden += 1
            continue
        print("  accessible %s %r %r%s" % (node.get("role"), node.get("name"), node.get("text"),
                                           node.get("error", "")), flush=True)
    print("  accessible: %d hidden nodes with names or texts" % hidden, flush=True)


def accessible_tree(env, pid):
    status, out = run(["/usr/bin/python3", "-c", ATSPI_DUMP, str(pid)], env, timeout=60)
    if status != 0:
        raise Failure("the accessibility bus could not be read: " + out[-800:])
    return json.loads(out.strip().splitlines()[-1])


# --- the run -------------------------------------------------------------------


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--korvanta", required=True)
    parser.add_argument("--corehost", required=True)
    parser.add_argument("--bob-script", required=True)
    parser.add_argument("--desktop-file", required=True)
    parser.add_argument("--out", help="where the pictures go (a scratch folder unless given)")
    parser.add_argument("--keep", action="store_true", help="keep the scratch folders")
    parser.add_argument("--offscreen", action="store_true",
                        help="the client on Qt's offscreen platform: no display, pictures or "
                             "window checks (the run under ThreadSanitizer)")
    parser.add_argument("--settle", type=float, default=5.0,
                        help="seconds between the connection and the second picture")
    args = parser.parse_args()

    scratch = tempfile.mkdtemp(prefix="desktopprobe-")
    out = args.out or os.path.join(scratch, "pictures")
    os.makedirs(out, exist_ok=True)
    env = {k: v for k, v in os.environ.items()
           if not k.startswith("XDG_") and k not in ("DBUS_SESSION_BUS_ADDRESS",
                                                    "UNI_RESOURCE_DIR", "QT_QPA_PLATFORM")}
    procs = Processes()
    pictures = []
    bob = None
    failure = None
    try:
        if args.offscreen:
            env.pop("DISPLAY", None)
        elif not env.get("DISPLAY"):
            start_display(procs, scratch, env)
        print("display %s" % env.get("DISPLAY", "none: the offscreen platform"), flush=True)
        start_bus(procs, scratch, env)
        start_keyring(procs, scratch, env)
        kamailio = Kamailio(procs, scratch, env, [("alice", ALICE_PASSWORD), ("bob", BOB_PASSWORD)])
        print("kamailio on 127.0.0.1:%d with alice and bob" % kamailio.port, flush=True)

        bob = Bob(procs, scratch, env, args.corehost, args.bob_script, kamailio.port)
        if not wait_until(lambda: kamailio.registered("bob") or bob.process.poll() is not None,
                          90, 0.3):
            raise Failure("bob did not register")
        if bob.process.poll() is not None:
            raise Failure("bob's corehost ended before the call")
        print("bob registered", flush=True)

        home = xdg_home(os.path.join(scratch, "alice"))
        alice_env = dict(env, **home)
        alice_env["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1"
        alice_env["QT_QPA_PLATFORM"] = "offscreen" if args.offscreen else "xcb"
        prepare_alice(home, alice_env, args.korvanta, args.desktop_file, kamailio.port)

        # The accessibility bus and its registry run before the client asks
        # for them.
        if not args.offscreen:
            accessible_tree(alice_env, -1)
        started = time.monotonic()
        client = procs.start("korvanta", [args.korvanta], alice_env,
                             os.path.join(scratch, "korvanta.log"))
        # Signed in by itself: registered at kamailio with the keychain's
        # password, and the sign-in window gone.
        if not wait_until(lambda: kamailio.registered("alice") or client.poll() is not None,
                          90, 0.3):
            raise Failure("alice did not register by herself")
        if client.poll() is not None:
            raise Failure("korvanta ended with %d" % client.returncode)
        print("alice signed in by herself after %.1f s" % (time.monotonic() - started),
              flush=True)

        if not args.offscreen:
            # The first sign-in's question whether to set up the devices: "No",
            # clicked where the button is shown.
            def question():
                return [n for n in accessible_tree(alice_env, client.pid)
                        if n.get("role") == "push button" and n.get("name") == "No" and
                        n.get("showing") and n.get("frame") == "Device Configuration"]
            if wait_until(lambda: bool(question()), 20, 0.5):
                x, y, w, h = question()[0]["extents"]
                run(["xdotool", "mousemove", "--sync", str(x + w // 2), str(y + h // 2), "click",
                     "1"], alice_env)
                print("the first sign-in's device question answered No", flush=True)

            def one_window():
                return len(visible_windows(alice_env, client.pid)) == 1
            if not wait_until(one_window, 30, 0.5):
                pictures.append(screenshot(alice_env, None, os.path.join(out, "signed-in"))[0])
                print_tree(accessible_tree(alice_env, client.pid))
                for window in visible_windows(alice_env, client.pid):
                    print(run(["xprop", "-id", str(window["id"]), "WM_CLASS", "WM_NAME",
                               "_NET_WM_WINDOW_TYPE", "WM_TRANSIENT_FOR", "WM_WINDOW_ROLE"],
                              alice_env)[1], flush=True)
                raise Failure("the sign-in window stayed: %s" %
                              json.dumps(visible_windows(alice_env, client.pid)))

        # The URL through the desktop (offscreen: a second start of the
        # program itself), which hands it over and ends.
        opener = [args.korvanta] if args.offscreen else ["xdg-open"]
        status, text = run(opener + ["sip:bob@127.0.0.1"], alice_env, timeout=60)
        if status != 0:
            raise Failure("%s sip:bob@127.0.0.1 ended with %d: %s" %
                          (os.path.basename(opener[0]), status, text))
        if not wait_until(lambda: bob.count("callNotification", "STATE_CONNECTED") > 0 or
                          bob.process.poll() is not None, 60, 0.3):
            raise Failure("bob's call did not connect")
        if bob.count("callNotification", "STATE_CONNECTED") == 0:
            raise Failure("bob's corehost ended before the call connected")
        print("bob reports STATE_CONNECTED", flush=True)

        if args.offscreen:
            # The call runs while the windows observe it.
            time.sleep(args.settle)
        else:
            path, _ = screenshot(alice_env, None, os.path.join(out, "connected"))
            pictures.append(path)
            time.sleep(args.settle)
            path, (width, height, pixel) = screenshot(alice_env, None,
                                                      os.path.join(out, "connected-later"))
            pictures.append(path)

            windows = visible_windows(alice_env, client.pid)
            if len(windows) != 1:
                raise Failure("%d windows shown instead of the main window alone: %s" %
                              (len(windows), json.dumps(windows)))
            main_window = windows[0]
            path, _ = screenshot(alice_env, main_window["id"], os.path.join(out, "main-window"))
            pictures.append(path)
            remembered = remembered_size(home)
            if (main_window["width"], main_window["height"]) != remembered:
                raise Failure("the main window is %dx%d, its remembered size %dx%d" %
                              (main_window["width"], main_window["height"]) + remembered)
            # The content's grey at points spread over the measured geometry.
            for fx, fy in ((0.5, 0.5), (0.25, 0.25), (0.75, 0.25), (0.25, 0.75), (0.75, 0.75)):
                x = main_window["x"] + int(main_window["width"] * fx)
                y = main_window["y"] + int(main_window["height"] * fy)
                if not (0 <= x < width and 0 <= y < height):
                    raise Failure("the main window lies off the screen")
                colour = pixel(x, y)
                if any(abs(c - GREY) > GREY_TOLERANCE for c in colour):
                    raise Failure("pixel (%d, %d) of the main window is %s, not grey" %
                                  ((x, y) + (colour,)))
            print("main window %dx%d at (%d, %d), %r, grey content" %
                  (main_window["width"], main_window["height"], main_window["x"],
                   main_window["y"], main_window["name"]), flush=True)

            tree = accessible_tree(alice_env, client.pid)
            frames = [n for n in tree if n.get("depth") == 1 and n.get("showing")]
            print_tree(tree)
            if len(frames) != 1 or frames[0].get("name") != main_window["name"]:
                raise Failure("the accessible windows shown are %s, not the main window %r alone" %
                              ([f.get("name") for f in frames], main_window["name"]))

        incoming = bob.count("callNotification", "STATE_INCOMING")
        if incoming != 1:
            raise Failure("bob was called %d times, not once" % incoming)

        # SIGTERM: the quit sequence as confirmed, the call ended, the core gone.
        client.send_signal(signal.SIGTERM)
        try:
            code = client.wait(30)
        except subprocess.TimeoutExpired:
            raise Failure("korvanta did not end within 30 s of SIGTERM")
        if code != 0:
            raise Failure("korvanta ended with %d after SIGTERM" % code)
        if not wait_until(lambda: bob.count("callNotification", "STATE_TERMINATED") > 0, 20,
                          0.3):
            raise Failure("bob's call did not end with the client")
        if not wait_until(lambda: not kamailio.registered("alice"), 20, 0.5):
            raise Failure("alice's binding stayed after the client ended")
        print("korvanta ended on SIGTERM; bob's call terminated; alice unregistered", flush=True)
    except Failure as error:
        failure = str(error)
    except (OSError, subprocess.SubprocessError) as error:
        failure = "%s: %s" % (type(error).__name__, error)
    finally:
        procs.stop_all()

    for path in pictures:
        print("picture %s" % path)
    if bob is not None:
        print("bob's events:")
        for line in bob.event_lines():
            print("  " + line)
    if args.keep or failure:
        print("scratch folders kept in %s" % scratch)
    elif pictures and os.path.dirname(out) == scratch:
        # Only the pictures stay, at the paths printed above.
        for name in os.listdir(scratch):
            path = os.path.join(scratch, name)
            if path == out:
                continue
            if os.path.isdir(path) and not os.path.islink(path):
                shutil.rmtree(path, ignore_errors=True)
            else:
                try:
                    os.remove(path)
                except OSError:
                    pass
    else:
        # Nothing of the scratch folder is kept (no pictures, or they went to --out).
        shutil.rmtree(scratch, ignore_errors=True)
    if failure:
        print("FAIL: " + failure)
        return 1
    print("PASS")
    return 0


def remembered_size(home):
    # The size the client keeps for the main window's active state in its
    # settings; the window's first size (960 x 600) until it keeps one.
    width, height = DEFAULT_SIZE
    path = os.path.join(home["XDG_CONFIG_HOME"], "korvanta", "korvanta.conf")
    with open(path, errors="replace") as f:
        for line in f:
            key, _, value = line.strip().partition("=")
            if key == "zunLastActiveUserWidth" and value.isdigit():
                width = int(value)
            elif key == "zunLastActiveUserHeight" and value.isdigit():
                height = int(value)
    return width, height


if __name__ == "__main__":
    sys.exit(main())
