#!/usr/bin/env python3
"""The booted box's test stage (scripts/box test [--cuts N]).

Everything runs inside a network namespace of its own that holds nothing
but its loopback device: qemu, the signage server, the browser. The box
reaches the PC's loopback only through qemu's forwards.

  1. The kernel is a MIPS kernel, and every program of the staged tree runs
     in the box as it runs on the PC (first line and exit status of each
     program's usage, against the host build's).
  2. From boot to a running client: content of several megabytes lands on
     the FAT stick byte for byte, and START comes for each file only once
     its bytes are the server's.
  3. Every CGI of the build's list (BOX_CGI_LIST) answers its smoke request
     through the box's lighttpd from the PC; the page's browser tests pass
     against the box's web server.
  4. panel_text and play_mpeg_scan run in the box; the sample's trace on the
     virtual clock is byte for byte its trace in the host build.
  5. Power cuts while content downloads, each when the stick holds a chosen
     number of bytes of the file being written, each followed by a boot:
     the stick is checked with fsck.vfat, no START ever comes for a file
     whose bytes differ from the server's, and in the end every file is
     complete and correct.
  6. A stick too small for the schedule: the files that fit are correct, no
     START for those that do not, clear messages, no crash, nothing spins.

Waits are for states (a line on the console, a size on the stick), each
with a limit that only ends a hung run. The closing line is
"N passed, M failed".
"""
import argparse
import hashlib
import json
import os
import random
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(os.path.dirname(HERE))
PATIENCE = 900  # seconds: ends a hung run, never decides a correct one


def cgi_programs(path):
    """The CGIs of the box's build, each with its smoke request (a request
    of the page's): the build's cgi_programs.txt, a line "<name> <query>"
    for each, from the list in webapi/CMakeLists.txt."""
    cgis = {}
    with open(path) as f:
        for line in f:
            if line.strip():
                name, _, query = line.rstrip("\n").partition(" ")
                cgis[name] = query
    if not cgis:
        raise ValueError(f"{path}: no CGI listed")
    return cgis


# ---- Results -----------------------------------------------------------------

class Results:
    def __init__(self):
        self.passed = 0
        self.failed = []
        self.notes = []

    def check(self, name, ok, detail=""):
        if ok:
            self.passed += 1
            print(f"box test: ok   {name}", flush=True)
        else:
            self.failed.append(name)
            print(f"box test: FAIL {name}" + (f": {detail}" if detail else ""), flush=True)
        return ok

    def note(self, text):
        self.notes.append(text)
        print(f"box test: note {text}", flush=True)


R = Results()


def wait_for(what, predicate, limit=PATIENCE, every=0.5):
    end = time.monotonic() + limit
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > end:
            raise TimeoutError(f"gave up waiting for {what} after {limit} s")
        time.sleep(every)


def md5(data):
    return hashlib.md5(data).hexdigest()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


# ---- The box -------------------------------------------------------------------

class Box:
    def __init__(self, script, workdir, usb, signage, http_port):
        self.script = script
        self.env = dict(os.environ, BOX_USB_IMAGE=usb, BOX_SIGNAGE=signage, BOX_HTTP_PORT=str(http_port))
        self.dir = workdir
        self.http_port = http_port
        self.usb = usb
        self.boots = 0

    def run(self, *args, stdin=b"", check=True):
        p = subprocess.run([self.script, *args], input=stdin, capture_output=True, env=self.env)
        if check and p.returncode != 0:
            raise RuntimeError(f"scripts/box {' '.join(args)}: exit {p.returncode}: "
                               f"{p.stderr.decode(errors='replace')[-2000:]}")
        return p

    def start(self):
        t0 = time.monotonic()
        self.run("start")
        self.boots += 1
        return time.monotonic() - t0

    def exec(self, command, stdin=b""):
        p = self.run("exec", command, stdin=stdin, check=False)
        return p.returncode, p.stdout, p.stderr

    def sh(self, command, stdin=b""):
        rc, out, err = self.exec(command, stdin)
        if rc != 0:
            raise RuntimeError(f"in the box: {command}: exit {rc}: {err.decode(errors='replace')}")
        return out

    def stop(self):
        self.run("stop")

    def cut(self):
        self.run("cut")

    def console(self):
        with open(os.path.join(self.dir, "console.log"), "rb") as f:
            return f.read().decode(errors="replace")


