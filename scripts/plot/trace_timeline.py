"""The series a timeline of a SoC stand-in run is drawn from, read from its trace.

The trace (platform/soc/README.md) has one row per call,
``SEQ TIME_US NAME KEY=VALUE ... -> STATUS KEY=VALUE ...``, and notes, lines
starting with ``# ``. A note carries no time of its own: it follows the row of
the call that made it, so it takes that row's time, unless it says ``at=US``
(the decoders' notes, made while the simulated hardware catches up).

Every time here is the platform clock in microseconds, every clock value in
90 kHz ticks; the plotting turns them into seconds.
"""

import re
from dataclasses import dataclass, field

OK = 6
NOT_YET = 7

# Video decoder commands (26/4108): what opens and closes a scan interval.
VIDEO_DECODER = 26
DECODER_COMMAND = 4108
CMD_STOP, CMD_PLAY, CMD_SCAN = 2, 3, 5
AUDIO_DECODER, AUDIO_COMMAND, AUDIO_PLAY = 28, 4193, 1
DEMUX_TASK = 44
DISPLAY, DISPLAY_TIME = 6, 6060
CLOCK_GENERATOR = 54
CLOCK_GENERATOR_DRIVES, CLOCK_GENERATOR_FREQUENCY = 4590, 4591
STC_MODULE = 42

_ROW = re.compile(r"^(\d+) (\d+) (\S+)(.*?) -> (-?\d+)(.*)$")


class TraceError(Exception):
    """The trace cannot be read (missing, or without a single call row)."""


@dataclass
class Timeline:
    end_us: int = 0
    decoded: list = field(default_factory=list)        # (us, pts, type)
    video_shown: list = field(default_factory=list)    # (us, pts, stc, level)
    audio_shown: list = field(default_factory=list)    # (us, pts, stc, level)
    skipped: list = field(default_factory=list)        # us
    errors: list = field(default_factory=list)         # (us, "video"|"audio", text)
    pauses: list = field(default_factory=list)         # (start_us, end_us)
    scans: list = field(default_factory=list)          # (start_us, end_us)
    held: list = field(default_factory=list)           # (us, pool buffers the program holds)
    sends: list = field(default_factory=list)          # (us, bytes taken by the demux task)
    stc: list = field(default_factory=list)            # (us, ticks)
    display_time: list = field(default_factory=list)   # (us, 90 kHz ticks), 6/6060 reads
    regulation: list = field(default_factory=list)     # (us, ppm off nominal)
    summaries: dict = field(default_factory=dict)      # "video"/"audio" -> {key: int}


def _pairs(text):
    """KEY=VALUE words of a row or note; words without '=' are skipped."""
    out = {}
    for word in text.split():
        key, eq, value = word.partition("=")
        if eq:
            out[key] = value
    return out


def _le_word(hexbytes, index):
    """Little-endian 32-bit word INDEX of a hexadecimal byte dump."""
    chunk = hexbytes[index * 8:index * 8 + 8]
    if len(chunk) != 8:
        return None
    return int.from_bytes(bytes.fromhex(chunk), "little")


