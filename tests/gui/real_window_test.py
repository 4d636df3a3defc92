#!/usr/bin/python3
"""Runs the real desktop program under a real X server and checks it as a person would.

  real_window_test.py --program bundle/tarvelle --fixture-writer tarvelle_write_fixture --artifacts DIR

1. Writes a Call of Pripyat fixture save with a known amount of money.
2. Starts Xvfb on a display it picks itself (-displayfd) inside a private D-Bus session
   (dbus-run-session), so that the accessibility bus is ours alone. HOME and the XDG folders point
   into the run's scratch folder, so backups and settings never reach the machine's real home.
3. Runs `tarvelle FIXTURE` on the xcb platform with accessibility on, waits for its window to map,
   finds the application in the AT-SPI tree by process id and reads the money card through it.
4. Grabs the window's pixels into DIR/real_window.png and checks they are not blank.
5. Closes the window with Ctrl+Q and expects exit code 0.
6. Writes a second fixture inside the scratch folder and opens it. Through the accessibility tree
   only (Value and Action), sets "Новая сумма" to the new money, presses "Застейджить баланс" and
   then "Сохранить", and waits for the status line to name the copy, {stem}-edited{suffix} beside
   the source. Grabs DIR/real_window_saved.png.
7. Checks the result with the bundle's tarvelle-cli: `inspect` reads the new money from the copy,
   the source is byte for byte what the fixture writer wrote, and the first backup folder (under
   XDG_DATA_HOME) holds exactly one backup of the source and its journal, which `backups` lists
   as verified.
8. Closes that window through the window manager's close message (WM_DELETE_WINDOW) and expects
   exit code 0 again.

Needs Debian's python3 with python3-gi, gir1.2-atspi-2.0 and python3-xlib, and xvfb, dbus and
at-spi2-core. Every wait is bounded and polled; the whole run has a hard time limit, and Xvfb, the
program and the session's buses are ended on every way out.
"""

import argparse
import array
import json
import os
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import warnings
import zlib
from collections import Counter

INNER_MARK = "TARVELLE_REAL_WINDOW_INNER"
STATUS_DONE = "Анализ завершён; snapshot готов"
STATUS_FAILED = "Анализ не выполнен"
MONEY_CAPTION = "Деньги"
WINDOW_TITLE = "Tarvelle"
MONEY_FIELD = "Новая сумма"
STAGE_MONEY = "Застейджить баланс"
SAVE_BUTTON = "Сохранить"
STATUS_SAVED_PREFIX = "Сохранено: "
STATUS_SAVED = STATUS_SAVED_PREFIX + "{path} · бэкап исходного сделан"
STATUS_OPERATION_FAILED = "Операция не выполнена"
APP_DIR_NAME = "Tarvelle"


class Failure(Exception):
    """A check that did not hold; the message says what was seen."""


def log(message):
    print(f"[real_window {time.monotonic() - START:6.2f}s] {message}", flush=True)


START = time.monotonic()


