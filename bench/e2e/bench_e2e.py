#!/usr/bin/env python3
"""Whole-run benchmark: the installer's wall time from its start to the success dialog, for two
packages of --size-mib MiB each, against a shell script doing the same job (fetch the manifest,
curl both packages in parallel, sha256sum, 7zz and unzip to unpack, cp -a to install) on the same
release host in the same run. Prints both times and their ratio; the goal is a ratio of 0.8 or less.

Both run in the sandbox (scripts/sandbox) inside network and mount namespaces of their own, with a
release host on the host and port the program was built with, as the end-to-end tests do.

Usage: python3 bench/e2e/bench_e2e.py --build BUILD_DIR [--size-mib 256] [--runs 3]
Needs root. Not part of ctest.
"""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import time
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests/e2e/installer"))

import e2e_driver as e2e  # noqa: E402  (shares the namespace, host, display and X helpers)

INSTALLER_INSIDE = """#!/usr/bin/env bash
date +%s.%N >@WORK@/started-at
exec @INSTALLER@ >@WORK@/stdout.txt 2>@WORK@/stderr.txt
"""

# The same job as the installer's, the way a careful shell script does it.
SCRIPT_INSIDE = r"""#!/usr/bin/env bash
set -euo pipefail
work=@WORK@
t=$TMPDIR
start=$(date +%s.%N)
curl -fsS -o "$t/latest.json" @MANIFEST_URL@
read -r h_url h_sha p_url p_sha < <(python3 -c '
import json, sys
m = json.load(open(sys.argv[1]))
print(m["halvorine"]["url"], m["halvorine"]["sha256"], m["pimbrasco"]["url"], m["pimbrasco"]["sha256"])
' "$t/latest.json")
(
  curl -fsS -o "$t/image.dmg" "$h_url"
  echo "$h_sha  $t/image.dmg" | sha256sum -c --quiet
  mkdir "$t/mount"
  7zz x -y -o"$t/mount" "$t/image.dmg" >/dev/null
  cp -a "$t/mount/Halvorine.app" /Applications/
) &
first=$!
(
  curl -fsS -o "$t/archive.zip" "$p_url"
  echo "$p_sha  $t/archive.zip" | sha256sum -c --quiet
  unzip -q "$t/archive.zip" -d "$t/unzipped"
  cp -a "$t/unzipped/pimbrasco.app" /Applications/
) &
second=$!
wait "$first"
wait "$second"
end=$(date +%s.%N)
test -x /Applications/Halvorine.app/Contents/MacOS/Halvorine
test -x /Applications/pimbrasco.app/Contents/MacOS/Pimbrasco
echo "$start $end" >"$work/times"
"""


def sandboxed(run_dir, inside_text, services, replacements, output):
    os.makedirs(os.path.join(run_dir, "home"))
    os.makedirs(os.path.join(run_dir, "tmp"))
    inside = os.path.join(run_dir, "inside")
    for key, value in replacements.items():
        inside_text = inside_text.replace(key, e2e.shell_quote(value))
    with open(inside, "w") as f:
        f.write(inside_text)
    os.chmod(inside, 0o755)
    env = dict(os.environ, SANDBOX_HOME=os.path.join(run_dir, "home"), SANDBOX_TMPDIR=os.path.join(run_dir, "tmp"),
               NO_AT_BRIDGE="1")
    for name in ("http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"):
        env.pop(name, None)
    return subprocess.Popen([os.path.join(SOURCE_DIR, "scripts/sandbox"), "--ca-bundle", services.env["bundle"],
                             "--", inside], env=env, stdout=open(output, "w"), stderr=subprocess.STDOUT,
                            start_new_session=True)


def wait_or_end(sandbox, seconds):
    """Waits for the sandbox; ends its whole process group when it takes longer."""
    try:
        return sandbox.wait(timeout=seconds)
    except subprocess.TimeoutExpired:
        e2e.kill_group(sandbox)
        raise e2e.Failure(f"the sandbox did not end within {seconds} s")


def time_installer(run_dir, installer, services):
    """Seconds from the program's start until its success dialog is on the screen."""
    sandbox = sandboxed(run_dir, INSTALLER_INSIDE, services,
                        {"@WORK@": run_dir, "@INSTALLER@": installer}, os.path.join(run_dir, "sandbox.log"))
    try:
        deadline = time.monotonic() + 900
        dialog = None
        while dialog is None:
            found = e2e.windows(e2e.DIALOG_WINDOW)
            if found:
                dialog = found[0]
                seen = time.time()
                break
            if sandbox.poll() is not None or time.monotonic() > deadline:
                raise e2e.Failure(f"no success dialog; see {run_dir}" + services.display_note())
            time.sleep(0.02)
        started = float(open(os.path.join(run_dir, "started-at")).read())
        if not e2e.press_in_dialog(dialog, "Return"):
            raise e2e.Failure("the success dialog did not take the key press")
        wait_or_end(sandbox, 60)
        return seen - started, phases(run_dir, started, seen)
    finally:
        if sandbox.poll() is None:
            e2e.kill_group(sandbox)


