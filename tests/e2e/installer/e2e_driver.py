#!/usr/bin/env python3
"""End-to-end scenarios of the installer: the real program, in its real window under Xvfb,
against a local HTTPS release host, inside the sandbox (scripts/sandbox).

Each scenario runs in a network and mount namespace of its own, so the release host can listen
on the very host and port that the program was built with (ZOVRA_MANIFEST_URL) without touching
the machine's network: loopback inside the namespace, and /etc/hosts pointing the release host's
name at it.

Usage: e2e_driver.py --installer PATH --source-dir DIR --manifest-url URL --work-dir DIR SCENARIO
Exit status: 0 passed, 1 failed, 77 cannot run here (not root).
"""

import argparse
import hashlib
import ipaddress
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import time
import urllib.parse
from datetime import datetime

SKIP = 77
MAIN_WINDOW = "Zovra Installer"
DIALOG_WINDOW = "Zovra Suite Installed"

GREEN = (0x28, 0xCD, 0x41)  # a complete application's fill
BLUE = (0x0A, 0x84, 0xFF)  # a fill still in progress
UNAVAILABLE_RED = (0xEF, 0x44, 0x44)  # an unreachable application's fill
ERROR_TEXT_RED = (0xFF, 0x4D, 0x4D)  # a failure text in the status line

HALVORINE_PACKAGE = "Halvorine-1.4.2.dmg"
PIMBRASCO_PACKAGE = "pimbrasco-2.7.0.zip"

# What one application's flow logs on success, in order, among other records.
HALVORINE_STEPS = [
    ("Starting Halvorine installation", {}),
    ("Starting download", {"name": "Halvorine"}),
    ("File size determined", {"name": "Halvorine"}),
    ("Mounting DMG", {}),
    ("Copying application", {"dest": "/Applications"}),
    ("Unmounting DMG", {}),
    ("Halvorine installation successful", {}),
]
PIMBRASCO_STEPS = [
    ("Starting Pimbrasco installation", {}),
    ("Starting download", {"name": "Pimbrasco"}),
    ("File size determined", {"name": "Pimbrasco"}),
    ("Installing Pimbrasco", {}),
    ("Starting unzip operation", {"dest": "/Applications"}),
    ("Unzip completed to temp directory", {}),
    ("Copy completed to final destination", {}),
    ("Pimbrasco installation completed", {}),
]
RUN_STEPS_TO_INSTALL = [
    ("Log file initialized", {}),
    ("Application starting up", {}),
    ("Killing existing processes", {}),
    ("Checking for existing installations", {}),
    ("Initializing download service", {}),
    ("Starting installation", {}),
    ("Killing existing processes", {}),
    ("Checking for existing installations", {}),
    ("Starting download and installation process", {}),
]
RUN_STEPS_TO_CLOSE = [
    ("Opening success window", {}),
    ("User initiated close", {}),
    ("Application shutting down", {}),
]

TOKEN = r'(?:"(?:[^"\\]|\\.)*"|[^\s"=]+)'
CONSOLE_LINE = re.compile(
    r"^time=\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(?:Z|[+-]\d\d:\d\d) level=(?:INFO|ERROR) "
    rf"msg=({TOKEN})(?: {TOKEN}={TOKEN})*$"
)
FILE_TIME = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(?:\.\d{1,9})?(?:Z|[+-]\d\d:\d\d)$")


class Failure(Exception):
    pass


class Checks:
    """Collects every failed expectation of a scenario so that one run reports them all."""

    def __init__(self):
        self.failures = []

    def expect(self, condition, text):
        if not condition:
            self.failures.append(text)
        return condition


def run(cmd, timeout=120, **kwargs):
    try:
        return subprocess.run(cmd, check=True, text=True, capture_output=True, timeout=timeout, **kwargs)
    except subprocess.TimeoutExpired:
        raise Failure(f"{' '.join(cmd[:3])} did not finish within {timeout} s")
    except subprocess.CalledProcessError as error:
        raise Failure(f"{' '.join(cmd[:3])} failed with status {error.returncode}: {error.stderr.strip()[:500]}")


def log(text):
    print(f"[e2e] {text}", flush=True)


# ---------------------------------------------------------------- namespace and services


def in_namespace():
    return os.environ.get("ZOVRA_E2E_IN_NAMESPACE") == "1"


