"""The SoC stand-in's pictures and sound, checked against FFmpeg's own
decode of the same streams (ffmpeg and ffprobe, run here as an independent
decoder), and what a person watching the screen would notice: a pause, a
forward scan, the output's aspect, the end of the stream."""

import csv
import math
import os
import subprocess
import tempfile
import time
import unittest
import wave

import numpy as np
from PIL import Image

DATA = os.environ["BOX_SAMPLE_DATA"]
FFMPEG = os.environ.get("BOX_FFMPEG", "ffmpeg")
FFPROBE = os.environ.get("BOX_FFPROBE", "ffprobe")


def program(name):
    return os.environ["BOX_PROGRAM_" + name.upper()]


def data(name):
    return os.path.join(DATA, name)


class Run:
    def __init__(self, status, trace):
        self.status = status
        self.trace = trace
        self.rows = [line for line in trace.splitlines() if line and not line.startswith("#")]

    def notes(self, prefix):
        return [line[2:] for line in self.trace.splitlines() if line.startswith("# " + prefix)]

    def summary(self, kind):
        for line in self.notes("view summary " + kind + " "):
            return dict(field.split("=", 1) for field in line.split()[3:])
        raise AssertionError("no view summary of the " + kind + " decoder in the trace")

    def row_times(self, text):
        return [int(row.split()[1]) for row in self.rows if text in row]


def run(dirname, name, args, env=None, keys=(), after=None):
    """Runs a sample on the stand-in. keys: (hold rule, typed text) pairs;
    the program is held at each rule's call until its key is typed, so the
    run does not depend on the machine's speed. A key given as a callable
    is called instead (it types itself). after(process, trace path) runs
    once every hold is let go, before standard input is closed."""
    trace = os.path.join(dirname, "trace-%d" % len(os.listdir(dirname)))
    hold = trace + ".hold"
    os.mkdir(hold)
    e = dict(os.environ)
    e.update({"SOC_TRACE": trace, "SOC_CLOCK": "virtual"})
    e.update(env or {})
    if keys:
        e["SOC_HOLD"] = ",".join(rule for rule, _ in keys)
        e["SOC_HOLD_DIR"] = hold
    p = subprocess.Popen([program(name)] + [str(a) for a in args], stdin=subprocess.PIPE, env=e)
    for k, (_, typed) in enumerate(keys, start=1):
        held = os.path.join(hold, "held.%d" % k)
        while not os.path.exists(held) and p.poll() is None:
            time.sleep(0.01)
        if p.poll() is not None:
            raise AssertionError("%s ended before hold %d" % (name, k))
        if callable(typed):
            typed(p, trace)
        else:
            p.stdin.write(typed.encode())
            p.stdin.flush()
        open(os.path.join(hold, "go.%d" % k), "w").close()
    if after is not None:
        after(p, trace)
    p.stdin.close()
    status = p.wait()
    with open(trace) as f:
        return Run(status, f.read())


def ffprobe_pts(path, stream):
    out = subprocess.run([FFPROBE, "-v", "error", "-select_streams", stream, "-show_entries",
                          "frame=pts", "-of", "csv=p=0", path], check=True, capture_output=True, text=True).stdout
    return [int(v.strip(",")) for v in out.split()]


def ffprobe_size(path):
    out = subprocess.run([FFPROBE, "-v", "error", "-select_streams", "v:0", "-show_entries",
                          "stream=width,height", "-of", "csv=p=0", path], check=True, capture_output=True,
                         text=True).stdout
    w, h = out.split()[0].split(",")[:2]
    return int(w), int(h)


def ffmpeg_pictures(path, width, height):
    raw = subprocess.run([FFMPEG, "-v", "error", "-i", path, "-map", "0:v:0", "-fps_mode", "passthrough",
                          "-f", "rawvideo", "-pix_fmt", "rgb24", "-"], check=True, capture_output=True).stdout
    frame = width * height * 3
    return [np.frombuffer(raw[i:i + frame], np.uint8).reshape(height, width, 3) for i in range(0, len(raw), frame)]


def ffmpeg_sound(path, stream):
    raw = subprocess.run([FFMPEG, "-v", "error", "-i", path, "-map", stream, "-f", "s16le", "-acodec",
                          "pcm_s16le", "-"], check=True, capture_output=True).stdout
    out = subprocess.run([FFPROBE, "-v", "error", "-show_entries", "stream=sample_rate,channels", "-of", "csv=p=0",
                          "-select_streams", stream[2:], path], check=True, capture_output=True, text=True).stdout
    rate, channels = (int(v) for v in out.split()[0].split(",")[:2])
    return np.frombuffer(raw, np.int16).reshape(-1, channels), rate, channels


def psnr(a, b):
    mse = np.mean((a.astype(np.float64) - b.astype(np.float64)) ** 2)
    return math.inf if mse == 0 else 10 * math.log10(255.0 ** 2 / mse)


def index(folder):
    with open(os.path.join(folder, "index.csv")) as f:
        return list(csv.DictReader(f))


