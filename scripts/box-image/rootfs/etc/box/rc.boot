#!/bin/sh
# Boot: file systems, drivers, network, the USB stick.
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mkdir -p /dev/pts /dev/shm
mount -t devpts devpts /dev/pts
mount -t tmpfs -o mode=1777 tmpfs /tmp
mount -t tmpfs tmpfs /run
mkdir -p /run/www /var/tmp
ln -s /usr/share/www /run/www/htdocs
hostname box
for m in $(cat /etc/box/modules); do
  insmod "/lib/modules/$m.ko" || echo "box: the driver $m did not load"
done
# The PC's user-mode network: the box is 10.0.2.15, and 10.0.2.100 is the
# signage server (a forward to the PC's loopback).
ip link set lo up
ip link set eth0 up
ip addr add 10.0.2.15/24 dev eth0
ip route add default via 10.0.2.2

# The USB stick, at the box's storage path. It may take the USB bus a few
# seconds to find it (30 at most: a box without a stick boots on after
# that); a FAT file system that was not unmounted is repaired first, and
# what the repair did is told.
i=0
while [ ! -b /dev/sda ] && [ $i -lt 300 ]; do
  sleep 0.1
  i=$((i + 1))
done
if [ -b /dev/sda ]; then
  # fsck.vfat -a keeps every lost cluster chain as a file FSCKnnnn.REC. On
  # the box those are the torn ends of writes a power cut interrupted (a
  # download, which the client makes again): kept, they would fill the stick
  # cut after cut. The ones this repair makes are removed; any that were
  # there before stay.
  before=""
  if mount -t vfat -o ro /dev/sda /usb1/sda 2>/dev/null; then
    before=$(ls /usb1/sda | grep -i '^fsck[0-9]*\.rec$')
    umount /usb1/sda
  fi
  fsck.vfat -a -w /dev/sda > /run/fsck.log 2>&1
  rc=$?
  case $rc in
    0) echo "box: fsck.vfat: the stick is clean" ;;
    1) echo "box: fsck.vfat: repaired the stick:"; sed 's/^/box: fsck.vfat: /' /run/fsck.log ;;
    *) echo "box: fsck.vfat: exit $rc:"; sed 's/^/box: fsck.vfat: /' /run/fsck.log ;;
  esac
  if mount -t vfat -o noatime /dev/sda /usb1/sda; then
    echo "box: the stick is mounted at /usb1/sda"
    for f in $(ls /usb1/sda | grep -i '^fsck[0-9]*\.rec$'); do
      case " $(echo $before) " in
        *" $f "*) ;;
        *) rm -f "/usb1/sda/$f" && echo "box: fsck.vfat: removed $f, a lost chain of an interrupted write" ;;
      esac
    done
    # On the stick at once: a cut before the kernel writes it back would
    # bring them back, as files that were there before.
    sync
  else
    echo "box: the stick cannot be mounted"
  fi
else
  echo "box: no USB stick"
fi
echo "box: booted: $(uname -r) $(uname -m)"