def phases(run_dir, started, seen):
    """Where the installer's time went, from its log: preparation (process start, window, page,
    availability probes), the two downloads, then installing up to the dialog."""
    log_file = os.path.join(run_dir, "home/Library/Application Support/zovra-installer/logs/installer.log")
    with open(log_file) as f:
        records = [json.loads(line) for line in f]

    def last(*messages):
        times = [e2e.log_time(r) for r in records if r["msg"] in messages]
        return max(times) if times else None

    ready = last("Starting download and installation process")
    downloaded = last("Mounting DMG", "Installing Pimbrasco")
    if ready is None or downloaded is None:
        return ""
    return f"prepare {ready - started:.2f} s, download {downloaded - ready:.2f} s, install {seen - downloaded:.2f} s"


def time_script(run_dir, manifest_url, services):
    sandbox = sandboxed(run_dir, SCRIPT_INSIDE, services, {"@WORK@": run_dir, "@MANIFEST_URL@": manifest_url},
                        os.path.join(run_dir, "script.log"))
    if wait_or_end(sandbox, 900) != 0:
        raise e2e.Failure(f"the shell script failed; see {run_dir}/script.log")
    start, end = map(float, open(os.path.join(run_dir, "times")).read().split())
    return end - start


def manifest_url_of(build):
    with open(os.path.join(build, "CMakeCache.txt")) as f:
        for line in f:
            if line.startswith("ZOVRA_MANIFEST_URL:"):
                return line.split("=", 1)[1].strip()
    raise SystemExit(f"no ZOVRA_MANIFEST_URL in {build}/CMakeCache.txt")


def bench(args):
    build = os.path.abspath(args.build)
    installer = os.path.join(build, "zovra-installer")
    manifest_url = manifest_url_of(build)
    url = urllib.parse.urlsplit(manifest_url)
    work = os.path.abspath(args.work_dir or os.path.join(build, "bench-e2e"))
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    e2e.set_up_network(url.hostname, work)

    services = e2e.Services(SOURCE_DIR, work)
    installer_times, script_times = [], []
    try:
        services.start_host(url.hostname, url.port or 443, [], size_mib=args.size_mib)
        services.start_display()
        sizes = {name: os.path.getsize(os.path.join(services.release, "releases", name))
                 for name in (e2e.HALVORINE_PACKAGE, e2e.PIMBRASCO_PACKAGE)}
        print(f"packages: {', '.join(f'{n} {s / 2**20:.1f} MiB' for n, s in sizes.items())}", flush=True)
        for i in range(args.runs):
            # Alternate the order so that neither side always runs on warmer caches.
            order = ["installer", "script"] if i % 2 == 0 else ["script", "installer"]
            for side in order:
                run_dir = os.path.join(work, f"{side}-{i + 1}")
                if side == "installer":
                    seconds, breakdown = time_installer(run_dir, installer, services)
                    installer_times.append(seconds)
                    print(f"run {i + 1}: installer {seconds:.2f} s ({breakdown})", flush=True)
                else:
                    script_times.append(time_script(run_dir, manifest_url, services))
                    print(f"run {i + 1}: script    {script_times[-1]:.2f} s", flush=True)
                shutil.rmtree(os.path.join(run_dir, "tmp"), ignore_errors=True)
    except e2e.Failure as failure:
        print(f"bench failed: {failure}", file=sys.stderr)
        return 1
    finally:
        services.stop()

    installer_median = statistics.median(installer_times)
    script_median = statistics.median(script_times)
    ratio = installer_median / script_median
    print(f"installer, start to success dialog: median {installer_median:.2f} s of {len(installer_times)} runs")
    print(f"shell script, same job:             median {script_median:.2f} s of {len(script_times)} runs")
    print(f"ratio installer/script: {ratio:.2f} (goal <= 0.80: {'met' if ratio <= 0.8 else 'not met'})")
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", required=True, help="build directory holding zovra-installer")
    parser.add_argument("--size-mib", type=int, default=256)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--work-dir")
    args = parser.parse_args()
    if not e2e.in_namespace():
        return e2e.enter_namespace(__file__, sys.argv[1:])
    e2e.stop_on_termination()
    return bench(args)


if __name__ == "__main__":
    sys.exit(main())