def parse_arguments(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", required=True, help="the bundle's tarvelle executable")
    parser.add_argument("--fixture-writer", required=True, help="tarvelle_write_fixture")
    parser.add_argument("--artifacts", required=True, help="folder for the screenshots")
    parser.add_argument("--plugin", help="the Qt plugin the program must load (checked to be the bundle's)")
    parser.add_argument("--cli", help="the bundle's tarvelle-cli (default: the one beside --program)")
    parser.add_argument("--fixture", help="where to write the fixture save (default: a scratch folder)")
    parser.add_argument("--money", type=int, default=31337, help="money written into the fixture")
    parser.add_argument("--expect-money", help="money the window must show (default: --money)")
    parser.add_argument("--new-money", type=int, default=4242, help="money set in the window and saved")
    parser.add_argument("--timeout", type=float, default=150.0, help="hard limit for the whole run, seconds")
    parser.add_argument("--wait", type=float, default=30.0, help="limit for each single wait, seconds")
    return parser.parse_args(argv)


# --------------------------------------------------------------------------------------------
# The outer process: a private D-Bus session, a hard time limit, and no process left behind.
# --------------------------------------------------------------------------------------------


def become_subreaper():
    """Makes this process the parent of every orphan below it (PR_SET_CHILD_SUBREAPER), so that the
    buses the session leaves behind are ours to reap and to end, whatever the machine's init does."""
    try:
        import ctypes
        libc = ctypes.CDLL(None, use_errno=True)
        return libc.prctl(36, 1, 0, 0, 0) == 0
    except (OSError, AttributeError):
        return False


def reap():
    while True:
        try:
            pid, _ = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            return
        if pid == 0:
            return


def kill_group(pgid, grace):
    """Ends every process still in our own process group `pgid`: TERM, then KILL after `grace`."""
    for sig, pause in ((signal.SIGTERM, grace), (signal.SIGKILL, 5.0)):
        reap()
        try:
            os.killpg(pgid, sig)
        except ProcessLookupError:
            return
        deadline = time.monotonic() + pause
        while time.monotonic() < deadline:
            reap()
            try:
                os.killpg(pgid, 0)
            except ProcessLookupError:
                return
            time.sleep(0.02)


def outer_main(args, argv):
    for tool in ("dbus-run-session", "Xvfb"):
        if shutil.which(tool) is None:
            print(f"real_window: {tool} is missing; run scripts/install-deps", file=sys.stderr)
            return 1
    become_subreaper()
    scratch = tempfile.mkdtemp(prefix="tarvelle-real-window-")
    # A home of its own: no settings, saves or caches of whoever runs the test leak in or out.
    home = os.path.join(scratch, "home")
    runtime = os.path.join(scratch, "runtime")
    os.makedirs(home)
    os.makedirs(runtime, mode=0o700)
    env = dict(os.environ)
    for name in ("DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "AT_SPI_BUS_ADDRESS", "XAUTHORITY",
                 "SESSION_MANAGER", "QT_QPA_PLATFORM", "QT_QPA_PLATFORMTHEME", "QT_STYLE_OVERRIDE"):
        env.pop(name, None)
    # The driver inside the session writes to our own stdout and stderr; the buses' chatter goes to
    # a log that is shown only when the run fails.
    out_fd, err_fd = os.dup(1), os.dup(2)
    env.update({
        INNER_MARK: f"{scratch}:{out_fd}:{err_fd}",
        "HOME": home,
        "XDG_RUNTIME_DIR": runtime,
        "XDG_CONFIG_HOME": os.path.join(home, ".config"),
        "XDG_DATA_HOME": os.path.join(home, ".local", "share"),
        "XDG_CACHE_HOME": os.path.join(home, ".cache"),
    })
    command = ["dbus-run-session", "--", sys.executable, os.path.abspath(__file__)] + argv
    bus_log = os.path.join(scratch, "session-bus.log")
    stop = {"signal": None}
    code = 1
    try:
        with open(bus_log, "wb") as log_file:
            # Its own process group, so that everything the session starts can be ended by that group's id.
            session = subprocess.Popen(command, env=env, start_new_session=True, stdin=subprocess.DEVNULL,
                                       stdout=log_file, stderr=log_file, pass_fds=(out_fd, err_fd))
        os.close(out_fd)
        os.close(err_fd)

        def forward(signum, _frame):
            stop["signal"] = signum
            kill_group(session.pid, 3.0)

        signal.signal(signal.SIGTERM, forward)
        signal.signal(signal.SIGINT, forward)
        try:
            code = session.wait(timeout=args.timeout)
        except subprocess.TimeoutExpired:
            print(f"real_window: FAILED: hard time limit of {args.timeout:.0f} s reached; ending the run",
                  file=sys.stderr, flush=True)
            code = 1
        # Buses and services that outlive the session end with it (they normally end by themselves).
        kill_group(session.pid, 3.0)
        if code != 0:
            with open(bus_log, encoding="utf-8", errors="replace") as f:
                chatter = f.read().strip()
            if chatter:
                print(f"--- D-Bus session log ---\n{chatter}", file=sys.stderr, flush=True)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    if stop["signal"] is not None:
        return 128 + stop["signal"]
    return code


# --------------------------------------------------------------------------------------------
# The inner process, inside the D-Bus session: the X server, the program and the checks.
# --------------------------------------------------------------------------------------------


def wait_for(what, predicate, timeout, interval=0.05, alive=None):
    """Polls `predicate` until it returns something true; returns that, or raises Failure."""
    deadline = time.monotonic() + timeout
    while True:
        if alive is not None:
            alive()
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise Failure(f"timed out after {timeout:.0f} s waiting for {what}")
        time.sleep(interval)


class XServer:
    def __init__(self, scratch, timeout):
        read_end, write_end = os.pipe()
        self.log_path = os.path.join(scratch, "xvfb.log")
        with open(self.log_path, "wb") as log_file:
            self.process = subprocess.Popen(
                ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1600x1000x24", "-nolisten", "tcp",
                 "-noreset"],
                pass_fds=(write_end,), stdout=log_file, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        os.close(write_end)
        number = b""
        deadline = time.monotonic() + timeout
        try:
            while not number.endswith(b"\n"):
                remaining = deadline - time.monotonic()
                if remaining <= 0:
                    raise Failure(f"Xvfb did not report a display within {timeout:.0f} s\n{self.log()}")
                ready, _, _ = select.select([read_end], [], [], remaining)
                if ready:
                    chunk = os.read(read_end, 64)
                    if not chunk:
                        raise Failure(f"Xvfb exited before reporting a display\n{self.log()}")
                    number += chunk
        finally:
            os.close(read_end)
        self.display = ":" + number.decode().strip()
        log(f"Xvfb is up on display {self.display} (pid {self.process.pid})")

    def log(self):
        try:
            with open(self.log_path, encoding="utf-8", errors="replace") as f:
                return "Xvfb log:\n" + f.read()
        except OSError:
            return ""

    def stop(self):
        stop_process(self.process, 5.0)


def stop_process(process, grace):
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(timeout=grace)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


class Program:
    """One run of the desktop program, with its output kept in files."""

    def __init__(self, args, display, fixture, scratch, run):
        self.out_path = os.path.join(scratch, f"program-{run}.stdout")
        self.err_path = os.path.join(scratch, f"program-{run}.stderr")
        env = dict(os.environ)
        env.pop(INNER_MARK, None)
        env.update({
            "DISPLAY": display,
            "QT_QPA_PLATFORM": "xcb",  # ctest's and `make test`'s offscreen must not reach this program
            "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
        })
        with open(self.out_path, "wb") as out, open(self.err_path, "wb") as err:
            # The texts it looks for are the Russian ones, whatever the runner's locale.
            self.process = subprocess.Popen([args.program, "--lang", "ru", fixture], env=env, stdout=out,
                                            stderr=err, stdin=subprocess.DEVNULL)
        self.pid = self.process.pid
        log(f"started {args.program} {fixture} (pid {self.pid})")

    def alive(self):
        code = self.process.poll()
        if code is not None:
            raise Failure(f"the program exited early with code {code}")

    def wait_exit(self, timeout):
        try:
            return self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            return None

    def output(self):
        parts = []
        for label, path in (("stdout", self.out_path), ("stderr", self.err_path)):
            try:
                with open(path, encoding="utf-8", errors="replace") as f:
                    text = f.read()
            except OSError:
                text = ""
            if text.strip():
                parts.append(f"--- program {label} (pid {self.pid}) ---\n{text.rstrip()}")
        return "\n".join(parts)

    def stop(self):
        stop_process(self.process, 5.0)


# ----------------------------------------------------------------------------- X11 (python-xlib)


class X11:
    def __init__(self, display_name):
        from Xlib import X, Xatom, display
        self.X = X
        self.Xatom = Xatom
        self.display = display.Display(display_name)
        self.root = self.display.screen().root
        self.atom_pid = self.display.intern_atom("_NET_WM_PID")
        self.atom_protocols = self.display.intern_atom("WM_PROTOCOLS")
        self.atom_delete = self.display.intern_atom("WM_DELETE_WINDOW")

    def close(self):
        self.display.close()

    def _pid_of(self, window):
        prop = window.get_full_property(self.atom_pid, self.Xatom.CARDINAL)
        return prop.value[0] if prop is not None and len(prop.value) > 0 else None

    def mapped_window(self, pid):
        """The program's viewable top-level window, or None. Without a window manager the top-level
        windows are the root's own children."""
        from Xlib import error
        for window in self.root.query_tree().children:
            try:
                if window.get_attributes().map_state != self.X.IsViewable or self._pid_of(window) != pid:
                    continue
                geometry = window.get_geometry()
                if geometry.width >= 100 and geometry.height >= 100:
                    return window
            except error.XError:
                continue  # gone in between
        return None

    def describe_windows(self):
        from Xlib import error
        lines = []
        for window in self.root.query_tree().children:
            try:
                attributes = window.get_attributes()
                geometry = window.get_geometry()
                state = {self.X.IsViewable: "viewable", self.X.IsUnmapped: "unmapped"}.get(
                    attributes.map_state, "unviewable")
                lines.append(f"  0x{window.id:x} {state} {geometry.width}x{geometry.height} "
                             f"pid {self._pid_of(window)} {self.title(window)!r}")
            except error.XError:
                continue
        return "top-level X windows:\n" + ("\n".join(lines) if lines else "  (none)")

    def title(self, window):
        name = window.get_full_property(self.display.intern_atom("_NET_WM_NAME"),
                                        self.display.intern_atom("UTF8_STRING"))
        if name is not None:
            value = name.value
            return value.decode("utf-8", "replace") if isinstance(value, bytes) else str(value)
        return str(window.get_wm_name() or "")

    def screenshot(self, window):
        """The window's pixels as (width, height, RGB bytes, one int per pixel)."""
        geometry = window.get_geometry()
        width, height = geometry.width, geometry.height
        image = window.get_image(0, 0, width, height, self.X.ZPixmap, 0xFFFFFFFF)
        data = image.data if isinstance(image.data, bytes) else bytes(image.data)
        formats = {f.depth: f for f in self.display.display.info.pixmap_formats}
        bits = formats[image.depth].bits_per_pixel
        if bits != 32 or len(data) < width * height * 4:
            raise Failure(f"unexpected image format: depth {image.depth}, {bits} bits per pixel, {len(data)} bytes")
        # 24-bit TrueColor in 32-bit pixels; the byte order is the server's.
        lsb = self.display.display.info.image_byte_order == self.X.LSBFirst
        r, g, b = (2, 1, 0) if lsb else (1, 2, 3)
        rgb = bytearray(width * height * 3)
        rgb[0::3] = data[r::4]
        rgb[1::3] = data[g::4]
        rgb[2::3] = data[b::4]
        pixels = bytearray(data[:width * height * 4])
        pixels[(3 if lsb else 0)::4] = bytes(width * height)  # the unused byte
        return width, height, bytes(rgb), array.array("I", pixels)

    def focus(self, window, timeout):
        """Gives the window the keyboard focus as `xdotool windowfocus --sync` would."""
        def focused():
            self.display.set_input_focus(window, self.X.RevertToParent, self.X.CurrentTime)
            self.display.sync()
            focus = self.display.get_input_focus().focus
            return getattr(focus, "id", focus) == window.id
        wait_for("the window to take the keyboard focus", focused, timeout, interval=0.1)

    def press(self, *keysyms):
        """Presses the keys in order and releases them in reverse, through XTEST."""
        from Xlib import XK
        from Xlib.ext import xtest
        codes = []
        for name in keysyms:
            code = self.display.keysym_to_keycode(XK.string_to_keysym(name))
            if code == 0:
                raise Failure(f"no key code for {name}")
            codes.append(code)
        for code in codes:
            xtest.fake_input(self.display, self.X.KeyPress, code)
        for code in reversed(codes):
            xtest.fake_input(self.display, self.X.KeyRelease, code)
        self.display.sync()

    def delete_window(self, window):
        """Sends the window manager's close: WM_PROTOCOLS carrying WM_DELETE_WINDOW."""
        from Xlib.protocol import event
        protocols = window.get_wm_protocols() or []
        if self.atom_delete not in protocols:
            raise Failure(f"the window does not take part in WM_DELETE_WINDOW (WM_PROTOCOLS: {list(protocols)})")
        message = event.ClientMessage(window=window, client_type=self.atom_protocols,
                                      data=(32, [self.atom_delete, self.X.CurrentTime, 0, 0, 0]))
        window.send_event(message, event_mask=self.X.NoEventMask)
        self.display.sync()


def write_png(path, width, height, rgb):
    def chunk(kind, payload):
        return (struct.pack(">I", len(payload)) + kind + payload
                + struct.pack(">I", zlib.crc32(kind + payload) & 0xFFFFFFFF))
    stride = width * 3
    raw = b"".join(b"\x00" + rgb[y * stride:(y + 1) * stride] for y in range(height))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(raw, 6)))
        f.write(chunk(b"IEND", b""))


