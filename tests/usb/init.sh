#!/bin/busybox sh
# The guest's init: loads the modules, mounts the host's root (read-only) and
# the rig's folder (read-write, at the host's path of it) over 9p, and runs
# the rig's group of guest.sh as root in the host's root. Powers off after.
/bin/busybox --install -s /bin
export PATH=/bin
mkdir -p /proc /sys /dev /host
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
for module in $(cat /modules/order); do
  insmod "/modules/$module" || echo "init: insmod $module failed"
done
share=$usbrig_share
mount -t 9p -o trans=virtio,version=9p2000.L,ro host /host || { echo "init: no host root"; poweroff -f; }
mount --rbind /proc /host/proc
mount --rbind /sys /host/sys
mount --rbind /dev /host/dev
mount -t tmpfs tmpfs /host/run
mkdir -p /host/run/lock
mount -t tmpfs tmpfs /host/tmp
# The checkout at its own path again: it may lie below the host's /tmp,
# which the guest's own tmpfs hides.
mkdir -p "/host$usbrig_root" 2>/dev/null
mount -t 9p -o trans=virtio,version=9p2000.L,ro repo "/host$usbrig_root" || { echo "init: no checkout"; poweroff -f; }
mkdir -p "/host$share" 2>/dev/null
mount -t 9p -o trans=virtio,version=9p2000.L,rw share "/host$share" || { echo "init: no share"; poweroff -f; }
chroot /host /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
  /bin/bash "$usbrig_root/tests/usb/guest.sh" "$share" >"/host$share/guest.log" 2>&1
[ -e "/host$share/guest.status" ] || echo 99 >"/host$share/guest.status"
sync
poweroff -f