def started_files(console):
    """The files of the START announcements on a console, in order."""
    return re.findall(r"^ START \s*\n(?:.*\n){0,12}?finfo fileName : (\S+)", console, re.M)


# ---- The signage server with content of several megabytes ---------------------

def schedule_for(names):
    """The demo schedule with its files replaced by these."""
    with open(os.path.join(TOP, "demo/schedule.xml")) as f:
        text = f.read()
    blocks = re.findall(r"[ \t]*<fileList>.*?</fileList>\n", text, re.S)
    template = blocks[0]
    made = []
    for i, name in enumerate(names, start=1):
        b = template
        b = re.sub(r"<contentCode>\d+</contentCode>", f"<contentCode>{i}</contentCode>", b)
        b = re.sub(r"<contentName>[^<]*</contentName>", f"<contentName>Item {i}</contentName>", b)
        b = re.sub(r"<contentSortCode>\d+</contentSortCode>", f"<contentSortCode>{i}</contentSortCode>", b)
        b = re.sub(r"<realFileName>[^<]*</realFileName>", f"<realFileName>{name}</realFileName>", b)
        b = re.sub(r"<saveFileName>/contents/[^<]*</saveFileName>",
                   f"<saveFileName>/contents/{name}</saveFileName>", b)
        b = re.sub(r"<duration>\d+</duration>", "<duration>5</duration>", b)
        made.append(b)
    # All files in the first object; the other objects go.
    first = text.index("<objectAttr>")
    obj = text[first:text.index("</objectAttr>", first)]
    obj = obj[:obj.index("<fileList>")]
    obj = re.sub(r"<fileCnt>\d+</fileCnt>", f"<fileCnt>{len(names)}</fileCnt>", obj)
    head = re.sub(r"<fileCount>\d+</fileCount>", f"<fileCount>{len(names)}</fileCount>", text[:first])
    tail = text[text.index("</schedule>"):]
    return head + obj.rstrip() + "\n" + "".join(made) + "    </objectAttr>\n  " + tail


class Signage:
    """signage_server of the host build, serving files of random bytes, each
    sent slowly (the 'slow' fault) so that a transfer takes time."""

    def __init__(self, host_build, workdir, sizes, chunk=16384, pause_ms=40):
        self.dir = os.path.join(workdir, "signage")
        content = os.path.join(self.dir, "contents")
        os.makedirs(content, exist_ok=True)
        rnd = random.Random(4711)
        self.files = {}
        for i, size in enumerate(sizes, start=1):
            name = f"item{i}.bin"
            data = rnd.randbytes(size)
            with open(os.path.join(content, name), "wb") as f:
                f.write(data)
            self.files[name] = data
        with open(os.path.join(self.dir, "schedule.xml"), "w") as f:
            f.write(schedule_for(list(self.files)))
        args = [os.path.join(host_build, "platform/signage_server/signage_server"), "-p", "0",
                "-s", os.path.join(self.dir, "schedule.xml"), "-c", self.dir,
                "--slow-chunk", str(chunk), "--slow-pause", str(pause_ms)]
        for name in self.files:
            args += ["-f", f"/contents/{name}=slow"]
        self.log = open(os.path.join(self.dir, "server.log"), "w+")
        self.proc = subprocess.Popen(args, stdout=self.log, stderr=subprocess.STDOUT)

        def port():
            self.log.seek(0)
            m = re.search(r"listening on 127\.0\.0\.1:(\d+)", self.log.read())
            return m and int(m.group(1))
        self.port = wait_for("the signage server", port, 30, 0.05)

    def address(self):
        return f"127.0.0.1:{self.port}"

    def close(self):
        self.proc.terminate()
        self.proc.wait()
        self.log.close()


# ---- The checks ---------------------------------------------------------------

def check_kernel(box):
    machine = box.sh("uname -m").decode().strip()
    R.check("the kernel is a MIPS kernel (uname -m)", machine == "mips", machine)
    cpu = box.sh("cat /proc/cpuinfo").decode()
    R.check("/proc/cpuinfo names a MIPS processor", re.search(r"cpu model\s*:\s*MIPS", cpu) is not None,
            cpu[:200])
    # The bytes 01 02 read as one 16-bit word: 0201 on a little-endian CPU.
    word = box.sh("printf '\\001\\002' | od -An -tx2 | tr -d ' '").strip()
    R.check("the processor is little-endian (mipsel)", word == b"0201", word.decode(errors="replace"))


