#!/usr/bin/env python3
"""Assembles the box's root file system as a compressed initramfs.

  build-rootfs.py --packages DIR --kernel-root DIR --stage DIR --platform DIR
                  --files DIR --out FILE.cpio.gz

--packages:    Debian's mipsel packages unpacked (dpkg -x) into one tree
--kernel-root: the kernel package unpacked (its modules are taken from it)
--stage:       the staged tree of scripts/stage, installed as it is
--platform:    the box's platform libraries (here the stand-ins' mipsel
               builds) and the main application's stand-in (mainapp)
--files:       the box's own boot files (scripts/box-image/rootfs)

The tree is merged-/usr (/bin, /sbin and /lib are links into /usr). Of the
packages only what the box runs is taken: busybox, lighttpd and its CGI
module, fsck.fat, and every shared library that these and the staged tree
need (their DT_NEEDED entries, followed to the end), so the image holds no
library nobody loads. The archive is written here (newc format), so device
nodes and owners need no privileges.
"""
import argparse
import gzip
import os
import stat
import subprocess
import sys

# Kernel modules the box loads at boot, in order (each after what it needs):
# the network card, USB with its mass-storage driver, FAT with its code pages.
MODULES = [
    "drivers/net/mii.ko",
    "drivers/net/ethernet/amd/pcnet32.ko",
    "drivers/usb/common/usb-common.ko",
    "drivers/usb/core/usbcore.ko",
    "drivers/usb/host/uhci-hcd.ko",
    "drivers/usb/storage/usb-storage.ko",
    "fs/fat/fat.ko",
    "fs/fat/vfat.ko",
    "fs/nls/nls_cp437.ko",
    "fs/nls/nls_ascii.ko",
    "fs/nls/nls_iso8859-1.ko",
]

# What the box runs of Debian's packages (paths in the merged tree).
PROGRAMS = [
    "usr/bin/busybox",
    "usr/sbin/lighttpd",
    "usr/lib/lighttpd/mod_cgi.so",
    "usr/sbin/fsck.fat",
]

LIBRARY_DIRS = ["usr/lib/mipsel-linux-gnu", "usr/lib", "usr/lib/lighttpd"]


def merged(path):
    """The path in a merged-/usr tree ("lib/x" is "usr/lib/x")."""
    path = path.lstrip("/")
    for top in ("bin", "sbin", "lib"):
        if path == top or path.startswith(top + "/"):
            return "usr/" + path
    return path


class Tree:
    """The file system being made: path -> (mode, data or link target)."""

    def __init__(self):
        self.entries = {}

    def dir(self, path, mode=0o755):
        path = path.strip("/")
        parts = path.split("/")
        for i in range(1, len(parts) + 1):
            p = "/".join(parts[:i])
            if p not in self.entries:
                self.entries[p] = (stat.S_IFDIR | mode, b"")

    def file(self, path, data, mode=0o644):
        path = path.strip("/")
        self.dir(os.path.dirname(path))
        self.entries[path] = (stat.S_IFREG | mode, data)

    def link(self, path, target):
        path = path.strip("/")
        self.dir(os.path.dirname(path))
        self.entries[path] = (stat.S_IFLNK | 0o777, target.encode())

    def chardev(self, path, major, minor, mode=0o600):
        path = path.strip("/")
        self.dir(os.path.dirname(path))
        self.entries[path] = (stat.S_IFCHR | mode, (major, minor))

    def copy(self, source, path, mode=None):
        st = os.lstat(source)
        if stat.S_ISLNK(st.st_mode):
            self.link(path, os.readlink(source))
            return
        with open(source, "rb") as f:
            self.file(path, f.read(), mode if mode is not None else stat.S_IMODE(st.st_mode))

    def write_newc(self, out):
        """The tree as a gzip-compressed newc archive, owned by root."""
        def header(ino, mode, size, name, rdev=(0, 0)):
            fields = [ino, mode, 0, 0, 1, 0, size, 0, 0, rdev[0], rdev[1], len(name) + 1, 0]
            h = b"070701" + b"".join(b"%08X" % v for v in fields) + name + b"\0"
            return h + b"\0" * (-len(h) % 4)

        with gzip.GzipFile(out, "wb", compresslevel=6, mtime=0) as z:
            for ino, path in enumerate(sorted(self.entries), start=1):
                mode, data = self.entries[path]
                name = path.encode()
                if stat.S_ISCHR(mode):
                    z.write(header(ino, mode, 0, name, data))
                    continue
                z.write(header(ino, mode, len(data), name))
                z.write(data + b"\0" * (-len(data) % 4))
            z.write(header(0, 0, 0, b"TRAILER!!!"))


def needed(path):
    """DT_NEEDED entries and the interpreter of an ELF file."""
    out = subprocess.run(["readelf", "-d", "-l", "-W", path], capture_output=True, text=True).stdout
    libs = []
    interp = None
    for line in out.splitlines():
        if "(NEEDED)" in line:
            libs.append(line.split("[", 1)[1].rstrip("]"))
        elif "Requesting program interpreter" in line:
            interp = line.split(":", 1)[1].strip().rstrip("]").strip()
    return libs, interp