def colour_census(pixels):
    """How many distinct colours, the share of the most common one, and that colour."""
    counts = Counter(pixels)
    top_colour, top_count = counts.most_common(1)[0]
    return len(counts), top_count / len(pixels), top_colour


# ------------------------------------------------------------------------------ AT-SPI (gi Atspi)


class Accessibility:
    def __init__(self):
        import gi
        gi.require_version("Atspi", "2.0")
        from gi.repository import Atspi, GLib
        self.Atspi = Atspi
        self.GLib = GLib
        Atspi.init()
        try:
            Atspi.set_timeout(5000, 15000)  # each call: 5 s, a starting application: 15 s
        except (AttributeError, TypeError):
            pass

    def pump(self):
        context = self.GLib.MainContext.default()
        while context.pending():
            context.iteration(False)

    def application(self, pid):
        self.pump()
        desktop = self.Atspi.get_desktop(0)
        for index in range(desktop.get_child_count()):
            try:
                app = desktop.get_child_at_index(index)
                if app is not None and app.get_process_id() == pid:
                    return app
            except self.GLib.Error:
                continue
        return None

    def applications(self):
        names = []
        desktop = self.Atspi.get_desktop(0)
        for index in range(desktop.get_child_count()):
            try:
                app = desktop.get_child_at_index(index)
                names.append(f"{app.get_name()!r} (pid {app.get_process_id()})")
            except self.GLib.Error as error:
                names.append(f"<unreadable: {error.message}>")
        return names

    def nodes(self, app, limit=5000):
        """Every node under the application as dicts, depth first; fresh values, not cached ones."""
        self.pump()
        try:
            app.clear_cache()
        except self.GLib.Error:
            pass
        found = []

        def visit(node, depth, parent):
            if len(found) >= limit:
                return
            try:
                entry = {
                    "node": node, "depth": depth, "parent": parent,
                    "role": node.get_role_name(), "name": node.get_name() or "",
                    "description": node.get_description() or "",
                }
                count = node.get_child_count()
            except self.GLib.Error:
                return
            found.append(entry)
            entry["children"] = []
            for index in range(count):
                try:
                    child = node.get_child_at_index(index)
                except self.GLib.Error:
                    continue
                if child is not None:
                    before = len(found)
                    visit(child, depth + 1, entry)
                    if len(found) > before:
                        entry["children"].append(found[before])

        visit(app, 0, None)
        return found

    def has_state(self, node, name):
        try:
            node.clear_cache()
        except self.GLib.Error:
            pass
        return node.get_state_set().contains(getattr(self.Atspi.StateType, name))

    def set_value(self, node, value, what):
        """Sets the control's value through its Value interface, as a screen reader's user would."""
        if "Value" not in node.get_interfaces():
            raise Failure(f"{what} offers no AT-SPI Value interface (only {node.get_interfaces()})")
        low, high = node.get_minimum_value(), node.get_maximum_value()
        if not low <= value <= high:
            raise Failure(f"{what} takes {low:.0f}..{high:.0f}, not {value}")
        if not node.set_current_value(float(value)):
            raise Failure(f"{what} refused the value {value}")

    def press(self, node, what):
        """Runs the control's press action through its Action interface."""
        # The bindings hide get_action_name's replacement, Action.get_name, behind Accessible.get_name.
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", DeprecationWarning)
            names = [node.get_action_name(index) for index in range(node.get_n_actions())]
        for index, name in enumerate(names):
            if name.lower() in ("press", "click"):
                if not node.do_action(index):
                    raise Failure(f"{what}: the action {name!r} reported failure")
                return
        raise Failure(f"{what} offers no press action (actions: {names})")


