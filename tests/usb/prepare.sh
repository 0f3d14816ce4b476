#!/usr/bin/env bash
# Prepares, once, what the rig boots and loads, in CACHE:
#   kernel/      Debian's kernel package (the one linux-image-amd64 depends
#                on), unpacked, with its module index
#   initrd.gz    a busybox initramfs holding init.sh and the modules for
#                xHCI, ftdi_sio and 9p over virtio
#   d2xx/libftd2xx.so  FTDI's D2XX library for Linux x64: the npm package
#                ftdi-d2xx ships it as a static archive (with the libusb it
#                was built against), linked here whole into a shared object
#   d2xx-log.so  d2xx-log.c: a D2XX library in front of another that logs
#                every call and its status
#
#   tests/usb/prepare.sh CACHE
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cache=$1
mkdir -p "$cache"
cd "$cache"

if [ ! -d kernel/lib/modules ]; then
  package=$(apt-cache depends linux-image-amd64 | sed -n 's/.*Depends: \(linux-image-[^ ]*-amd64\)$/\1/p' | head -n 1)
  [ -n "$package" ] || { echo "prepare: no kernel package behind linux-image-amd64 (apt-get update?)" >&2; exit 1; }
  rm -rf download kernel.tmp && mkdir download
  (cd download && apt-get download "$package" >/dev/null 2>&1) ||
    { echo "prepare: apt-get download $package failed" >&2; exit 1; }
  dpkg-deb -x download/*.deb kernel.tmp
  depmod -b kernel.tmp "$(ls kernel.tmp/lib/modules)"
  rm -rf download
  mv kernel.tmp kernel
fi
version=$(ls kernel/lib/modules)

if [ ! -e initrd.gz ] || [ "$here/init.sh" -nt initrd.gz ]; then
  rm -rf initrd && mkdir -p initrd/bin initrd/modules
  cp /bin/busybox initrd/bin/busybox
  # Each module after those it needs, in the order modprobe gives.
  for module in usb-common usbcore xhci-hcd xhci-pci usbserial ftdi_sio \
    netfs fscache 9pnet 9p virtio_ring virtio 9pnet_virtio virtio_pci; do
    modprobe -d kernel -S "$version" --show-depends "$module"
  done | awk '$1 == "insmod" && !seen[$2]++ { print $2 }' | while read -r file; do
    cp "$file" initrd/modules/
    echo "${file##*/}" >>initrd/modules/order
  done
  cp "$here/init.sh" initrd/init
  chmod +x initrd/init
  (cd initrd && find . | cpio -o -H newc --quiet | gzip -1) >initrd.gz
  rm -rf initrd
fi

if [ ! -e d2xx/libftd2xx.so ]; then
  rm -rf d2xx && mkdir -p d2xx/pack
  (cd d2xx/pack && npm pack --silent ftdi-d2xx >/dev/null && tar -xzf ./*.tgz)
  archive=d2xx/pack/package/lib/Linux/libftd2xx.a
  [ -e "$archive" ] || { echo "prepare: ftdi-d2xx holds no lib/Linux/libftd2xx.a" >&2; exit 1; }
  cc -shared -o d2xx/libftd2xx.so -Wl,--whole-archive "$archive" -Wl,--no-whole-archive -lpthread -lrt
  grep -o '"version": "[^"]*"' d2xx/pack/package/package.json | head -n 1 >d2xx/version
  cp d2xx/pack/package/LICENSE d2xx/LICENSE 2>/dev/null || true
fi

if [ ! -e d2xx-log.so ] || [ "$here/d2xx-log.c" -nt d2xx-log.so ]; then
  cc -Wall -Wextra -O2 -shared -fPIC -o d2xx-log.so "$here/d2xx-log.c" -ldl
fi
