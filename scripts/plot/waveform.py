#!/usr/bin/python3
"""waveform.py FILE.wav OUT.png

The waveform of each channel of a 16-bit PCM WAV file (SOC_AUDIO), over
seconds; a long one is drawn as the minimum and maximum of each of a few
thousand slices, so every peak stays visible. Beside each channel, 20 ms
from the middle of the sound, sample by sample, to show its shape.
"""
import sys
import wave

WIDTH, CHANNEL_HEIGHT, DPI = 12.0, 2.0, 100   # inches
SLICES = 2000                                 # beyond this many samples: an envelope
ZOOM_SECONDS = 0.02                           # the close-up beside each channel


class WaveError(Exception):
    pass


def read(path):
    """(rate, samples as an array frames x channels) of a 16-bit PCM WAV file."""
    import numpy as np
    try:
        with wave.open(path, "rb") as w:
            if w.getsampwidth() != 2:
                raise WaveError(f"{path}: {8 * w.getsampwidth()}-bit samples, 16-bit expected")
            rate, channels = w.getframerate(), w.getnchannels()
            data = w.readframes(w.getnframes())
    except (OSError, EOFError, wave.Error) as e:
        raise WaveError(f"cannot read {path}: {getattr(e, 'strerror', None) or str(e) or 'not a WAV file'}") from None
    samples = np.frombuffer(data, dtype="<i2")
    samples = samples[:len(samples) // channels * channels].reshape(-1, channels)
    if len(samples) == 0:
        raise WaveError(f"{path}: no samples")
    return rate, samples


def draw(path, out):
    import numpy as np
    rate, samples = read(path)
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    frames, channels = samples.shape
    fig, axes = plt.subplots(channels, 2, sharex="col", squeeze=False, gridspec_kw={"width_ratios": [3, 1]},
                             figsize=(WIDTH, CHANNEL_HEIGHT * channels + 0.8), dpi=DPI)
    zoom_from = max(0, frames // 2 - int(ZOOM_SECONDS * rate) // 2)
    zoom = slice(zoom_from, min(frames, zoom_from + max(1, int(ZOOM_SECONDS * rate))))
    for c, close in enumerate(axes[:, 1]):
        x = samples[zoom, c].astype(np.float64) / 32768.0
        close.plot((np.arange(len(x)) + zoom_from) / rate, x, lw=0.8)
        close.set_ylim(-1.05, 1.05)
        close.grid(alpha=0.3)
    axes[0, 1].set_title(f"{1000 * ZOOM_SECONDS:.0f} ms from the middle", fontsize=9)
    axes[-1, 1].set_xlabel("seconds")
    for c, ax in enumerate(axes[:, 0]):
        x = samples[:, c].astype(np.float64) / 32768.0
        if frames > 2 * SLICES:
            edges = np.linspace(0, frames, SLICES + 1).astype(int)
            lo = np.minimum.reduceat(x, edges[:-1])
            hi = np.maximum.reduceat(x, edges[:-1])
            ax.fill_between(edges[:-1] / rate, lo, hi, step="post", lw=0.6)
        else:
            ax.plot(np.arange(frames) / rate, x, lw=0.8)
        ax.set_ylim(-1.05, 1.05)
        ax.set_ylabel(f"channel {c + 1}", fontsize=8)
        ax.grid(alpha=0.3)
    axes[-1, 0].set_xlabel("seconds")
    axes[0, 0].set_title(f"{rate} Hz, {channels} channel{'s' if channels != 1 else ''}, {frames / rate:.3f} s")
    fig.tight_layout()
    fig.savefig(out)
    plt.close(fig)


def main(argv):
    if len(argv) != 3:
        print("usage: waveform.py FILE.wav OUT.png", file=sys.stderr)
        return 2
    try:
        draw(argv[1], argv[2])
    except WaveError as e:
        print(f"waveform: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