def staged_programs(stage):
    out = []
    for base, _, files in os.walk(stage):
        for f in files:
            p = os.path.join(base, f)
            if os.access(p, os.X_OK):
                out.append("/" + os.path.relpath(p, stage))
    return sorted(out)


def host_program(host_build, path):
    """The host build's program of a staged path."""
    name = os.path.basename(path)
    for base, _, files in os.walk(host_build):
        if name in files and os.access(os.path.join(base, name), os.X_OK) and "CMakeFiles" not in base:
            return os.path.join(base, name)
    return None


def first_line(data):
    lines = data.decode(errors="replace").splitlines()
    return lines[0] if lines else ""


def check_deliverables(box, stage, host_build):
    for path in staged_programs(stage):
        name = os.path.basename(path)
        if name == "panel_text":
            continue  # shows its text until killed: below
        host = host_program(host_build, path)
        if host is None:
            R.check(f"{name}: a host build to compare with", False, "not found in " + host_build)
            continue
        # Usage: no arguments, nothing on standard input, no CGI request.
        h = subprocess.run([host], stdin=subprocess.DEVNULL, capture_output=True, timeout=60,
                           env={"PATH": "/usr/bin:/bin"})
        rc, out, err = box.exec(f"{path} </dev/null")
        want = (h.returncode, first_line(h.stdout).replace(host, path), first_line(h.stderr).replace(host, path))
        got = (rc, first_line(out), first_line(err))
        R.check(f"{name} runs in the box as on the PC (exit status, first lines)", got == want,
                f"box {got!r}, PC {want!r}")


