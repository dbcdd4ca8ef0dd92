#!/usr/bin/python3
"""The plotting scripts of a SoC stand-in run: the trace parser's series, and
each script's picture (its size) and refusals on small generated inputs.
Exits 77 (skipped) when matplotlib is missing."""
import os
import struct
import subprocess
import sys
import tempfile
import textwrap
import unittest
import wave

try:
    import matplotlib
    import numpy as np
except ImportError as e:
    print(f"skipped: {e} (Debian: python3-matplotlib)")
    sys.exit(77)
matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.abspath(os.path.join(HERE, "..", "..", ".."))
PLOT = os.path.join(TOP, "scripts", "plot")
sys.dont_write_bytecode = True   # no __pycache__ left in the source tree
sys.path.insert(0, PLOT)
import contact_sheet  # noqa: E402
import trace_timeline  # noqa: E402

FIXTURE = os.path.join(HERE, "small_trace.txt")


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n":
        raise AssertionError(f"{path} is not a PNG")
    return struct.unpack(">II", head[16:24])


def run(*args, stdin=None, env=None):
    return subprocess.run(list(args), capture_output=True, text=True, input=stdin,
                          env=None if env is None else {**os.environ, **env}, timeout=120)


def trace(body):
    return trace_timeline.parse(textwrap.dedent(body).strip().splitlines())


class ParserTest(unittest.TestCase):
    def test_fixture_series(self):
        t = trace_timeline.read(FIXTURE)
        self.assertEqual(t.end_us, 1000000)
        self.assertEqual(t.decoded, [(40000, 64800, "I"), (60000, 68400, "P")])
        self.assertEqual(t.video_shown, [(40000, 64800, 64800, 20000), (80000, 68400, 68400, 18000)])
        self.assertEqual(t.audio_shown, [(41000, 64900, 64900, 3000)])
        self.assertEqual(t.skipped, [710000])
        self.assertEqual(t.errors, [(720000, "video", "bad slice header")])
        # Stopped at 90000 and run at 500000; stopped at 900000 until the
        # scan command starts the decoder (and so the clock); stopped at
        # 960000 to the end.
        self.assertEqual(t.pauses, [(90000, 500000), (900000, 950000), (960000, 1000000)])
        self.assertEqual(t.scans, [(700000, 800000), (950000, 1000000)])
        # A refused send (7) is not counted.
        self.assertEqual(t.held, [(200, 1), (201, 2), (204, 1)])
        self.assertEqual(t.sends, [(202, 32768)])
        self.assertEqual(t.stc, [(40000, 64800), (41000, 64900), (80000, 68400), (90000, 70200),
                                 (500000, 70200), (900000, 99000), (960000, 99900)])
        self.assertEqual(t.display_time, [(80000, 129600)])
        self.assertEqual([(us, round(ppm, 3)) for us, ppm in t.regulation],
                         [(2, 0.0), (3, 0.0), (600000, 1.184)])
        self.assertEqual(t.summaries["video"],
                         {"decoded": 2, "shown": 2, "skipped": 1, "flushed": 0, "eos": 0, "errors": 1})

    def test_pause_and_scan_intervals(self):
        stop = "# clock-stop pts=100 video_shown=0 audio_shown=0"
        run_ = "# clock-run pts=100 video_shown=0 audio_shown=0 stood_us=1 sent_meanwhile=0 shown_meanwhile=0"
        row = "{seq} {us} RUASetProperty module={m} property={p} size=4 data={d} -> {s}"

        def cmd(seq, us, data, status=6, m=26, p=4108):
            return row.format(seq=seq, us=us, m=m, p=p, d=data, s=status)

        cases = [
            ("run ends a pause", [cmd(1, 10, "03000000"), stop, cmd(2, 20, "00000000"), run_,
                                  cmd(3, 30, "00000000")], [(10, 20)], []),
            ("video play ends a pause", [cmd(1, 10, "00000000"), stop, cmd(2, 20, "03000000"),
                                         cmd(3, 30, "00000000")], [(10, 20)], []),
            ("audio play ends a pause", [cmd(1, 10, "00000000"), stop,
                                         cmd(2, 20, "01000000", m=28, p=4193)], [(10, 20)], []),
            ("audio stop does not", [cmd(1, 10, "00000000"), stop, cmd(2, 20, "02000000", m=28, p=4193),
                                     cmd(3, 30, "00000000")], [(10, 30)], []),
            ("two stops, one pause", [cmd(1, 10, "00000000"), stop, cmd(2, 20, "00000000"), stop,
                                      cmd(3, 30, "00000000"), run_], [(10, 30)], []),
            ("scan to play", [cmd(1, 10, "05000000"), cmd(2, 20, "03000000")], [], [(10, 20)]),
            ("scan to stop", [cmd(1, 10, "05000000"), cmd(2, 20, "02000000"),
                              cmd(3, 30, "00000000")], [], [(10, 20)]),
            ("scan to the end", [cmd(1, 10, "05000000"), cmd(2, 20, "00000000")], [], [(10, 20)]),
            ("refused scan", [cmd(1, 10, "05000000", status=9), cmd(2, 20, "03000000")], [], []),
        ]
        for name, lines, pauses, scans in cases:
            with self.subTest(name):
                t = trace_timeline.parse(lines)
                self.assertEqual(t.pauses, pauses)
                self.assertEqual(t.scans, scans)

    def test_no_rows(self):
        with self.assertRaises(trace_timeline.TraceError):
            trace_timeline.parse(["# exit-summary instances=0", ""])

    def test_even_choice(self):
        rows = list(range(30))
        self.assertEqual(contact_sheet.choose(rows, 4), [0, 10, 19, 29])
        self.assertEqual(contact_sheet.choose(rows, 1), [0])
        self.assertEqual(contact_sheet.choose(rows[:3], 24), [0, 1, 2])


class ScriptsTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name

    def tearDown(self):
        self.tmp.cleanup()

    def path(self, *names):
        return os.path.join(self.dir, *names)

    def make_screens(self, directory, count):
        os.makedirs(directory, exist_ok=True)
        with open(os.path.join(directory, "index.csv"), "w") as f:
            f.write("time_us,stc,pts,width,height,file\n")
            for i in range(count):
                pts = 64800 + 3600 * i
                name = f"{pts:010d}.png"
                img = np.zeros((36, 64, 3), np.uint8)
                img[:, :, 1] = 8 * i
                plt.imsave(os.path.join(directory, name), img)
                f.write(f"{40000 * i},{pts},{pts},64,36,{name}\n")

    def make_wav(self, path, channels, frames, rate=8000):
        t = np.arange(frames) / rate
        data = np.stack([np.sin(2 * np.pi * 50 * (c + 1) * t) for c in range(channels)], 1)
        with wave.open(path, "wb") as w:
            w.setnchannels(channels)
            w.setsampwidth(2)
            w.setframerate(rate)
            w.writeframes((data * 20000).astype("<i2").tobytes())

    def assert_png(self, path, size):
        self.assertTrue(os.path.exists(path), path)
        self.assertEqual(png_size(path), size)

    def assert_refused(self, result, text, out):
        self.assertNotEqual(result.returncode, 0, result.stderr)
        self.assertIn(text, result.stderr)
        self.assertFalse(os.path.exists(out))

    def test_timeline(self):
        out = self.path("t.png")
        r = run(sys.executable, os.path.join(TOP, "scripts", "timeline"), FIXTURE, out)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assert_png(out, (1200, 1260))   # six panels of 2 inches, 100 dpi, and the axis

    def test_timeline_leaves_out_empty_panels(self):
        src = self.path("pool.txt")
        with open(src, "w") as f:
            f.write("1 10 RUAGetBuffer module=44 timeout=10 -> 6 buffer=0\n"
                    "2 20 RUAReleaseBuffer module=44 buffer=0 -> 6\n")
        r = run(sys.executable, os.path.join(TOP, "scripts", "timeline"), src)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assert_png(self.path("pool.png"), (1200, 260))   # the pool panel only

    def test_contact_sheet(self):
        self.make_screens(self.path("screens"), 30)
        script = os.path.join(PLOT, "contact_sheet.py")
        for extra, size in (([], (1600, 1100)),              # 24 of 30: 5 x 5
                            (["--max", "4"], (640, 440)),     # 2 x 2
                            (["--max", "1"], (320, 220))):
            with self.subTest(extra=extra):
                out = self.path("sheet.png")
                r = run(sys.executable, script, self.path("screens"), out, *extra)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assert_png(out, size)
                os.remove(out)

    def test_waveform(self):
        script = os.path.join(PLOT, "waveform.py")
        for channels, frames, size in ((1, 100, (1200, 280)), (2, 40000, (1200, 480))):
            with self.subTest(channels=channels, frames=frames):
                wav, out = self.path("a.wav"), self.path("w.png")
                self.make_wav(wav, channels, frames)
                r = run(sys.executable, script, wav, out)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assert_png(out, size)
                os.remove(out)

    def test_bad_inputs(self):
        os.makedirs(self.path("empty"))
        with open(self.path("empty", "index.csv"), "w") as f:
            f.write("time_us,stc,pts,width,height,file\n")
        open(self.path("empty.txt"), "w").close()
        self.make_wav(self.path("silent.wav"), 2, 0)
        out = self.path("x.png")
        timeline = os.path.join(TOP, "scripts", "timeline")
        sheet = os.path.join(PLOT, "contact_sheet.py")
        wavef = os.path.join(PLOT, "waveform.py")
        cases = [
            ([timeline, self.path("none.txt"), out], "No such file"),
            ([timeline, self.path("empty.txt"), out], "no call rows"),
            ([timeline], "usage"),
            ([sheet, self.path("none"), out], "No such file"),
            ([sheet, self.path("empty"), out], "no screens listed"),
            ([wavef, self.path("none.wav"), out], "No such file"),
            ([wavef, self.path("empty.txt"), out], "not a WAV file"),
            ([wavef, self.path("silent.wav"), out], "no samples"),
            ([wavef], "usage"),
        ]
        for args, text in cases:
            with self.subTest(args=args[1:]):
                self.assert_refused(run(sys.executable, *args), text, out)

    def test_screen(self):
        # A stand-in program that writes what the SoC stand-in writes when
        # asked to, and ends with status 3.
        fake = self.path("fake_sample")
        screens = self.path("screens")
        self.make_screens(screens, 3)
        self.make_wav(self.path("a.wav"), 1, 100)
        with open(fake, "w") as f:
            f.write(textwrap.dedent(f"""\
                #!/bin/sh
                [ "$SOC_CLOCK" = virtual ] || exit 9
                [ "$SOC_SCREEN" = "$SCREEN_OUT/screens,every=2" ] || exit 9
                [ "$1 $2" = "one two" ] || exit 9
                read key && [ "$key" = k ] || exit 9
                cp "{FIXTURE}" "$SOC_TRACE"
                cp "{screens}"/* "${{SOC_SCREEN%%,*}}/"
                cp "{self.path('a.wav')}" "$SOC_AUDIO"
                exit 3
                """))
        os.chmod(fake, 0o755)
        out = self.path("out")
        r = run(os.path.join(TOP, "scripts", "screen"), fake, "one", "two", stdin="k\n",
                env={"SCREEN_OUT": out, "SCREEN_EVERY": "2"})
        self.assertEqual(r.returncode, 3, r.stdout + r.stderr)
        self.assertIn("fake_sample exited with status 3", r.stdout)
        self.assert_png(os.path.join(out, "contact.png"), (640, 440))
        self.assert_png(os.path.join(out, "waveform.png"), (1200, 280))
        self.assert_png(os.path.join(out, "timeline.png"), (1200, 1260))

    def test_screen_usage(self):
        for args in ([], [self.path("no_such_program")]):
            with self.subTest(args=args):
                r = run(os.path.join(TOP, "scripts", "screen"), *args)
                self.assertEqual(r.returncode, 2)
                self.assertTrue("usage" in r.stderr or "no program" in r.stderr, r.stderr)


if __name__ == "__main__":
    unittest.main()
