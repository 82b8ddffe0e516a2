#!/usr/bin/env bash
# Installs the Debian packages that building and testing Relvane need, when
# any of them is missing. Runs apt-get update once, and only then.
set -euo pipefail

packages=(cmake g++ make pkg-config qt6-base-dev googletest libgtest-dev libgmock-dev liburing-dev "$@")
missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
if [ "${#missing[@]}" -eq 0 ]; then
  exit 0
fi
echo "Installing: ${missing[*]}"
if [ "$(id -u)" -ne 0 ]; then
  echo "These packages are missing and installing them needs root: ${missing[*]}" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq "${missing[@]}"
