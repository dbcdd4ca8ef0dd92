#!/usr/bin/python3
"""contact_sheet.py DIR OUT.png [--max N]

A grid of the screens (or pictures) a SoC stand-in run wrote to DIR
(SOC_SCREEN or SOC_PICTURES): the files listed in DIR/index.csv, evenly
chosen when there are more than N (24), each titled with the platform time
it came up at (seconds) and its time stamp (90 kHz ticks).
"""
import argparse
import csv
import math
import os
import sys

COLUMNS = ("time_us", "stc", "pts", "width", "height", "file")
CELL_W, CELL_H, DPI = 3.2, 2.2, 100   # inches per picture


class SheetError(Exception):
    pass


def read_index(directory):
    path = os.path.join(directory, "index.csv")
    try:
        with open(path, newline="") as f:
            reader = csv.DictReader(f)
            missing = [c for c in COLUMNS if c not in (reader.fieldnames or [])]
            if missing:
                raise SheetError(f"{path}: no column {', '.join(missing)}")
            rows = list(reader)
    except OSError as e:
        raise SheetError(f"cannot read {path}: {e.strerror}") from None
    if not rows:
        raise SheetError(f"{path}: no screens listed")
    return rows


def choose(rows, most):
    """At most MOST rows, evenly spread, the first and the last among them."""
    if len(rows) <= most:
        return rows
    if most == 1:
        return rows[:1]
    return [rows[round(i * (len(rows) - 1) / (most - 1))] for i in range(most)]


def grid(count):
    """(rows, columns) of a grid of COUNT pictures, about 4:3 as a whole."""
    cols = max(1, math.ceil(math.sqrt(count)))
    return math.ceil(count / cols), cols


def draw(directory, out, most):
    rows = choose(read_index(directory), most)
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.image as mpimg
    import matplotlib.pyplot as plt

    nrows, ncols = grid(len(rows))
    fig, axes = plt.subplots(nrows, ncols, squeeze=False, figsize=(CELL_W * ncols, CELL_H * nrows), dpi=DPI)
    for ax in axes.flat:
        ax.axis("off")
    for ax, row in zip(axes.flat, rows):
        path = os.path.join(directory, row["file"])
        try:
            ax.imshow(mpimg.imread(path))
        except (OSError, SyntaxError, ValueError) as e:
            raise SheetError(f"cannot read {path}: {e}") from None
        ax.set_title(f"{int(row['time_us']) / 1e6:.3f} s  pts {int(row['pts'])}", fontsize=8)
    fig.tight_layout()
    fig.savefig(out)
    plt.close(fig)


def main(argv):
    parser = argparse.ArgumentParser(prog="contact_sheet.py", description="A grid of a run's screens.")
    parser.add_argument("dir")
    parser.add_argument("out")
    parser.add_argument("--max", type=int, default=24, help="pictures at most (24)")
    args = parser.parse_args(argv[1:])
    if args.max < 1:
        parser.error("--max must be at least 1")
    try:
        draw(args.dir, args.out, args.max)
    except SheetError as e:
        print(f"contact_sheet: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