class _Reader:
    def __init__(self):
        self.t = Timeline()
        self.now = 0
        self.held = 0
        self.pause_from = None
        self.scan_from = None
        self.freq = None        # (frequency, nominal)
        self.drives_stc = False

    # -- rows
    def row(self, m):
        self.now = int(m.group(2))
        self.t.end_us = max(self.t.end_us, self.now)
        name, args, status, outs = m.group(3), _pairs(m.group(4)), int(m.group(5)), _pairs(m.group(6))
        if status != OK:
            return
        module = int(args.get("module", -1))
        prop = int(args.get("property", -1))
        if name == "RUASetProperty" and module == VIDEO_DECODER and prop == DECODER_COMMAND:
            self.command(_le_word(args.get("data", ""), 0))
        elif name == "RUASetProperty" and module == AUDIO_DECODER and prop == AUDIO_COMMAND:
            if _le_word(args.get("data", ""), 0) == AUDIO_PLAY:
                self.end_pause(self.now)
        elif name == "RUASetProperty" and module == CLOCK_GENERATOR:
            self.clock_generator(prop, args.get("data", ""))
        elif name == "RUAGetBuffer":
            self.held += 1
            self.t.held.append((self.now, self.held))
        elif name == "RUAReleaseBuffer":
            self.held -= 1
            self.t.held.append((self.now, self.held))
        elif name == "RUASendData" and module == DEMUX_TASK:
            self.t.sends.append((self.now, int(args.get("size", 0))))
        elif name == "RUAGetProperty" and module == DISPLAY and prop == DISPLAY_TIME:
            data = outs.get("data", "")
            if len(data) >= 16:
                # The display answers its time halved (45 kHz): doubled
                # here to sit on the system time clock's scale.
                self.t.display_time.append((self.now, 2 * int.from_bytes(bytes.fromhex(data[:16]), "little")))

    def command(self, cmd):
        if cmd in (CMD_PLAY, CMD_SCAN):
            # A decoder that starts takes the system time clock along, a
            # stopped one too, without a clock-run note.
            self.end_pause(self.now)
        if cmd == CMD_SCAN and self.scan_from is None:
            self.scan_from = self.now
        elif cmd in (CMD_PLAY, CMD_STOP) and self.scan_from is not None:
            self.t.scans.append((self.scan_from, self.now))
            self.scan_from = None

    def clock_generator(self, prop, data):
        # The generator moves the system time clock only while it drives it
        # (4590 = 42); its rate is then frequency / nominal (4591's two words).
        if prop == CLOCK_GENERATOR_FREQUENCY:
            f, n = _le_word(data, 0), _le_word(data, 1)
            if f is None or n is None or n == 0:
                return
            self.freq = (f, n)
        elif prop == CLOCK_GENERATOR_DRIVES:
            self.drives_stc = _le_word(data, 0) == STC_MODULE
        else:
            return
        ppm = (self.freq[0] / self.freq[1] - 1.0) * 1e6 if self.freq and self.drives_stc else 0.0
        self.t.regulation.append((self.now, ppm))

    # -- notes
    def note(self, text):
        words = text.split(None, 3)
        kv = _pairs(text)
        at = int(kv["at"].rstrip(":")) if "at" in kv else self.now
        self.t.end_us = max(self.t.end_us, at)
        if words[0] == "clock-stop":
            self.t.stc.append((at, int(kv["pts"])))
            if self.pause_from is None:
                self.pause_from = at
        elif words[0] == "clock-run":
            self.t.stc.append((at, int(kv["pts"])))
            self.end_pause(at)
        elif words[0] == "view" and len(words) >= 3 and words[1] == "summary":
            self.t.summaries[words[2]] = {k: int(v) for k, v in kv.items() if v.isdigit()}
        elif words[0] == "view" and len(words) >= 3:
            self.view(words[1], words[2], kv, at, text)

    def view(self, kind, what, kv, at, text):
        if what == "decoded":
            self.t.decoded.append((at, int(kv["pts"]), kv.get("type", "?")))
        elif what == "shown":
            stc = int(kv["stc"])
            row = (at, int(kv["pts"]), stc, int(kv.get("level", 0)))
            (self.t.video_shown if kind == "video" else self.t.audio_shown).append(row)
            self.t.stc.append((at, stc))
        elif what == "skipped":
            self.t.skipped.append(at)
        elif what == "error":
            self.t.errors.append((at, kind, text.split(": ", 1)[1] if ": " in text else ""))

    def end_pause(self, at):
        if self.pause_from is not None:
            self.t.pauses.append((self.pause_from, at))
            self.pause_from = None

    def finish(self):
        if self.pause_from is not None:
            self.t.pauses.append((self.pause_from, self.t.end_us))
        if self.scan_from is not None:
            self.t.scans.append((self.scan_from, self.t.end_us))
        return self.t


def parse(lines):
    """The Timeline of an iterable of trace lines."""
    r = _Reader()
    rows = 0
    for line in lines:
        line = line.rstrip("\n")
        if line.startswith("# "):
            try:
                r.note(line[2:])
            except (KeyError, ValueError, IndexError):
                pass  # a note of another shape: not one this timeline draws
            continue
        m = _ROW.match(line)
        if m:
            rows += 1
            r.row(m)
    if rows == 0:
        raise TraceError("no call rows (is it a SoC stand-in trace?)")
    return r.finish()


def read(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return parse(f)
    except OSError as e:
        raise TraceError(f"cannot read it: {e.strerror}") from None