def describe_tree(nodes):
    lines = []
    for entry in nodes:
        text = f"{'  ' * entry['depth']}[{entry['role']}] {entry['name']!r}"
        if entry["description"]:
            text += f" — {entry['description']!r}"
        lines.append(text)
    return "accessibility tree:\n" + "\n".join(lines)


def read_money(nodes):
    """The money card's value through its description, and through its caption's sibling."""
    by_description = [e for e in nodes if e["role"] == "label" and e["description"] == MONEY_CAPTION]
    by_caption = []
    for entry in nodes:
        if entry["role"] == "label" and entry["name"] == MONEY_CAPTION and entry["parent"] is not None:
            siblings = entry["parent"]["children"]
            position = siblings.index(entry)
            by_caption += [s for s in siblings[position + 1:position + 2] if s["role"] == "label"]
    return by_description, by_caption


def find_control(atspi, nodes, name, roles):
    """The one control with this accessible name and one of these roles that is on screen."""
    matches = [e for e in nodes if e["name"] == name and e["role"] in roles]
    showing = [e for e in matches if atspi.has_state(e["node"], "SHOWING")]
    if len(showing) != 1:
        raise Failure(f"expected one showing {' or '.join(roles)} named {name!r}, found {len(showing)} "
                      f"(and {len(matches) - len(showing)} hidden)")
    return showing[0]["node"]


