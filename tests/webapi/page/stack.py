"""lighttpd with the project's configuration, the CGIs and the stand-in
main application on 127.0.0.1, serving the web page; and headless Chromium.

Paths come from the environment that CTest sets (see CMakeLists.txt); the
CGIs are those of the build's list, BOX_CGI_LIST (webapi/CMakeLists.txt)."""
import json
import os
import shutil
import signal
import socket
import struct
import subprocess
import tempfile
import time

RECORD = 8016


def cgi_programs(path):
    """The build's list of the CGIs (cgi_programs.txt: a line "<name> <query>"
    for each): the names, in the list's order."""
    with open(path) as f:
        return [line.split()[0] for line in f if line.strip()]


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def accepts(port):
    with socket.socket() as s:
        return s.connect_ex(("127.0.0.1", port)) == 0


def wait_for(what, predicate, limit=60):
    """Waits for a state, not for a time: the limit only ends a hung run."""
    end = time.monotonic() + limit
    while not predicate():
        if time.monotonic() > end:
            raise AssertionError(f"gave up waiting for {what}")
        time.sleep(0.05)


class Stack:
    def __init__(self):
        env = os.environ
        self.dir = tempfile.mkdtemp(prefix="webpage.")
        self.fixture = os.path.join(self.dir, "fixture.json")
        self.log = os.path.join(self.dir, "requests.bin")
        self.procs = []
        self.write_fixture({})
        self.env = dict(env, BOX_IPC_TAG=f"webpage-{os.getpid()}")
        try:
            self._start(env)
        except BaseException:
            self.close()
            raise

    def _start(self, env):
        app = subprocess.Popen([env["BOX_PROGRAM_MAINAPP"], "-f", self.fixture, "-r", self.log, "-q"],
                               env=self.env, stdout=subprocess.PIPE, text=True)
        self.procs.append(app)
        line = app.stdout.readline()
        if "ready" not in line:
            raise AssertionError(f"mainapp did not start: {line!r}")
        htdocs = os.path.join(self.dir, "htdocs")
        cgi = os.path.join(self.dir, "cgi-bin")
        os.makedirs(htdocs)
        os.makedirs(cgi)
        for f in env["BOX_WWW_FILES"].split(":"):
            os.symlink(f, os.path.join(htdocs, os.path.basename(f)))
        for p in cgi_programs(env["BOX_CGI_LIST"]):
            os.symlink(env["BOX_PROGRAM_" + p.upper()], os.path.join(cgi, p))
        for attempt in range(5):
            self.port = free_port()
            with open(os.path.join(self.dir, "lighttpd.conf"), "w") as f:
                f.write(f'var.box_port = {self.port}\nvar.box_root = "{self.dir}"\n'
                        f'var.box_cgi_dir = "{cgi}"\nvar.box_ipc_tag = "{self.env["BOX_IPC_TAG"]}"\n'
                        f'include "{env["BOX_LIGHTTPD_CONF"]}"\n')
            web = subprocess.Popen([env["BOX_LIGHTTPD"], "-D", "-f", os.path.join(self.dir, "lighttpd.conf")],
                                   env=self.env)
            wait_for("lighttpd", lambda: accepts(self.port) or web.poll() is not None)
            if web.poll() is None:
                self.procs.append(web)
                return
            # Another process took the port in between: try another.
        raise AssertionError("lighttpd did not start: " + self.error_log())

    def error_log(self):
        try:
            with open(os.path.join(self.dir, "error.log")) as f:
                return f.read()
        except OSError:
            return ""

    def url(self, path="/"):
        return f"http://127.0.0.1:{self.port}{path}"

    def write_fixture(self, fixture):
        # Written aside and renamed: mainapp reads it again for every request
        # and must never see half a file.
        tmp = self.fixture + ".new"
        with open(tmp, "w") as f:
            json.dump(fixture, f)
        os.replace(tmp, self.fixture)

    def requests(self):
        """The records mainapp received: (command code, parameter bytes)."""
        try:
            with open(self.log, "rb") as f:
                return parse_requests(f.read())
        except FileNotFoundError:
            return []

    def clear_requests(self):
        open(self.log, "wb").close()

    def close(self):
        # lighttpd first: a CGI that still waits for a reply ends when
        # mainapp removes the queues.
        for p in reversed(self.procs):
            if p.poll() is None:
                p.send_signal(signal.SIGTERM)
                try:
                    p.wait(30)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
            if p.stdout:
                p.stdout.close()
        self.procs = []
        shutil.rmtree(self.dir, ignore_errors=True)