def image(folder, row):
    return np.asarray(Image.open(os.path.join(folder, row["file"])).convert("RGB"))


class Scratch(unittest.TestCase):
    """A scratch folder per test for traces, pictures and sound."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name

    def tearDown(self):
        self.tmp.cleanup()


class Pictures(Scratch):
    def test_every_picture_is_ffmpegs_in_display_order_with_its_time(self):
        cases = [
            ("play_mpeg_scan", "mpeg2_mp2.ts"),   # MPEG-2, B-pictures
            ("play_mpeg_scan", "mpeg1_mp3.ts"),   # MPEG-1
            ("play_h264", "h264_mp2.ts"),         # H.264, B-pictures
        ]
        for name, stream in cases:
            with self.subTest(stream=stream):
                out = os.path.join(self.dir, stream)
                r = run(self.dir, name, [256, 257, data(stream)], {"SOC_PICTURES": out})
                self.assertEqual(r.status, 0)
                self.assertEqual(r.notes("view video error"), [])
                shown = index(out)
                want_pts = ffprobe_pts(data(stream), "v:0")
                self.assertEqual([int(row["pts"]) for row in shown], want_pts)
                width, height = ffprobe_size(data(stream))
                reference = ffmpeg_pictures(data(stream), width, height)
                self.assertEqual(len(reference), len(shown))
                for row, want in zip(shown, reference):
                    self.assertEqual(row["file"], "%010d.png" % int(row["pts"]))
                    got = image(out, row)
                    self.assertEqual(got.shape, want.shape)
                    self.assertGreaterEqual(psnr(got, want), 50.0, "picture " + row["pts"])
                # The real decoder's figures are the model's.
                f = r.summary("video")
                for key in ("decoded", "shown", "skipped", "flushed", "eos"):
                    self.assertEqual(f[key], f["model_" + key], key)
                self.assertEqual(int(f["shown"]), len(want_pts))
                self.assertEqual(f["errors"], "0")

    def test_forward_scan_shows_only_i_pictures(self):
        out = os.path.join(self.dir, "scan")
        # The key comes during the second block; a small bitstream buffer
        # keeps most of the stream for after it.
        r = run(self.dir, "play_mpeg_scan", [256, 257, data("mpeg2_mp2.ts")],
                {"SOC_PICTURES": out, "SOC_BITSTREAM_LIMIT": "20000"}, keys=[("RUASendData@2", "x")])
        self.assertEqual(r.status, 0)
        scan_at = r.row_times("module=26 property=4108 size=4 data=05000000")
        self.assertEqual(len(scan_at), 1)
        types = {}
        for note in r.notes("view video decoded "):
            fields = dict(f.split("=", 1) for f in note.split()[3:])
            types[int(fields["pts"])] = fields["type"]
        after = [row for row in index(out) if int(row["time_us"]) > scan_at[0]]
        self.assertGreater(len(after), 2)
        self.assertEqual({types[int(row["pts"])] for row in after}, {"I"})
        f = r.summary("video")
        self.assertGreater(int(f["skipped"]), 0)
        for key in ("decoded", "shown", "skipped", "flushed"):
            self.assertEqual(f[key], f["model_" + key], key)

    def test_a_pause_keeps_the_picture_on_screen(self):
        out = os.path.join(self.dir, "pause")

        def resume(p, trace):
            # On the real clock, so that the pause lasts: a quarter of a
            # second at least, however busy the machine (time it would
            # have taken to show about six pictures).
            while "property=4398" not in open(trace).read() and p.poll() is None:
                time.sleep(0.01)
            time.sleep(0.25)
            p.stdin.write(b"r")
            p.stdin.flush()

        r = run(self.dir, "play_mpeg_pause", [256, 257, data("mpeg2_mp2.ts")],
                {"SOC_SCREEN": out, "SOC_CLOCK": "real"}, keys=[("RMReadFile@3", "p")], after=resume)
        self.assertEqual(r.status, 0)
        stop = r.row_times("module=42 property=4398")
        run_again = r.row_times("module=42 property=4397")
        self.assertEqual((len(stop), len(run_again)), (1, 1))
        shown = [(int(row["time_us"]), int(row["pts"])) for row in index(out)]
        before = [pts for t, pts in shown if t <= stop[0]]
        during = [pts for t, pts in shown if stop[0] < t < run_again[0]]
        after = [pts for t, pts in shown if t >= run_again[0]]
        self.assertTrue(before and after)
        self.assertEqual(during, [])
        # Playing on from the picture the pause kept: none lost, none twice.
        self.assertEqual(sorted(before + after), ffprobe_pts(data("mpeg2_mp2.ts"), "v:0"))

    def test_the_output_aspect_places_the_picture(self):
        screens = {}
        for aspect in ("4:3", "16:9"):
            out = os.path.join(self.dir, "aspect" + aspect.replace(":", "-"))
            r = run(self.dir, "play_output_lib", [256, 257, data("mpeg2_mp2.ts"), "-standard", "PAL",
                                                   "-aspect", aspect], {"SOC_SCREEN": out + ",every=30"})
            self.assertEqual(r.status, 0)
            rows = index(out)
            self.assertEqual((rows[0]["width"], rows[0]["height"]), ("720", "576"))
            screens[aspect] = image(out, rows[0])
        full, narrow = screens["4:3"], screens["16:9"]
        # A 4:3 picture fills a 4:3 television; on a 16:9 one it keeps its
        # shape: 540 of the 720 columns, black at both sides.
        self.assertGreater(full[:, :90].max(), 0)
        self.assertEqual(narrow[:, :90].max(), 0)
        self.assertEqual(narrow[:, 630:].max(), 0)
        squeezed = np.asarray(Image.fromarray(full).resize((540, 576), Image.BILINEAR))
        self.assertGreater(psnr(narrow[:, 90:630], squeezed), 25.0)

    def test_the_end_of_the_stream_leaves_the_last_picture(self):
        out = os.path.join(self.dir, "end")
        r = run(self.dir, "play_mpeg_scan", [256, 257, data("mpeg2_mp2.ts")], {"SOC_SCREEN": out + ",every=7"})
        self.assertEqual(r.status, 0)
        rows = index(out)
        pts = ffprobe_pts(data("mpeg2_mp2.ts"), "v:0")
        self.assertEqual([int(row["pts"]) for row in rows], pts[0::7] + [pts[-1]])


class Sound(Scratch):
    def test_the_sound_is_ffmpegs(self):
        # (program, arguments, stream of ffmpeg's, samples per frame)
        cases = [
            ("MPEG layer II", "play_mpeg_scan", [256, 257, "mpeg2_mp2.ts"], "0:a:0", 1152),
            ("MPEG layer III", "play_mpeg_scan", [256, 257, "mpeg1_mp3.ts"], "0:a:0", 1152),
            ("AC-3", "play_mpeg_scan", [0x321, 0xABC, "five_codecs.ts"], "0:i:0xabc", 1536),
            ("AAC", "play_mpeg_scan", [0x321, 0x1ABC, "five_codecs.ts"], "0:i:0x1abc", 1024),
            ("WMA", "play_asf", ["wmav2.asf"], "0:a:0", 2048),
        ]
        for title, name, args, stream, frame in cases:
            with self.subTest(format=title):
                path = data(args[-1])
                wav = os.path.join(self.dir, title + ".wav")
                r = run(self.dir, name, args[:-1] + [path], {"SOC_AUDIO": wav})
                self.assertEqual(r.status, 0)
                self.assertEqual(r.notes("view audio error"), [])
                want, rate, channels = ffmpeg_sound(path, stream)
                with wave.open(wav) as w:
                    self.assertEqual((w.getframerate(), w.getnchannels(), w.getsampwidth()), (rate, channels, 2))
                    got = np.frombuffer(w.readframes(w.getnframes()), np.int16).reshape(-1, channels)
                self.assertLessEqual(abs(len(got) - len(want)), frame)
                n = min(len(got), len(want))
                signal = np.sum(want[:n].astype(np.float64) ** 2)
                noise = np.sum((got[:n].astype(np.float64) - want[:n]) ** 2)
                self.assertTrue(noise == 0 or 10 * math.log10(signal / noise) >= 60.0, title)
                if title.startswith("MPEG"):
                    f = r.summary("audio")
                    for key in ("decoded", "shown", "flushed", "eos"):
                        self.assertEqual(f[key], f["model_" + key], key)


class BadInput(Scratch):
    def test_what_cannot_be_decoded_is_noted_and_changes_nothing_else(self):
        with open(data("mpeg2_mp2.ts"), "rb") as f:
            ts = bytearray(f.read())
        # Video payload bytes overwritten after the first picture groups:
        # the decoder meets broken slices (the headers of the transport
        # packets stay, so the demux task delivers them all the same).
        for at in range(188 * 320, len(ts) - 188, 188 * 3):
            if ts[at] == 0x47 and ((ts[at + 1] & 0x1F) << 8 | ts[at + 2]) == 256 and not ts[at + 1] & 0x40:
                ts[at + 40:at + 120] = bytes((i * 37) & 0xFF for i in range(80))
        broken = os.path.join(self.dir, "broken.ts")
        with open(broken, "wb") as f:
            f.write(ts)
        cases = [
            ("broken slices", "play_mpeg_scan", broken),
            # H.264 sent to a decoder set up for MPEG video: no MPEG picture in it.
            ("another codec", "play_mpeg_scan", data("h264_mp2.ts")),
        ]
        for title, name, path in cases:
            with self.subTest(case=title):
                plain = run(self.dir, name, [256, 257, path])
                decoded = run(self.dir, name, [256, 257, path],
                              {"SOC_DECODE": "1", "SOC_SCREEN": os.path.join(self.dir, title)})
                self.assertEqual(decoded.status, plain.status)
                self.assertGreater(len(decoded.notes("view video error")), 0)
                # Decoding follows the model and never changes a call.
                self.assertEqual(decoded.rows, plain.rows)


if __name__ == "__main__":
    unittest.main()