# ------------------------------------------------------------------------------------- the checks


def start_and_find(args, xvfb, x11, atspi, fixture, scratch, run, state):
    program = Program(args, xvfb.display, fixture, scratch, run)
    state["program"] = program
    state["nodes"] = None
    window = wait_for("the window to be mapped", lambda: x11.mapped_window(program.pid), args.wait,
                      alive=program.alive)
    title = x11.title(window)
    log(f"window 0x{window.id:x} mapped, title {title!r}")
    if WINDOW_TITLE not in title:
        raise Failure(f"the window's title is {title!r}, not {WINDOW_TITLE!r}")
    app = wait_for(f"pid {program.pid} in the AT-SPI tree", lambda: atspi.application(program.pid), args.wait,
                   interval=0.1, alive=program.alive)
    state["app"] = app
    log(f"AT-SPI application {app.get_name()!r} found by pid {program.pid}")
    return program, window, app


def wait_analysed(args, atspi, program, app, state):
    def analysed():
        nodes = atspi.nodes(app)
        state["nodes"] = nodes
        names = [e["name"] for e in nodes]
        failed = [n for n in names if n.startswith(STATUS_FAILED)]
        if failed:
            raise Failure(f"the inspection failed: {failed[0]!r} (the error line is in the tree below)")
        return nodes if STATUS_DONE in names else None
    nodes = wait_for(f"the status line {STATUS_DONE!r}", analysed, args.wait, interval=0.2, alive=program.alive)
    log(f"status line reads {STATUS_DONE!r} ({len(nodes)} accessible nodes)")
    return nodes


def close_and_expect_clean_exit(args, program, how):
    code = program.wait_exit(args.wait)
    if code is None:
        raise Failure(f"the program did not exit within {args.wait:.0f} s after {how}")
    if code != 0:
        raise Failure(f"the program exited with code {code} after {how}")
    log(f"the program exited with code 0 after {how}")
    output = program.output()
    if output:
        print(output, flush=True)