def is_elf(path):
    with open(path, "rb") as f:
        return f.read(4) == b"\x7fELF"


def variants(rel):
    """Where a merged-/usr path may lie in an unpacked package tree."""
    out = [rel]
    for top in ("bin", "sbin", "lib"):
        if rel.startswith("usr/" + top + "/"):
            out.append(rel[4:])
    return out


def resolve(root, path):
    """The file on the PC that path names in root, following links as the
    box would (an absolute target is inside root), or None."""
    rel = merged(path)
    for _ in range(40):
        for cand in variants(rel):
            full = os.path.join(root, cand)
            if os.path.islink(full):
                target = os.readlink(full)
                rel = merged(target if target.startswith("/") else
                             os.path.normpath(os.path.join(os.path.dirname(cand), target)))
                break
            if os.path.exists(full):
                return full
        else:
            return None
    return None


def main():
    ap = argparse.ArgumentParser()
    for name in ("packages", "kernel-root", "stage", "platform", "files", "out"):
        ap.add_argument("--" + name, required=True)
    a = ap.parse_args()

    t = Tree()
    for top in ("bin", "sbin", "lib"):
        t.link(top, "usr/" + top)
    for d in ("proc", "sys", "dev", "tmp", "run", "var/log", "usb1/sda", "etc"):
        t.dir(d)
    t.entries["tmp"] = (stat.S_IFDIR | 0o1777, b"")
    t.chardev("dev/console", 5, 1)
    t.chardev("dev/null", 1, 3, 0o666)

    libs = {}          # soname -> file it came from
    sources = {}       # path in the box -> file on the PC, for the ELF walk

    # The staged tree, exactly as an integrator installs it.
    for base, dirs, files in os.walk(a.stage):
        for f in files + [d for d in dirs if os.path.islink(os.path.join(base, d))]:
            src = os.path.join(base, f)
            rel = merged(os.path.relpath(src, a.stage))
            t.copy(src, rel)
            sources[rel] = src

    # The platform: the box's libraries in /usr/lib, the main application
    # (its stand-in) and its answers.
    for f in sorted(os.listdir(a.platform)):
        src = os.path.join(a.platform, f)
        if f.endswith(".so") or ".so." in f:
            t.copy(src, "usr/lib/" + f)
            libs[f] = src
        elif f == "mainapp":
            t.copy(src, "usr/sbin/box-mainapp", 0o755)
            sources["usr/sbin/box-mainapp"] = src
        else:
            t.copy(src, "etc/box/" + f, 0o644)

    for p in PROGRAMS:
        src = resolve(a.packages, p)
        if src is None:
            sys.exit(f"build-rootfs: {p} is not in the packages")
        t.copy(src, p, stat.S_IMODE(os.stat(src).st_mode))
        sources[p] = src
    t.link("usr/sbin/fsck.vfat", "fsck.fat")

    # Every library anything needs, to the end.
    todo = [s for s in sources.values() if is_elf(s)]
    seen = set()
    while todo:
        src = todo.pop()
        if src in seen:
            continue
        seen.add(src)
        names, interp = needed(src)
        if interp:
            # The loader where the programs ask for it, as the link the C
            # library's package makes.
            full = resolve(a.packages, interp)
            if full is None:
                sys.exit(f"build-rootfs: no interpreter {interp} for {src}")
            where = "usr/lib/mipsel-linux-gnu/" + os.path.basename(full)
            t.copy(full, where, 0o755)
            if merged(interp) != where:
                t.link(merged(interp), os.path.relpath(where, os.path.dirname(merged(interp))))
            todo.append(full)
        for n in names:
            if n in libs:
                todo.append(libs[n])
                continue
            found = None
            for d in LIBRARY_DIRS:
                found = resolve(a.packages, d + "/" + n)
                if found:
                    t.copy(found, d + "/" + n, 0o644)
                    break
            if found is None:
                sys.exit(f"build-rootfs: {src} needs {n}, which no package has")
            libs[n] = found
            todo.append(found)

    # Kernel modules, flat, loaded by name at boot.
    release = os.listdir(os.path.join(a.kernel_root, "lib/modules"))[0]
    for m in MODULES:
        src = os.path.join(a.kernel_root, "lib/modules", release, "kernel", m)
        t.copy(src, "usr/lib/modules/" + os.path.basename(m), 0o644)
    t.file("etc/box/modules", ("\n".join(os.path.basename(m)[:-3] for m in MODULES) + "\n").encode())

    # The box's own boot files.
    for base, _, files in os.walk(a.files):
        for f in files:
            src = os.path.join(base, f)
            t.copy(src, os.path.relpath(src, a.files))

    t.write_newc(a.out)
    print(f"build-rootfs: {len(t.entries)} entries, {len(libs)} libraries, kernel {release}")


if __name__ == "__main__":
    main()
