#!/usr/bin/env bash
# Installs a package on a fresh Debian 12 machine and runs the example relay
# there as systemd runs it: a minimal Debian 12 root made with mmdebstrap,
# booted with its own systemd as PID 1 in namespaces of its own (pid, mount,
# network, uts, ipc, cgroup), with read-only /sys and /proc/sys, a private
# /dev and only a loopback network, so nothing reaches this host. Then:
# install with apt, relvane --version, man relvane, systemd-analyze verify,
# systemctl enable --now relvane@example, one datagram through the relay to a
# stand-in game server on 127.0.0.1:26001 and back, relvanerc query, remove,
# purge, and every file left behind that names relvane.
# Not part of the test suite: it needs root and the Debian archive.
#   try-on-debian12.sh PATH/relvane_VERSION_ARCH.deb     (KEEP=1 keeps the root)
set -euo pipefail
deb="$(realpath "${1:?usage: try-on-debian12.sh PATH/relvane_VERSION_ARCH.deb}")"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
bash "$here/../../scripts/install-deps.sh" mmdebstrap
work="$(mktemp -d /var/tmp/relvane-debian12.XXXXXX)"
root="$work/root"
machine=""
finish() {
  if [ -n "$machine" ] && kill -0 "$machine" 2>/dev/null; then
    kill -TERM "$machine" 2>/dev/null || true
    wait "$machine" 2>/dev/null || true
  fi
  if [ "${KEEP:-0}" = 1 ]; then echo "Kept: $work"; else rm -rf --one-file-system "$work"; fi
}
trap finish EXIT

echo "=== a fresh Debian 12 root"
mmdebstrap --quiet --variant=minbase --include=systemd,systemd-sysv,dbus,man-db,socat,procps bookworm "$root"
# What an installer would have written, and no unit that touches hardware.
printf '127.0.0.1\tlocalhost\n127.0.1.1\trelvane-test\n' >"$root/etc/hosts"
echo relvane-test >"$root/etc/hostname"
systemctl --root="$root" --quiet mask systemd-udevd.service systemd-udev-trigger.service \
  systemd-udev-settle.service systemd-sysctl.service systemd-modules-load.service systemd-binfmt.service \
  proc-sys-fs-binfmt_misc.automount systemd-hwdb-update.service getty@tty1.service console-getty.service \
  systemd-remount-fs.service sys-kernel-debug.mount sys-kernel-tracing.mount sys-kernel-config.mount \
  dev-hugepages.mount dev-mqueue.mount sys-fs-fuse-connections.mount kmod-static-nodes.service \
  systemd-pstore.service systemd-firstboot.service
cp "$deb" "$root/root/"
package="/root/$(basename "$deb")"
# The package's dependencies are fetched now, while the root still has this
# host's network; the machine installs them from apt's cache.
cp /etc/resolv.conf "$root/etc/resolv.conf"
in_root() {  # runs a command in the root, its /proc mounted in a namespace that goes with it
  unshare --mount --fork bash -c 'mount --make-rprivate / && mount -t proc proc "$1/proc" && exec chroot "$1" sh -c "$2"' \
    in_root "$root" "$1"
}
in_root "apt-get -qq update && apt-get -qq install --download-only -y $package >/dev/null && rm -f /var/cache/apt/archives/relvane_*.deb"
in_root "find / -xdev -print 2>/dev/null | sort" >"$work/files-before"