def take_screenshot(args, x11, program, window, name):
    """Writes the window's pixels to DIR/name once they have settled, and fails on a blank window."""
    os.makedirs(args.artifacts, exist_ok=True)
    png = os.path.join(os.path.abspath(args.artifacts), name)
    # Painting follows the accessible text closely but not at once: poll until the picture has
    # content and is the same twice running.
    last = {"image": None}

    def settled():
        image = x11.screenshot(window)
        steady = last["image"] is not None and last["image"][2] == image[2]
        last["image"] = image
        if not steady:
            return None
        distinct, top_share, _ = colour_census(image[3])
        return image if distinct > 16 and top_share < 0.97 else None
    try:
        image = wait_for("a painted, steady window", settled, 10.0, interval=0.2, alive=program.alive)
    except Failure:
        image = last["image"]
    width, height, rgb, pixels = image
    write_png(png, width, height, rgb)
    distinct, top_share, top_colour = colour_census(pixels)
    log(f"screenshot {png}: {width}x{height}, {distinct} distinct colours, "
        f"most common 0x{top_colour:06x} on {top_share:.1%} of the pixels")
    print(f"SCREENSHOT: {png}", flush=True)
    if distinct <= 16 or top_share >= 0.97:
        raise Failure(f"the window looks blank: {distinct} distinct colours, one covers {top_share:.1%}")


def write_fixture(args, path):
    """Writes a fixture save and returns its bytes, as the writer left them."""
    writer = subprocess.run([args.fixture_writer, "cop", path, str(args.money)], capture_output=True,
                            text=True, timeout=args.wait)
    if writer.returncode != 0:
        raise Failure(f"the fixture writer exited with {writer.returncode}: {writer.stderr.strip()}")
    log(f"fixture {path} written with money {args.money}")
    with open(path, "rb") as f:
        return f.read()


def run_cli(args, *words):
    """Runs the bundle's tarvelle-cli and returns its JSON document."""
    command = [args.cli, *words]
    env = dict(os.environ)
    env.pop(INNER_MARK, None)
    try:
        done = subprocess.run(command, capture_output=True, text=True, timeout=args.wait, env=env,
                              stdin=subprocess.DEVNULL)
    except subprocess.TimeoutExpired:
        raise Failure(f"`{' '.join(command)}` did not finish within {args.wait:.0f} s") from None
    if done.returncode != 0:
        raise Failure(f"`{' '.join(command)}` exited with {done.returncode}: {done.stderr.strip()}")
    try:
        return json.loads(done.stdout)
    except json.JSONDecodeError as error:
        raise Failure(f"`{' '.join(command)}` printed no JSON ({error}): {done.stdout[:400]!r}") from None


def edit_and_save(args, atspi, program, app, source, state):
    """Sets the money, stages it and saves, all through the accessibility tree; returns the copy's path."""
    stem, suffix = os.path.splitext(source)
    copy = f"{stem}-edited{suffix}"
    expected_status = STATUS_SAVED.format(path=copy)
    nodes = atspi.nodes(app)
    state["nodes"] = nodes
    field = find_control(atspi, nodes, MONEY_FIELD, ("spin button",))
    stage = find_control(atspi, nodes, STAGE_MONEY, ("push button",))
    save = find_control(atspi, nodes, SAVE_BUTTON, ("push button",))
    for node, what in ((field, MONEY_FIELD), (stage, STAGE_MONEY)):
        if not atspi.has_state(node, "ENABLED"):
            raise Failure(f"{what!r} is disabled after a successful analysis")
    if atspi.has_state(save, "ENABLED"):
        raise Failure(f"{SAVE_BUTTON!r} is enabled before anything is staged")

    atspi.set_value(field, args.new_money, repr(MONEY_FIELD))
    # The field's own value, and the line above it that follows the field until the money is staged.
    wait_for(f"{MONEY_FIELD!r} to hold {args.new_money}",
             lambda: round(field.get_current_value()) == args.new_money, args.wait, interval=0.1,
             alive=program.alive)
    following = f"{args.money} → {args.new_money}"

    def follows():
        nodes = atspi.nodes(app)
        state["nodes"] = nodes
        return any(e["role"] == "label" and e["name"].startswith(following) for e in nodes)
    wait_for(f"the money line to read {following!r}", follows, args.wait, interval=0.2, alive=program.alive)
    log(f"{MONEY_FIELD!r} set to {args.new_money} through AT-SPI Value; the money line reads {following!r}")

    atspi.press(stage, repr(STAGE_MONEY))
    wait_for(f"{SAVE_BUTTON!r} to become enabled once the money is staged",
             lambda: atspi.has_state(save, "ENABLED"), args.wait, interval=0.1, alive=program.alive)
    log(f"{STAGE_MONEY!r} pressed; {SAVE_BUTTON!r} is enabled")

    if os.path.lexists(copy):
        raise Failure(f"the copy {copy} exists before the save")
    atspi.press(save, repr(SAVE_BUTTON))
    log(f"{SAVE_BUTTON!r} pressed")

    def saved():
        nodes = atspi.nodes(app)
        state["nodes"] = nodes
        # The changes tab, hidden behind the overview, keeps a receipt line of its own.
        lines = [e["name"] for e in nodes if e["role"] == "label" and
                 e["name"].startswith((STATUS_SAVED_PREFIX, STATUS_OPERATION_FAILED)) and
                 atspi.has_state(e["node"], "SHOWING")]
        if STATUS_OPERATION_FAILED in lines:
            raise Failure(f"the save failed: the status line reads {STATUS_OPERATION_FAILED!r} "
                          "(the error line is in the tree below)")
        other = [line for line in lines if line != expected_status]
        if other:
            raise Failure(f"the status line reads {other[0]!r}, expected {expected_status!r}")
        return expected_status in lines
    wait_for(f"the status line {expected_status!r}", saved, args.wait, interval=0.2, alive=program.alive)
    log(f"status line reads {expected_status!r}")
    return copy