def enter_namespace(script, argv):
    """Runs script again inside fresh network and mount namespaces; returns its status."""
    if os.geteuid() != 0:
        log("needs root for its namespaces and the sandbox; skipped")
        return SKIP
    env = dict(os.environ, ZOVRA_E2E_IN_NAMESPACE="1")
    cmd = ["unshare", "--net", "--mount", "--fork", "--kill-child=SIGTERM", "--",
           sys.executable, os.path.abspath(script), *argv]
    child = subprocess.Popen(cmd, env=env, start_new_session=True)

    # unshare itself ignores SIGTERM while it waits, so the end is passed to its whole group,
    # where the run inside stops what it started.
    def pass_on(*_):
        try:
            os.killpg(child.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass

    for signum in (signal.SIGTERM, signal.SIGINT):
        signal.signal(signum, pass_on)
    return child.wait()


def kill_group(process):
    """Ends a process started in a session of its own, with its whole group; a sandbox's pid
    namespace goes down with its first process."""
    try:
        os.killpg(process.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    process.wait()


def stop_on_termination():
    """Turns SIGTERM into an ordinary exit, so that every finally block stops what it started."""
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(128 + signal.SIGTERM))


def set_up_network(host, work):
    run(["ip", "link", "set", "lo", "up"])
    try:
        ipaddress.ip_address(host)
        return
    except ValueError:
        pass
    # Only this namespace sees the changed file (unshare makes the mounts private).
    hosts = os.path.join(work, "hosts")
    with open("/etc/hosts") as f:
        original = f.read()
    with open(hosts, "w") as f:
        f.write(f"127.0.0.1 {host}\n{original}")
    run(["mount", "--bind", hosts, "/etc/hosts"])


class Services:
    """The release host and Xvfb of one scenario; stopped on every way out."""

    def __init__(self, source_dir, work):
        self.source_dir = source_dir
        self.work = work
        self.release = os.path.join(work, "release")
        self.host_state = os.path.join(work, "host")
        self.xvfb = None
        self.env = {}

    def start_host(self, host, port, knobs, size_mib=16):
        base = f"https://{host}" + ("" if port == 443 else f":{port}")
        run([os.path.join(self.source_dir, "scripts/make-demo-release"), self.release,
             "--size-mib", str(size_mib), "--base-url", base])
        out = run([os.path.join(self.source_dir, "scripts/release-host"), "start", self.release,
                   "--port", str(port), "--host", host, "--state", self.host_state, *knobs]).stdout
        self.env = dict(line.split("=", 1) for line in out.split())

    def start_display(self):
        read_end, write_end = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL,
            stderr=open(os.path.join(self.work, "xvfb.log"), "w"))
        os.close(write_end)
        with os.fdopen(read_end) as f:
            number = f.readline().strip()
        if not number:
            raise Failure("Xvfb did not start")
        os.environ["DISPLAY"] = f":{number}"

    def display_note(self):
        """Says so when Xvfb is gone: on a shared machine another job may have ended it."""
        if self.xvfb and self.xvfb.poll() is not None:
            return f" (Xvfb ended early with status {self.xvfb.returncode})"
        return ""

    def stop(self):
        if self.xvfb:
            self.xvfb.terminate()
            self.xvfb.wait()
        if os.path.isdir(self.host_state):
            subprocess.call([os.path.join(self.source_dir, "scripts/release-host"), "stop", self.release,
                             "--state", self.host_state])


# ---------------------------------------------------------------- X helpers


def windows(name):
    result = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{name}$"],
                            text=True, capture_output=True)
    return [w for w in result.stdout.split() if w]


def geometry(window):
    out = run(["xdotool", "getwindowgeometry", "--shell", window]).stdout
    values = dict(line.split("=", 1) for line in out.split())
    return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])


def press_in_dialog(dialog, *keys):
    """Gives the dialog the keyboard focus (without a window manager that is ours to do) and
    presses keys, until the dialog is gone; False when it never went."""
    for _ in range(5):
        subprocess.run(["xdotool", "windowfocus", dialog], capture_output=True, timeout=10)
        time.sleep(0.3)
        run(["xdotool", "key", "--clearmodifiers", "--delay", "150", *keys])
        deadline = time.monotonic() + 3
        while time.monotonic() < deadline:
            if dialog not in windows(DIALOG_WINDOW):
                return True
            time.sleep(0.1)
    return False


def screenshot(path):
    run(["import", "-window", "root", path])