echo "=== boot it"
: >"$work/console"
unshare --pid --mount --uts --ipc --net --cgroup --fork bash -c '
  set -e
  root="$1"; console="$2"
  mount --make-rprivate /
  mount --bind "$root" "$root"
  mount -t proc proc "$root/proc"
  mount --bind "$root/proc/sys" "$root/proc/sys"; mount -o remount,bind,ro "$root/proc/sys"
  mount -t sysfs -o ro sysfs "$root/sys"
  mount -t tmpfs -o mode=755 tmpfs "$root/dev"
  for node in null zero full random urandom tty; do touch "$root/dev/$node"; mount --bind "/dev/$node" "$root/dev/$node"; done
  mkdir -p "$root/dev/pts" "$root/dev/shm"
  mount -t devpts -o newinstance,ptmxmode=0666 devpts "$root/dev/pts"; ln -s pts/ptmx "$root/dev/ptmx"
  mount -t tmpfs tmpfs "$root/dev/shm"
  touch "$root/dev/console"; mount --bind "$console" "$root/dev/console"
  mount -t tmpfs -o mode=755 tmpfs "$root/run"
  mount -t tmpfs tmpfs "$root/tmp"
  hostname relvane-test
  exec chroot "$root" env -i container=other PATH=/usr/sbin:/usr/bin:/sbin:/bin \
    /lib/systemd/systemd --system --log-target=console --unit=multi-user.target
' boot "$root" "$work/console" &
machine=$!
inside() {
  local init
  init="$(pgrep -P "$machine" -x systemd | head -1)"
  nsenter -t "$init" -m -u -i -n -p -C -r -w \
    env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 bash -c "$1"
}
state=""
for _ in $(seq 120); do
  if pgrep -P "$machine" -x systemd >/dev/null; then
    state="$(inside 'systemctl is-system-running 2>/dev/null' || true)"
    case "$state" in running|degraded) break ;; esac
  fi
  sleep 0.5
done
echo "system: $state"

echo "=== install, run, remove"
inside "
cd /root
DEBIAN_FRONTEND=noninteractive apt-get install -y $package >/root/install.log 2>&1; echo \"apt install: exit \$?\"
echo \"relvane --version: \$(relvane --version)\"
echo \"man relvane: \$(man relvane 2>/dev/null | head -1)\"
systemd-analyze verify relvane@example.service; echo \"systemd-analyze verify: exit \$?\"
(socat UDP4-LISTEN:26001,bind=127.0.0.1,reuseaddr,fork SYSTEM:cat >/dev/null 2>&1 &)
systemctl enable --now relvane@example >/dev/null 2>&1
for _ in \$(seq 50); do journalctl -u relvane@example -o cat | grep -q '^TCP/IP initialized' && break; sleep 0.2; done
echo \"relvane@example: \$(systemctl is-active relvane@example), user \$(ps -o user= -p \$(systemctl show -p MainPID --value relvane@example))\"
echo \"sent 'ping through relvane', the game server's echo came back as: '\$(printf 'ping through relvane' | timeout 5 socat -t 3 - UDP4:127.0.0.1:26000)'\"
printf '[Proxy]\nProxyHost=127.0.0.1\nProxyPort=26000\n' >/root/relvanerc.ini
echo \"relvanerc query: \$(relvanerc query 2>&1)\"
echo 'journal of relvane@example:'; journalctl -u relvane@example -o cat | sed 's/^/  /'
DEBIAN_FRONTEND=noninteractive apt-get remove -y relvane >/dev/null 2>&1; echo \"apt remove: exit \$?, units left: \$(systemctl list-units 'relvane@*' --all --no-legend | wc -l)\"
echo 'after remove, files naming relvane:'; find / -xdev -name '*relvane*' ! -path '/root/*' 2>/dev/null | sed 's/^/  /'
DEBIAN_FRONTEND=noninteractive apt-get purge -y relvane >/dev/null 2>&1; echo \"apt purge: exit \$?\"
pkill socat || true
"
inside 'find / -xdev -print 2>/dev/null | sort' >"$work/files-after"
echo "after purge, new files naming relvane (none expected):"
comm -13 "$work/files-before" "$work/files-after" | grep -i relvane | grep -v '^/root/' | sed 's/^/  /' || true
inside 'systemctl poweroff' || true
wait "$machine" 2>/dev/null || true
machine=""