def check_saved(args, source, source_bytes, copy, backup_dir):
    """Checks the written copy, the untouched source and the backup with the command-line program."""
    with open(source, "rb") as f:
        if f.read() != source_bytes:
            raise Failure(f"the source {source} changed: it is no longer what the fixture writer wrote")
    before = run_cli(args, "inspect", source)["info"]
    written = run_cli(args, "inspect", copy)["info"]
    log(f"tarvelle-cli inspect: source money {before['money']}, copy money {written['money']}, "
        f"copy crc_ok {written['crc_ok']}")
    if before["money"] != args.money:
        raise Failure(f"tarvelle-cli reads {before['money']} from the source, expected {args.money}")
    if written["money"] != args.new_money:
        raise Failure(f"tarvelle-cli reads {written['money']} from the copy, expected {args.new_money}")
    if written["crc_ok"] is not True:
        raise Failure(f"the copy's checksum does not hold: stored {written['stored_crc32']}, "
                      f"computed {written['computed_crc32']}")

    entries = sorted(os.listdir(backup_dir)) if os.path.isdir(backup_dir) else []
    if len(entries) != 2:
        raise Failure(f"expected a backup and its journal in {backup_dir}, found {entries}")
    records = run_cli(args, "backups", "--dir", backup_dir)
    if len(records) != 1:
        raise Failure(f"tarvelle-cli backups lists {len(records)} records in {backup_dir}: {records}")
    record = records[0]
    listed = {os.path.basename(record["backup_path"]), os.path.basename(record["journal_path"])}
    if listed != set(entries) or not record["journal_path"].endswith(".json"):
        raise Failure(f"the backup folder holds {entries}, the journal names {sorted(listed)}")
    for key, want in (("status", "verified"), ("source_path", source), ("output_path", copy)):
        if record[key] != want:
            raise Failure(f"the journal's {key} is {record[key]!r}, expected {want!r}: {record}")
    with open(record["backup_path"], "rb") as f:
        if f.read() != source_bytes:
            raise Failure(f"the backup {record['backup_path']} is not the source as it was")
    log(f"backup {record['backup_path']} holds the source; journal {record['journal_path']} is verified")