class Image:
    """A screenshot as raw RGB, read through ImageMagick's binary PPM output."""

    def __init__(self, path):
        data = subprocess.run(["convert", path, "ppm:-"], check=True, capture_output=True).stdout
        header = re.match(rb"P6\s+(\d+)\s+(\d+)\s+(\d+)\s", data)
        self.width, self.height = int(header.group(1)), int(header.group(2))
        self.pixels = data[header.end():]

    def bands(self, rgb, box, min_run):
        """Horizontal bands of rows inside box that hold a run of at least min_run pixels of rgb.
        Returns [(first_row, last_row, longest_run)], top to bottom."""
        x0, y0, w, h = box
        colour = bytes(rgb)
        found = []
        for y in range(max(y0, 0), min(y0 + h, self.height)):
            start = (y * self.width + x0) * 3
            row = self.pixels[start:start + w * 3]
            longest = current = 0
            for i in range(0, len(row), 3):
                current = current + 1 if row[i:i + 3] == colour else 0
                longest = max(longest, current)
            if longest >= min_run:
                if found and found[-1][1] == y - 1:
                    first, _, run_length = found[-1]
                    found[-1] = (first, y, max(run_length, longest))
                else:
                    found.append((y, y, longest))
        return found

    def count_near(self, rgb, box, tolerance=10):
        x0, y0, w, h = box
        count = 0
        for y in range(max(y0, 0), min(y0 + h, self.height)):
            start = (y * self.width + x0) * 3
            row = self.pixels[start:start + w * 3]
            for i in range(0, len(row), 3):
                if all(abs(row[i + c] - rgb[c]) <= tolerance for c in range(3)):
                    count += 1
        return count


# ---------------------------------------------------------------- log helpers


def read_log_file(path, checks):
    records = []
    if not checks.expect(os.path.exists(path), f"no log file at {path}"):
        return records
    with open(path, "rb") as f:
        lines = f.read().split(b"\n")
    checks.expect(lines[-1] == b"", "the log file does not end with a line feed")
    for number, raw in enumerate(lines[:-1], 1):
        try:
            record = json.loads(raw.decode("utf-8"))
        except (UnicodeDecodeError, json.JSONDecodeError) as error:
            checks.expect(False, f"log file line {number} is not JSON ({error}): {raw[:200]!r}")
            continue
        keys = list(record)
        checks.expect(keys[:3] == ["time", "level", "msg"], f"log file line {number} starts with {keys[:3]}")
        checks.expect(isinstance(record.get("time"), str) and FILE_TIME.match(record["time"]),
                      f"log file line {number} has a malformed time: {record.get('time')!r}")
        checks.expect(record.get("level") in ("INFO", "ERROR"), f"log file line {number} has level {record.get('level')!r}")
        records.append(record)
    if records:
        checks.expect(records[0]["msg"] == "Log file initialized", f"the first record is {records[0]['msg']!r}")
    return records


def check_console(path, records, checks):
    """Every line on standard output is a log line of the fixed text format, and the console
    carries the same records as the file (the two outputs may order concurrent records apart)."""
    with open(path, encoding="utf-8", errors="replace") as f:
        lines = f.read().splitlines()
    messages = []
    for number, line in enumerate(lines, 1):
        match = CONSOLE_LINE.match(line)
        if not checks.expect(match, f"standard output line {number} is not a log line: {line[:200]!r}"):
            continue
        token = match.group(1)
        messages.append(json.loads(token) if token.startswith('"') else token)
    checks.expect(sorted(messages) == sorted(r["msg"] for r in records),
                  f"standard output holds {len(messages)} records, the log file {len(records)}; they differ")


def matches(record, message, attributes):
    return record["msg"] == message and all(record.get(k) == v for k, v in attributes.items())


def check_in_order(records, steps, what, checks):
    """steps appear among records in this order (other records may come between)."""
    position = 0
    for message, attributes in steps:
        while position < len(records) and not matches(records[position], message, attributes):
            position += 1
        if not checks.expect(position < len(records),
                             f"{what}: no {message!r} {attributes or ''} in order in the log file"):
            return
        position += 1


def count(records, message, **attributes):
    return sum(1 for r in records if matches(r, message, attributes))


def index_of(records, message):
    return next((i for i, r in enumerate(records) if r["msg"] == message), None)


def log_time(record):
    return datetime.fromisoformat(record["time"].replace("Z", "+00:00")).timestamp()


# ---------------------------------------------------------------- the run inside the sandbox