def check_panel_text(box, host_build):
    host = os.path.join(host_build, "tools/panel_text/panel_text")
    with tempfile.TemporaryDirectory() as d:
        panel = os.path.join(d, "panel")
        p = subprocess.Popen([host, "-m", "HELLO FROM THE BOX"], env=dict(os.environ, BOX_FRONTPANEL_FILE=panel),
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            wait_for("the PC's panel", lambda: os.path.exists(panel) and os.path.getsize(panel) > 0, 60, 0.05)
        finally:
            p.terminate()
            p.wait()
        with open(panel) as f:
            want = f.read()
    got = box.sh("rm -f /run/panel; BOX_FRONTPANEL_FILE=/run/panel panel_text -m 'HELLO FROM THE BOX' "
                 ">/dev/null 2>&1 & pid=$!; i=0; while [ ! -s /run/panel ] && [ $i -lt 600 ]; do "
                 "sleep 0.1; i=$((i+1)); done; kill $pid; cat /run/panel").decode()
    R.check("panel_text shows its text in the box as on the PC", got == want, f"box {got!r}, PC {want!r}")


def check_sample_trace(box, host_build):
    rel = "tests/samples/data/mpeg2_mp2.ts"
    with open(os.path.join(TOP, rel), "rb") as f:
        stream = f.read()
    with tempfile.TemporaryDirectory() as d:
        os.makedirs(os.path.join(d, os.path.dirname(rel)))
        shutil.copy(os.path.join(TOP, rel), os.path.join(d, rel))
        trace = os.path.join(d, "trace")
        h = subprocess.run([os.path.join(host_build, "samples/play_mpeg_scan/play_mpeg_scan"), "256", "257", rel],
                           cwd=d, stdin=subprocess.DEVNULL, capture_output=True, timeout=600,
                           env=dict(os.environ, SOC_CLOCK="virtual", SOC_TRACE=trace))
        with open(trace, "rb") as f:
            want = f.read()
    box.sh(f"rm -rf /run/w; mkdir -p /run/w/{os.path.dirname(rel)}; cat > /run/w/{rel}", stream)
    rc, out, err = box.exec(f"cd /run/w && SOC_CLOCK=virtual SOC_TRACE=/run/w/trace "
                            f"play_mpeg_scan 256 257 {rel} </dev/null >/dev/null 2>&1; echo $?; cat /run/w/trace")
    status, _, got = out.partition(b"\n")
    R.check("play_mpeg_scan plays the repository's stream in the box (exit status)",
            status.strip() == str(h.returncode).encode(), f"box {status!r}, PC {h.returncode}")
    same = got == want
    detail = ""
    if not same:
        a, b = want.decode(errors="replace").splitlines(), got.decode(errors="replace").splitlines()
        i = next((i for i, (x, y) in enumerate(zip(a, b)) if x != y), min(len(a), len(b)))
        detail = f"first difference at line {i + 1}: PC {a[i] if i < len(a) else '<end>'!r}, " \
                 f"box {b[i] if i < len(b) else '<end>'!r}"
    R.check(f"play_mpeg_scan's trace in the box is the host build's, byte for byte ({len(want)} bytes)",
            same, detail)
    box.sh("rm -rf /run/w")


def check_cgis(box, cgis):
    for cgi, query in cgis.items():
        url = f"http://127.0.0.1:{box.http_port}/cgi-bin/{cgi}" + (f"?{query}" if query else "")
        try:
            with urllib.request.urlopen(url, timeout=120) as r:
                status, body = r.status, r.read()
        except Exception as e:  # noqa: BLE001
            R.check(f"{cgi} answers through the box's lighttpd", False, str(e))
            continue
        # The same program run straight in the box, as lighttpd runs it.
        _, direct, _ = box.exec(f"REQUEST_METHOD=GET QUERY_STRING='{query}' /usr/lib/cgi-bin/{cgi}")
        _, _, direct_body = direct.partition(b"\r\n\r\n")
        try:
            doc = json.loads(body)
            kind = doc.get("type") if isinstance(doc, dict) else None
        except ValueError:
            kind = None
        R.check(f"{cgi}?{query} answers through the box's lighttpd: 200, a JSON document, the program's own answer",
                status == 200 and kind is not None and body == direct_body and len(body) > 0,
                f"status {status}, type {kind}, body {body[:160]!r}, straight {direct_body[:160]!r}")


def check_page(box):
    env = dict(os.environ, BOX_PAGE_STACK="box", BOX_BOX_SCRIPT=box.script, BOX_HTTP_PORT=str(box.http_port),
               BOX_USB_IMAGE=box.usb)
    p = subprocess.run(["/usr/bin/python3", os.path.join(TOP, "tests/webapi/page/page_test.py")], env=env,
                       capture_output=True, text=True)
    lines = (p.stdout + p.stderr).strip().splitlines()
    ran = next((line for line in reversed(lines) if line.startswith("Ran ")), "no test ran")
    R.check(f"the page's browser tests pass against the box's web server ({ran})", p.returncode == 0,
            " | ".join(lines[-3:]))


def box_md5(box, name):
    out = box.sh(f"md5sum /usb1/sda/{name} 2>/dev/null || true").decode().split()
    return out[0] if out else None


class StartWatch:
    """Every START of a boot, checked against the server's bytes as it comes."""

    def __init__(self, box, files):
        self.box, self.files = box, files
        self.seen = 0
        self.started = set()
        self.torn = []
        self.unchecked = []

    def poll(self, console, running=True):
        """Checks each new START's file in the box. With running false (the
        box was cut), a START of a file checked before is nothing new; any
        other is only counted as unchecked."""
        starts = started_files(console)
        for name in starts[self.seen:]:
            if name in self.started:
                continue  # the same bytes: nothing rewrites a file within a boot once it is whole
            if not running:
                self.unchecked.append(name)
                continue
            got = box_md5(self.box, name)
            if got != md5(self.files[name]):
                self.torn.append((self.box.boots, name, got))
            self.started.add(name)
        self.seen = len(starts)


def download_content(box, signage, watch):
    """Waits until every file has had its START; checks each as it comes."""
    names = set(signage.files)

    def all_started():
        watch.poll(box.console())
        return names <= watch.started
    wait_for("START for every file", all_started)


def stick_files(image):
    """The stick's files as the PC reads the image (mtools)."""
    out = {}
    listing = subprocess.run(["mdir", "-b", "-i", image, "::/"], capture_output=True, text=True).stdout
    for line in listing.splitlines():
        name = line.strip().split("/")[-1]
        if not name:
            continue
        data = subprocess.run(["mtype", "-i", image, "::/" + name], capture_output=True).stdout
        out[name] = data
    return out


def fsck_report(image):
    p = subprocess.run(["fsck.vfat", "-n", image], capture_output=True, text=True)
    return p.returncode, (p.stdout + p.stderr).strip()


def open_for_writing(box, name):
    rc, _, _ = box.exec(f"ls -l /proc/$(pidof signage_client)/fd 2>/dev/null | grep -q '/usb1/sda/{name}$'")
    return rc == 0


def wait_in_box_for_bytes(box, name, point):
    """Waits in the box until the file holds at least `point` bytes;
    returns the size it then had. The wait runs in the box, so the cut that
    follows comes within a few milliseconds of the point."""
    out = box.sh(f"f=/usb1/sda/{name}; "
                 f"while [ \"$(stat -c %s $f 2>/dev/null || echo 0)\" -lt {point} ]; do sleep 0.02; done; "
                 f"stat -c %s $f")
    return int(out)


def power_cuts(box, signage, cuts):
    names = list(signage.files)
    unclean = 0
    torn_total = []
    unchecked_total = []
    for i in range(cuts):
        # The i-th cut: file i mod n, at a point that moves through it.
        target = names[i % len(names)]
        size = len(signage.files[target])
        point = max(1, size * ((i * 7) % 9 + 1) // 10)
        watch = StartWatch(box, signage.files)
        box.start()
        said = re.findall(r"^box: fsck\.vfat: (.*)$", box.console(), re.M)
        print(f"box test: boot {box.boots}: the boot-time check said: " + " | ".join(
            x for x in said if "conversion" not in x and "CP850" not in x), flush=True)
        try:
            # Every START up to the file's download is checked on the way;
            # the last stretch to the point is waited for in the box.
            def opened():
                watch.poll(box.console())
                return open_for_writing(box, target)
            wait_for(f"{target} opened for writing", opened, every=0.1)
            watch.poll(box.console())
            at = wait_in_box_for_bytes(box, target, point)
        finally:
            box.cut()
        watch.poll(box.console(), running=False)
        torn_total += watch.torn
        unchecked_total += watch.unchecked
        rc, report = fsck_report(box.usb)
        unclean += rc != 0
        on_image = len(stick_files(box.usb).get(target, b""))
        print(f"box test: cut {i + 1}: {target} ({size} bytes) cut at {at} bytes in the box (point {point}); "
              f"the image holds {on_image}; fsck.vfat -n: exit {rc}"
              + (": " + report.splitlines()[-1] if report else ""), flush=True)
    R.check(f"{cuts} power cuts while content downloads: no START for a torn file", not torn_total,
            repr(torn_total))
    if unchecked_total:
        R.note(f"STARTs that came between the last check and a cut, of files whole before it: {unchecked_total}")
    return unclean


def final_boot(box, signage, label):
    watch = StartWatch(box, signage.files)
    box.start()
    repaired = re.findall(r"^box: fsck\.vfat: .*", box.console(), re.M)
    download_content(box, signage, watch)
    R.check(f"{label}: every file had its START, and each START came for the server's bytes", not watch.torn,
            repr(watch.torn))
    box.stop()
    rc, report = fsck_report(box.usb)
    R.check(f"{label}: after a clean power-off the stick is clean (fsck.vfat -n)", rc == 0, report)
    files = stick_files(box.usb)
    R.check(f"{label}: the stick holds the schedule's files and nothing else",
            sorted(files) == sorted(signage.files), f"the stick holds {sorted(files)}")
    for name, data in signage.files.items():
        got = files.get(name)
        R.check(f"{label}: {name} ({len(data)} bytes) on the stick is the server's, byte for byte (MD5)",
                got is not None and md5(got) == md5(data),
                "missing" if got is None else f"{len(got)} bytes, MD5 {md5(got)}")
    return repaired


def full_stick(script, boxdir, work, host_build):
    usb = os.path.join(work, "small.img")
    subprocess.run(["truncate", "-s", "8M", usb], check=True)
    subprocess.run(["mkfs.vfat", "-n", "SMALL", usb], check=True, capture_output=True)
    signage = Signage(host_build, os.path.join(work, "full"), [2_500_000, 2_500_000, 4_000_000], chunk=65536,
                      pause_ms=5)
    box = Box(script, boxdir, usb, signage.address(), free_port())
    try:
        box.start()
        watch = StartWatch(box, signage.files)
        fits = ["item1.bin", "item2.bin"]

        # Settled once the two that fit had their START and the client
        # gave up on the third for now (its own retry line).
        def settled():
            watch.poll(box.console())
            return set(fits) <= watch.started and "item3.bin: download failed" in box.console()
        wait_for("the files that fit, and the one that does not", settled)
        console = box.console()
        R.check("full stick: the files that fit had their START, for the server's bytes",
                not watch.torn and set(fits) <= watch.started, repr(watch.torn))
        pid1 = box.sh("pidof signage_client").strip()
        # Ten seconds of the client's processor time, in the box's clock ticks.
        def ticks():
            f = box.sh(f"cat /proc/{pid1.decode()}/stat").split()
            return int(f[13]) + int(f[14])
        t0, w0 = ticks(), time.monotonic()
        box.sh("sleep 10")
        t1, w1 = ticks(), time.monotonic()
        share = (t1 - t0) / 100.0 / max(w1 - w0, 1e-3)
        print(f"box test: full stick: signage_client used {100 * share:.1f} % of the box's processor "
              f"over {w1 - w0:.1f} s", flush=True)
        R.check("full stick: nothing spins (signage_client below 20 % of the box's processor)", share < 0.2,
                f"{100 * share:.1f} %")
        pid2 = box.sh("pidof signage_client").strip()
        R.check("full stick: the client did not crash (the same process)", pid1 == pid2, f"{pid1} then {pid2}")
        watch.poll(box.console())
        R.check("full stick: no START for the file that does not fit", "item3.bin" not in watch.started)
        message = re.findall(r"^.*item3\.bin.*$", console, re.M)
        print("box test: full stick: what the client said of item3.bin: " + " | ".join(message[-4:]), flush=True)
        R.check("full stick: the client says why the file that does not fit failed",
                any("cannot write /usb1/sda/item3.bin: No space left on device" in m for m in message),
                " | ".join(message[-4:]))
        box.stop()
        files = stick_files(usb)
        for name in fits:
            R.check(f"full stick: {name} on the stick is the server's (MD5)",
                    name in files and md5(files[name]) == md5(signage.files[name]))
    finally:
        box.run("cut", check=False)
        signage.close()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--box", required=True)
    ap.add_argument("--dir", required=True)
    ap.add_argument("--cuts", type=int, default=3)
    a = ap.parse_args()

    if os.environ.get("BOX_TEST_NETNS") != "1":
        # A network namespace of our own with only its loopback device.
        unshare = ["unshare", "-n"] if os.geteuid() == 0 else ["unshare", "-rn"]
        os.execvpe(unshare[0], unshare + [sys.executable, *sys.argv],
                   dict(os.environ, BOX_TEST_NETNS="1"))
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)

    host_build = os.environ.get("BOX_HOST_BUILD", os.path.join(TOP, "build/host"))
    stage = os.environ.get("BOX_STAGE", os.path.join(TOP, "build/stage"))
    work = tempfile.mkdtemp(prefix="boxtest.")
    t_stage = time.monotonic()
    try:
        # scripts/box names the list of the build it staged.
        cgis = cgi_programs(os.environ.get("BOX_CGI_LIST", os.path.join(host_build, "webapi/cgi_programs.txt")))
        signage = Signage(host_build, work, [3_000_000, 4_000_000, 5_000_000])
        usb = os.path.join(work, "usb.img")
        subprocess.run(["truncate", "-s", "64M", usb], check=True)
        subprocess.run(["mkfs.vfat", "-F", "32", "-n", "BOXUSB", usb], check=True, capture_output=True)
        box = Box(a.box, a.dir, usb, signage.address(), free_port())
        try:
            boot = box.start()
            print(f"box test: boot to a running signage_client: {boot:.1f} s", flush=True)
            watch = StartWatch(box, signage.files)
            check_kernel(box)
            check_deliverables(box, stage, host_build)
            check_panel_text(box, host_build)
            check_sample_trace(box, host_build)
            check_cgis(box, cgis)
            download_content(box, signage, watch)
            R.check("first boot: every file had its START, and each START came for the server's bytes",
                    not watch.torn, repr(watch.torn))
            check_page(box)
            box.stop()
            unclean = power_cuts(box, signage, a.cuts)
            repaired = final_boot(box, signage, "after the cuts")
            print(f"box test: power cuts: {a.cuts}; fsck.vfat -n found the stick not clean after {unclean}; "
                  f"the last boot-time repair said: " + " | ".join(repaired[-3:]), flush=True)
        finally:
            box.run("cut", check=False)
            signage.close()
        full_stick(a.box, a.dir, work, host_build)
    except Exception as e:  # noqa: BLE001
        R.check("the stage ran to its end", False, f"{type(e).__name__}: {e}")
    finally:
        if os.environ.get("BOX_TEST_KEEP"):
            print(f"box test: kept {work}", flush=True)
        else:
            shutil.rmtree(work, ignore_errors=True)
    print(f"box test: stage time {time.monotonic() - t_stage:.0f} s", flush=True)
    print(f"{R.passed} passed, {len(R.failed)} failed")
    return 1 if R.failed else 0


if __name__ == "__main__":
    sys.exit(main())