def inner_main(args):
    scratch, out_fd, err_fd = os.environ[INNER_MARK].rsplit(":", 2)
    sys.stdout.flush()
    sys.stderr.flush()
    os.dup2(int(out_fd), 1)
    os.dup2(int(err_fd), 2)
    os.close(int(out_fd))
    os.close(int(err_fd))
    expected = args.expect_money if args.expect_money is not None else str(args.money)
    state = {"program": None, "app": None, "nodes": None}
    xvfb = x11 = atspi = None

    def on_term(signum, _frame):
        raise SystemExit(128 + signum)
    signal.signal(signal.SIGTERM, on_term)

    try:
        program_path = os.path.abspath(args.program)
        plugin = os.path.join(os.path.dirname(program_path), "ui", "libtarvelle_ui.so")
        if not os.path.isfile(plugin):
            raise Failure(f"the program's UI plugin is missing: {plugin}")
        if args.plugin and os.path.realpath(args.plugin) != os.path.realpath(plugin):
            raise Failure(f"the built plugin {args.plugin} is not the one the program loads ({plugin})")
        args.program = program_path
        cli = os.path.join(os.path.dirname(program_path), "tarvelle-cli")
        if not os.access(cli, os.X_OK):
            raise Failure(f"the bundle's tarvelle-cli is missing: {cli}")
        if args.cli and os.path.realpath(args.cli) != os.path.realpath(cli):
            raise Failure(f"the built tarvelle-cli {args.cli} is not the bundle's ({cli})")
        args.cli = cli
        if args.new_money == args.money:
            raise Failure(f"--new-money {args.new_money} is the fixture's own money; the save would show nothing")
        # The program writes backups under these; they must be ours before anything runs.
        for name in ("HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME"):
            if not os.environ.get(name, "").startswith(scratch + os.sep):
                raise Failure(f"{name} is {os.environ.get(name)!r}, not inside the scratch folder {scratch}")
        backup_dir = os.path.join(os.environ["XDG_DATA_HOME"], APP_DIR_NAME, "backups")

        fixture = os.path.abspath(args.fixture) if args.fixture else os.path.join(scratch, "real_window.scop")
        write_fixture(args, fixture)

        xvfb = XServer(scratch, args.wait)
        x11 = X11(xvfb.display)
        atspi = Accessibility()

        # First run: read the money, take the screenshot, close with Ctrl+Q.
        program, window, app = start_and_find(args, xvfb, x11, atspi, fixture, scratch, 1, state)
        nodes = wait_analysed(args, atspi, program, app, state)
        by_description, by_caption = read_money(nodes)
        if len(by_description) != 1:
            raise Failure(f"expected one label described {MONEY_CAPTION!r}, found {len(by_description)}")
        if not by_caption:
            raise Failure(f"no value label beside the caption {MONEY_CAPTION!r}")
        shown = by_description[0]["name"]
        beside = by_caption[0]["name"]
        log(f"money card: value {shown!r} (by description), {beside!r} (beside the caption)")
        if shown != expected or beside != expected:
            raise Failure(f"the money card shows {shown!r} / {beside!r}, expected {expected!r}")

        take_screenshot(args, x11, program, window, "real_window.png")

        x11.focus(window, args.wait)
        x11.press("Control_L", "q")
        log("Ctrl+Q pressed in the focused window")
        close_and_expect_clean_exit(args, program, "Ctrl+Q")
        state["program"] = None

        # Second run, on a save of its own in the scratch folder (the copy is written beside it,
        # whatever --fixture says): edit and save through the tree, check with the command line,
        # close through the window manager's close message.
        source = os.path.join(scratch, "edit", "real_window.scop")
        os.makedirs(os.path.dirname(source))
        source_bytes = write_fixture(args, source)
        program, window, app = start_and_find(args, xvfb, x11, atspi, source, scratch, 2, state)
        wait_analysed(args, atspi, program, app, state)
        copy = edit_and_save(args, atspi, program, app, source, state)
        take_screenshot(args, x11, program, window, "real_window_saved.png")
        check_saved(args, source, source_bytes, copy, backup_dir)
        x11.delete_window(window)
        log("WM_DELETE_WINDOW sent")
        close_and_expect_clean_exit(args, program, "WM_DELETE_WINDOW")
        state["program"] = None
        print(f"real_window: PASSED (money read through AT-SPI, screenshots not blank, clean exit after "
              f"Ctrl+Q; money set to {args.new_money}, staged and saved through AT-SPI, the copy read back "
              f"by tarvelle-cli, the source untouched, a verified backup and journal in the scratch "
              f"home; clean exit after WM_DELETE_WINDOW)", flush=True)
        return 0
    except Exception as error:  # every failure is reported the same way
        kind = "" if isinstance(error, Failure) else f"{type(error).__name__}: "
        print(f"real_window: FAILED: {kind}{error}", file=sys.stderr, flush=True)
        try:
            if state.get("nodes"):
                print(describe_tree(state["nodes"]), file=sys.stderr)
            elif atspi is not None:
                print("AT-SPI applications: " + (", ".join(atspi.applications()) or "(none)"), file=sys.stderr)
        except Exception as inner:  # the report must not hide the failure
            print(f"(could not list the accessibility tree: {inner})", file=sys.stderr)
        try:
            if x11 is not None and not state.get("nodes"):
                print(x11.describe_windows(), file=sys.stderr)
        except Exception as inner:  # the report must not hide the failure
            print(f"(could not list the X windows: {inner})", file=sys.stderr)
        if xvfb is not None and not isinstance(error, Failure):
            print(xvfb.log(), file=sys.stderr)
        return 1
    finally:
        program = state.get("program")
        if program is not None:  # still running, or ended in a failure
            program.stop()
            output = program.output()
            if output:
                print(output, file=sys.stderr, flush=True)
        if x11 is not None:
            try:
                x11.close()
            except Exception:
                pass
        if xvfb is not None:
            xvfb.stop()


def main():
    argv = sys.argv[1:]
    args = parse_arguments(argv)
    if os.environ.get(INNER_MARK):
        return inner_main(args)
    return outer_main(args, argv)


if __name__ == "__main__":
    sys.exit(main())