INSIDE = r"""#!/usr/bin/env bash
# Runs inside the sandbox. Neither application is named on any command line here: the
# installer ends every process whose command line holds their names.
set -u
work=@WORK@
apps=/Applications
log_file="$HOME/Library/Application Support/zovra-installer/logs/installer.log"

old_bundle() {  # old_bundle NAME.app EXECUTABLE
  mkdir -p "$apps/$1/Contents/MacOS"
  printf '<plist><dict><key>CFBundleExecutable</key><string>%s</string></dict></plist>\n' "$2" \
    >"$apps/$1/Contents/Info.plist"
  printf 'old\n' >"$apps/$1/Contents/old-marker"
}

@PREPARE@

@INSTALLER@ >"$work/stdout.txt" 2>"$work/stderr.txt" &
installer=$!

@DURING@

while kill -0 "$installer" 2>/dev/null; do
  [[ -e $work/close-request ]] && kill -TERM "$installer" 2>/dev/null
  sleep 0.2
done
wait "$installer"
echo $? >"$work/exit-status"

@AFTER@

find "$apps" -mindepth 1 -printf '%y %m %P %l\n' | sort >"$work/applications.txt"
(cd "$apps" && find . -type f -exec sha256sum {} + | sort -k2) >"$work/applications.sha256"
"""

OLD_BUNDLES = """old_bundle Halvorine.app Halvorine
old_bundle pimbrasco.app Pimbrasco"""

# A process whose command line holds "halvorine"; records when and how it ended.
STALE_PROCESS = """(exec -a halvorine-agent sleep 600) &
stale=$!
( while kill -0 "$stale" 2>/dev/null; do sleep 0.02; done; date +%s.%N >"$work/stale-ended-at" ) &"""
STALE_PROCESS_AFTER = """if kill -0 "$stale" 2>/dev/null; then
  echo still-running >"$work/stale-status"
  kill -KILL "$stale"
else
  wait "$stale"; echo $? >"$work/stale-status"
fi"""

# Puts the old bundles back as soon as start-up has removed them, so that the installation
# call that follows finds them.
RESTORE_AFTER_STARTUP = """for _ in $(seq 1500); do
  grep -q '"msg":"Initializing download service"' "$log_file" 2>/dev/null && break
  sleep 0.02
done
old_bundle Halvorine.app Halvorine
old_bundle pimbrasco.app Pimbrasco
date +%s.%N >"$work/restored-at" """