def parse_requests(data):
    """mainapp's request log: (command code, parameter bytes) of each record."""
    return [(struct.unpack_from("<i", data, i + 8)[0], data[i + 16:i + RECORD])
            for i in range(0, len(data) - RECORD + 1, RECORD)]


class BoxStack:
    """The same served by the booted box (scripts/box test): its lighttpd,
    CGIs and main application, reached through qemu's forward to
    BOX_HTTP_PORT; fixtures and the request log go through scripts/box exec
    (BOX_BOX_SCRIPT)."""

    def __init__(self):
        self.script = os.environ["BOX_BOX_SCRIPT"]
        self.port = int(os.environ["BOX_HTTP_PORT"])
        # mainapp again, keeping every request (init starts it anew).
        old = self._sh("pidof box-mainapp || true").strip()
        self._sh("touch /run/mainapp.record; : > /run/mainapp.requests; killall box-mainapp")
        wait_for("the box's main application again",
                 lambda: self._sh("pidof box-mainapp || true").strip() not in (b"", old) and
                 int(self._sh("grep -c . /proc/sysvipc/msg || true").strip() or 0) > 1)

    def _sh(self, command, stdin=b""):
        p = subprocess.run([self.script, "exec", command], input=stdin, capture_output=True)
        if p.returncode != 0:
            raise AssertionError(f"in the box: {command}: exit {p.returncode}: {p.stderr.decode(errors='replace')}")
        return p.stdout

    def url(self, path="/"):
        return f"http://127.0.0.1:{self.port}{path}"

    def write_fixture(self, fixture):
        self._sh("cat > /run/mainapp.json.new && mv /run/mainapp.json.new /run/mainapp.json",
                 json.dumps(fixture).encode())

    def requests(self):
        return parse_requests(self._sh("cat /run/mainapp.requests 2>/dev/null || true"))

    def clear_requests(self):
        self._sh(": > /run/mainapp.requests")

    def error_log(self):
        return self._sh("cat /run/www/error.log 2>/dev/null || true").decode(errors="replace")

    def close(self):
        self._sh("rm -f /run/mainapp.record /run/mainapp.requests; cp /etc/box/mainapp.json /run/mainapp.json; "
                 "killall box-mainapp")


class BrowserMissing(Exception):
    pass


def start_browser():
    """Headless Chromium through chromedriver; BrowserMissing says why not."""
    try:
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service
    except ImportError as e:
        raise BrowserMissing(f"python3-selenium is not installed ({e})")
    binary = os.environ.get("BOX_CHROMIUM", "/usr/bin/chromium")
    driver = os.environ.get("BOX_CHROMEDRIVER", "/usr/bin/chromedriver")
    for path, package in ((binary, "chromium"), (driver, "chromium-driver")):
        if not os.access(path, os.X_OK):
            raise BrowserMissing(f"{path} is missing (Debian package {package})")
    options = webdriver.ChromeOptions()
    options.binary_location = binary
    for arg in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                "--window-size=1000,1000", "--no-proxy-server", "--no-first-run",
                "--disable-background-networking", "--disable-component-update",
                "--disable-sync", "--disable-default-apps", "--lang=en-US",
                # Names resolve to nothing: the page talks to 127.0.0.1 only,
                # and so does the browser.
                "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1"):
        options.add_argument(arg)
    # An alert must stay open for the test to see it, not be dismissed.
    options.set_capability("unhandledPromptBehavior", "ignore")
    try:
        return webdriver.Chrome(service=Service(driver), options=options)
    except Exception as e:  # the browser could not start here
        raise BrowserMissing(f"Chromium did not start: {e}")