class Scenario:
    """One run of the program. Subclasses set the release host's fault knobs, the shell lines run
    inside the sandbox before the program starts (prepare), while it runs (during) and after it has
    ended (after), and implement drive (what the user does) and verify (what must hold)."""

    knobs = []
    prepare = ""
    during = ""
    after = ""

    def __init__(self, args, work):
        self.args = args
        self.work = work
        self.checks = Checks()
        self.home = os.path.join(work, "home")
        self.tmp = os.path.join(work, "tmp")
        self.log_file = os.path.join(self.home, "Library/Application Support/zovra-installer/logs/installer.log")
        self.dialogs_seen = set()

    # -- running

    def write_inside(self):
        script = (INSIDE.replace("@WORK@", shell_quote(self.work))
                  .replace("@INSTALLER@", shell_quote(self.args.installer))
                  .replace("@PREPARE@", self.prepare).replace("@DURING@", self.during)
                  .replace("@AFTER@", self.after))
        path = os.path.join(self.work, "inside")
        with open(path, "w") as f:
            f.write(script)
        os.chmod(path, 0o755)
        return path

    def start(self, services):
        self.services = services
        inside = self.write_inside()
        env = dict(os.environ, SANDBOX_HOME=self.home, SANDBOX_TMPDIR=self.tmp, NO_AT_BRIDGE="1")
        for name in ("http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"):
            env.pop(name, None)
        self.sandbox = subprocess.Popen(
            [os.path.join(self.args.source_dir, "scripts/sandbox"), "--ca-bundle", services.env["bundle"],
             "--", inside],
            env=env, stdout=open(os.path.join(self.work, "sandbox.log"), "w"), stderr=subprocess.STDOUT,
            start_new_session=True)

    def running(self):
        return self.sandbox.poll() is None

    def kill_sandbox(self):
        kill_group(self.sandbox)

    def watch_dialogs(self):
        for w in windows(DIALOG_WINDOW):
            self.dialogs_seen.add(w)

    def wait_for(self, condition, seconds, what):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            self.watch_dialogs()
            if condition():
                return True
            if not self.running():
                raise Failure(f"the sandbox ended (status {self.sandbox.returncode}) while waiting for {what}"
                              + self.services.display_note())
            time.sleep(0.2)
        raise Failure(f"timed out after {seconds} s waiting for {what}" + self.services.display_note())

    def finish(self, seconds=60):
        deadline = time.monotonic() + seconds
        while self.running() and time.monotonic() < deadline:
            self.watch_dialogs()
            time.sleep(0.2)
        if self.running():
            self.kill_sandbox()
            raise Failure(f"the installer did not end within {seconds} s")
        if self.sandbox.returncode != 0 and not os.path.exists(os.path.join(self.work, "close-request")):
            log(f"sandbox ended with status {self.sandbox.returncode}")

    def wait_no_dialog(self, seconds=3):
        """Gives a wrongly requested dialog time to show up."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            self.watch_dialogs()
            time.sleep(0.2)

    def close_window(self):
        """A window left open by a failed installation is closed by the test itself."""
        open(os.path.join(self.work, "close-request"), "w").close()
        self.finish()

    def main_window_box(self):
        found = windows(MAIN_WINDOW)
        if not found:
            raise Failure("the installer window is not on the screen")
        return geometry(found[0])

    def log_records(self):
        if not os.path.exists(self.log_file):
            return []
        records = []
        with open(self.log_file, encoding="utf-8", errors="replace") as f:
            for line in f:
                try:
                    records.append(json.loads(line))
                except json.JSONDecodeError:
                    pass
        return records

    def has_logged(self, message):
        return any(r.get("msg") == message for r in self.log_records())

    # -- checks shared by the scenarios

    def exit_status(self):
        path = os.path.join(self.work, "exit-status")
        return int(open(path).read()) if os.path.exists(path) else None

    def installed(self):
        """{relative path: (type, mode, link target)} of /Applications as the run left it."""
        entries = {}
        path = os.path.join(self.work, "applications.txt")
        if os.path.exists(path):
            for line in open(path):
                kind, mode, rest = line.rstrip("\n").split(" ", 2)
                name, _, target = rest.partition(" ")
                entries[name] = (kind, mode, target)
        return entries

    def installed_digests(self):
        digests = {}
        path = os.path.join(self.work, "applications.sha256")
        if os.path.exists(path):
            for line in open(path):
                digest, name = line.rstrip("\n").split("  ", 1)
                digests[name[2:] if name.startswith("./") else name] = digest
        return digests

    def check_bundle(self, bundle, expected):
        """The bundle in /Applications holds exactly the packaged files, modes, links and bytes."""
        entries, digests = self.installed(), self.installed_digests()
        got = {k: v for k, v in entries.items() if k == bundle or k.startswith(bundle + "/")}
        want_entries, want_digests = expected
        self.checks.expect(got == want_entries,
                           f"{bundle} differs from its package:\n  missing or different: "
                           f"{sorted(set(want_entries.items()) - set(got.items()))[:6]}\n  unexpected: "
                           f"{sorted(set(got.items()) - set(want_entries.items()))[:6]}")
        got_digests = {k: v for k, v in digests.items() if k.startswith(bundle + "/")}
        self.checks.expect(got_digests == want_digests, f"the files of {bundle} do not hold the packaged bytes")

    def check_absent(self, bundle):
        self.checks.expect(bundle not in self.installed(), f"{bundle} is in /Applications but should not be")

    def check_no_scratch(self):
        """Only the empty mount point may stay in TMPDIR."""
        left = []
        for root, dirs, files in os.walk(self.tmp):
            for name in dirs + files:
                rel = os.path.relpath(os.path.join(root, name), self.tmp)
                if rel != "halvorine_mount":
                    left.append(rel)
        self.checks.expect(not left, f"scratch files left in TMPDIR: {sorted(left)[:10]}")

    def check_logs(self):
        records = read_log_file(self.log_file, self.checks)
        check_console(os.path.join(self.work, "stdout.txt"), records, self.checks)
        return records

    def check_success_dialog_count(self, records):
        self.checks.expect(len(self.dialogs_seen) == 1, f"the success dialog appeared {len(self.dialogs_seen)} times")
        self.checks.expect(count(records, "Opening success window") == 1,
                           f"\"Opening success window\" logged {count(records, 'Opening success window')} times")

    def check_no_dialog(self, records):
        self.checks.expect(not self.dialogs_seen, "a success dialog appeared")
        self.checks.expect(count(records, "Opening success window") == 0, "the success dialog was requested")

    def page_log(self):
        with open(os.path.join(self.work, "stderr.txt"), encoding="utf-8", errors="replace") as f:
            return f.read().splitlines()

    def answer_dialog_with_close(self):
        """Moves the dialog clear of the progress bars, takes the screenshot, presses "Close"."""
        dialog = sorted(self.dialogs_seen)[0]
        x, y, w, h = self.main_window_box()
        run(["xdotool", "windowmove", dialog, "0", str(min(y + h + 20, 800 - 200))])
        time.sleep(0.5)
        shot = os.path.join(self.work, "success-dialog.png")
        screenshot(shot)
        # "Close" is the dialog's default button.
        if not press_in_dialog(dialog, "Return"):
            raise Failure("the success dialog did not take the key press")
        return shot

    def failure_screenshot(self):
        time.sleep(1.0)
        shot = os.path.join(self.work, "window.png")
        screenshot(shot)
        return shot


def shell_quote(text):
    return "'" + text.replace("'", "'\\''") + "'"


def packaged(services, work):
    """The expected contents of both bundles, from the packages the release host serves."""
    unpacked = os.path.join(work, "expected")
    shutil.rmtree(unpacked, ignore_errors=True)
    os.makedirs(unpacked)
    run(["7zz", "x", "-y", f"-o{unpacked}", os.path.join(services.release, "releases", HALVORINE_PACKAGE)])
    run(["unzip", "-q", os.path.join(services.release, "releases", PIMBRASCO_PACKAGE), "-d", unpacked])
    result = {}
    for bundle in ("Halvorine.app", "pimbrasco.app"):
        entries, digests = {}, {}
        for root, dirs, files in os.walk(os.path.join(unpacked, bundle)):
            for name in dirs + files:
                full = os.path.join(root, name)
                rel = os.path.relpath(full, unpacked)
                st = os.lstat(full)
                if os.path.islink(full):
                    entries[rel] = ("l", "777", os.readlink(full))
                else:
                    kind = "d" if os.path.isdir(full) else "f"
                    entries[rel] = (kind, format(st.st_mode & 0o7777, "o"), "")
                    if kind == "f":
                        with open(full, "rb") as f:
                            digests[rel] = hashlib.sha256(f.read()).hexdigest()
        top = os.path.join(unpacked, bundle)
        entries[bundle] = ("d", format(os.lstat(top).st_mode & 0o7777, "o"), "")
        result[bundle] = (entries, digests)
    return result


# ---------------------------------------------------------------- scenarios


class Success(Scenario):
    """Both applications install; the dialog appears once; "Close" ends the program with 0."""

    def drive(self, services):
        self.wait_for(lambda: self.dialogs_seen, 300, "the success dialog")
        self.shot = self.answer_dialog_with_close()
        self.finish()

    def verify(self, services):
        c = self.checks
        expected = packaged(services, self.work)
        c.expect(self.exit_status() == 0, f"the installer exited with {self.exit_status()}, not 0")
        self.check_bundle("Halvorine.app", expected["Halvorine.app"])
        self.check_bundle("pimbrasco.app", expected["pimbrasco.app"])
        self.check_no_scratch()
        records = self.check_logs()
        check_in_order(records, RUN_STEPS_TO_INSTALL + RUN_STEPS_TO_CLOSE, "the run", c)
        check_in_order(records, HALVORINE_STEPS, "Halvorine", c)
        check_in_order(records, PIMBRASCO_STEPS, "Pimbrasco", c)
        c.expect(count(records, "Fetching latest version info") == 5,
                 f"the manifest was fetched {count(records, 'Fetching latest version info')} times, not 5")
        c.expect(not [r for r in records if r["level"] == "ERROR"], "the log holds error records")
        closing = index_of(records, "User initiated close")
        c.expect(closing is not None and records[-1]["msg"] == "Application shutting down"
                 and closing == len(records) - 2,
                 "the log does not end with \"User initiated close\", \"Application shutting down\"")
        self.check_success_dialog_count(records)
        self.check_both_green()

    def check_both_green(self):
        image = Image(self.shot)
        box = self.box
        green = image.bands(GREEN, box, 40)
        self.checks.expect(len(green) == 2, f"the screenshot at the dialog shows {len(green)} green fills, not 2")
        if len(green) == 2:
            self.checks.expect(abs(green[0][2] - green[1][2]) <= 2 and green[0][2] >= 150,
                               f"the green fills are not both full: {green[0][2]} and {green[1][2]} pixels")
        self.checks.expect(not image.bands(BLUE, box, 20), "a fill still shows the in-progress blue")


class OneFails(Scenario):
    """One application installs, the other fails: no dialog, the window stays open showing the
    failure until the test closes it, and nothing is left in TMPDIR."""

    installs = ("", [], "")  # bundle, its flow's steps, its flow's last record
    fails = ("", "")  # display name, bundle

    def drive(self, services):
        done = self.installs[2]
        failed = f"{self.fails[0]} installation failed"
        self.wait_for(lambda: self.has_logged(done) and self.has_logged(failed), 300, "both flows to end")
        self.wait_no_dialog()
        self.shot = self.failure_screenshot()
        self.close_window()

    def verify(self, services):
        c = self.checks
        bundle, steps, _ = self.installs
        name, failed_bundle = self.fails
        self.check_bundle(bundle, packaged(services, self.work)[bundle])
        self.check_absent(failed_bundle)
        self.check_no_scratch()
        records = self.check_logs()
        check_in_order(records, steps, bundle, c)
        failures = [r for r in records if r["msg"] == f"{name} installation failed"]
        c.expect(len(failures) == 1 and failures[0]["level"] == "ERROR"
                 and self.expected_error(failures[0].get("error", "")),
                 f"{name} did not fail as expected: {failures}")
        self.check_no_dialog(records)
        self.verify_window(records, Image(self.shot))


class DigestMismatch(OneFails):
    """Pimbrasco's package does not match its digest."""

    knobs = ["--wrong-digest", "pimbrasco"]
    installs = ("Halvorine.app", HALVORINE_STEPS, "Halvorine installation successful")
    fails = ("Pimbrasco", "pimbrasco.app")

    def expected_error(self, text):
        return text.startswith("checksum validation failed: expected ")

    def verify_window(self, records, image):
        c = self.checks
        c.expect(not any(r["msg"] == "Installing Pimbrasco" for r in records), "a mismatching package was installed")
        x, y, w, h = self.box
        lower = (x, y + h // 2, w, h - h // 2)
        c.expect(len(image.bands(GREEN, self.box, 40)) == 1, "Halvorine's fill is not green and full")
        c.expect(image.count_near(ERROR_TEXT_RED, lower) >= 10, "Pimbrasco's row shows no failure text in red")


class PackageMissing(OneFails):
    """Halvorine's package answers 404: an availability error for Halvorine, then its flow fails."""

    knobs = ["--status", f"/releases/{HALVORINE_PACKAGE}=404"]
    installs = ("pimbrasco.app", PIMBRASCO_STEPS, "Pimbrasco installation completed")
    fails = ("Halvorine", "Halvorine.app")

    def expected_error(self, text):
        return text == "failed to get file size: HEAD request failed: server returned 404"

    def verify_window(self, records, image):
        c = self.checks
        errors = [line for line in self.page_log() if "Availability check failed" in line]
        c.expect(len(errors) == 1 and "Halvorine" in errors[0],
                 f"the page did not report Halvorine unavailable once: {errors}")
        red, green = image.bands(UNAVAILABLE_RED, self.box, 40), image.bands(GREEN, self.box, 40)
        c.expect(len(red) == 1 and len(green) == 1 and red[0][0] < green[0][0],
                 f"expected Halvorine's fill red above Pimbrasco's green one, found red {red}, green {green}")
        if len(red) == 1 and len(green) == 1:
            c.expect(abs(red[0][2] - green[0][2]) <= 2, "the red fill is not full")


class ManifestUnavailable(Scenario):
    """The manifest answers 500: one availability error, nothing downloaded, nothing removed."""

    knobs = ["--status", "/installer/latest.json=500"]
    prepare = OLD_BUNDLES
    during = RESTORE_AFTER_STARTUP

    def drive(self, services):
        self.wait_for(lambda: any("Availability check failed" in line for line in self.page_log()), 120,
                      "the page to report the availability error")
        self.wait_no_dialog()
        self.shot = self.failure_screenshot()
        self.close_window()

    def verify(self, services):
        c = self.checks
        records = self.check_logs()
        start = index_of(records, "Starting installation")
        if c.expect(start is not None, "the installation was never started"):
            later = [r["msg"] for r in records[start + 1:]]
            for message in ("Killing existing processes", "Checking for existing installations",
                            "Removing application", "Fetching latest version info",
                            "Starting download and installation process"):
                c.expect(message not in later, f"{message!r} was logged after the availability check failed")
            restored = os.path.join(self.work, "restored-at")
            c.expect(os.path.exists(restored) and float(open(restored).read()) < log_time(records[start]),
                     "the old bundles were not back in place before the installation started")
        entries = self.installed()
        for bundle in ("Halvorine.app", "pimbrasco.app"):
            c.expect(f"{bundle}/Contents/old-marker" in entries, f"the old {bundle} was removed")
        errors = [line for line in self.page_log() if "Availability check failed" in line]
        c.expect(len(errors) == 1 and "cannot reach version information endpoint" in errors[0],
                 f"the page did not report one availability error with its message: {errors}")
        with open(services.env["access_log"]) as f:
            requests = [line.split()[1:4] for line in f if line.strip()]
        c.expect(requests == [["HEAD", "/installer/latest.json", "500"]],
                 f"the release host saw more than the probe: {requests}")
        self.check_no_dialog(records)
        self.check_no_scratch()
        # Without a name the error marks both rows unavailable: two red fills, full.
        red = Image(self.shot).bands(UNAVAILABLE_RED, self.box, 150)
        c.expect(len(red) == 2, f"expected both rows' fills red and full, found {red}")


class StaleProcess(Success):
    """A running process named after Halvorine is ended at start-up; old bundles are replaced."""

    prepare = OLD_BUNDLES + "\n" + STALE_PROCESS
    after = STALE_PROCESS_AFTER

    def verify(self, services):
        super().verify(services)
        c = self.checks
        status_path = os.path.join(self.work, "stale-status")
        status = open(status_path).read().strip() if os.path.exists(status_path) else None
        c.expect(status == str(128 + 15), f"the running process did not end by SIGTERM (status {status})")
        records = self.log_records()
        start = index_of(records, "Starting installation")
        ended = os.path.join(self.work, "stale-ended-at")
        c.expect(start is not None and os.path.exists(ended)
                 and float(open(ended).read()) < log_time(records[start]),
                 "the running process was not ended at start-up")
        startup_end = index_of(records, "Initializing download service")
        removed = [r.get("path") for r in records[:startup_end or 0] if r["msg"] == "Removing application"]
        c.expect(removed == ["/Applications/pimbrasco.app", "/Applications/Halvorine.app"],
                 f"start-up removed {removed}")
        entries = self.installed()
        for bundle in ("Halvorine.app", "pimbrasco.app"):
            c.expect(f"{bundle}/Contents/old-marker" not in entries, f"a file of the old {bundle} remains")


SCENARIOS = {
    "success": Success,
    "digest-mismatch": DigestMismatch,
    "manifest-500": ManifestUnavailable,
    "package-404": PackageMissing,
    "stale-process": StaleProcess,
}


def run_scenario(args):
    work = os.path.abspath(args.work_dir)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    url = urllib.parse.urlsplit(args.manifest_url)
    if url.scheme != "https" or not url.hostname:
        log(f"the program's manifest URL {args.manifest_url} is not an https URL")
        return 1
    port = url.port or 443
    set_up_network(url.hostname, work)

    scenario = SCENARIOS[args.scenario](args, work)
    os.makedirs(scenario.home)
    os.makedirs(scenario.tmp)
    services = Services(args.source_dir, work)
    try:
        services.start_host(url.hostname, port, scenario.knobs)
        services.start_display()
        log(f"{args.scenario}: release host {services.env['url']}, display {os.environ['DISPLAY']}, work {work}")
        scenario.start(services)
        scenario.wait_for(lambda: windows(MAIN_WINDOW), 120, "the installer window")
        scenario.box = scenario.main_window_box()
        scenario.drive(services)
        scenario.verify(services)
    except Failure as failure:
        scenario.checks.failures.append(str(failure))
        if os.environ.get("DISPLAY"):
            subprocess.call(["import", "-window", "root", os.path.join(work, "at-failure.png")])
    finally:
        if getattr(scenario, "sandbox", None) and scenario.running():
            scenario.kill_sandbox()
        services.stop()

    if scenario.checks.failures:
        for text in scenario.checks.failures:
            log(f"FAILED: {text}")
        log(f"outputs kept in {work}")
        return 1
    log(f"{args.scenario}: passed")
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--installer", required=True)
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--manifest-url", required=True)
    parser.add_argument("--work-dir", required=True)
    parser.add_argument("scenario", choices=sorted(SCENARIOS))
    args = parser.parse_args()
    if not in_namespace():
        return enter_namespace(__file__, sys.argv[1:])
    stop_on_termination()
    return run_scenario(args)


if __name__ == "__main__":
    sys.exit(main())
