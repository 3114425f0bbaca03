#!/usr/bin/env bash
# Installs what building, running and testing Gravelwick+ needs on Debian 12.
# Safe to run again: it only installs what is missing.
set -euo pipefail

PKGS=(
  build-essential cmake pkg-config clang
  qtbase5-dev qtbase5-dev-tools libqt5sql5-sqlite libsqlite3-dev libqt5svg5-dev
  libqt5webkit5-dev qtmultimedia5-dev qt5-style-plugins qttools5-dev qttools5-dev-tools
  libssl-dev zlib1g-dev libisal-dev openssl
  libunrar-dev unrar rar par2
  inn2 nzbget python3 python3-aiosmtpd
  xvfb xauth imagemagick
  oxygen-icon-theme fonts-liberation2 libqt5multimedia5-plugins gstreamer1.0-plugins-good lame
  dbus python3-dbusmock
  qtkeychain-qt5-dev xdg-utils shared-mime-info desktop-file-utils
)

SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO="sudo"; fi

# libunrar, unrar and rar live in Debian's non-free component.
enable_non_free() {
  local changed=0 f
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    if grep -qE '^Components:.*\bmain\b' "$f" && grep -E '^Components:' "$f" | grep -vqE 'non-free([^-]|$)'; then
      $SUDO sed -i -E '/^Components:/ { /non-free([^-]|$)/! s/$/ non-free/ }' "$f"; changed=1
    fi
  done
  if [ -f /etc/apt/sources.list ] && grep -qE '^deb .* main' /etc/apt/sources.list \
     && grep -E '^deb ' /etc/apt/sources.list | grep -vqE 'non-free([^-]|$)'; then
    $SUDO sed -i -E '/^deb / { /non-free([^-]|$)/! s/$/ non-free/ }' /etc/apt/sources.list; changed=1
  fi
  return 0
}

missing=()
for p in "${PKGS[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  enable_non_free
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  # inn2 would start its own daemon on install; the tests start their own instance.
  if [ ! -e /usr/sbin/policy-rc.d ]; then
    printf '#!/bin/sh\nexit 101\n' | $SUDO tee /usr/sbin/policy-rc.d >/dev/null
    $SUDO chmod +x /usr/sbin/policy-rc.d
    trap '$SUDO rm -f /usr/sbin/policy-rc.d' EXIT
  fi
  rc=0
  $SUDO apt-get -o DPkg::Lock::Timeout=900 install -y -q --no-install-recommends "${missing[@]}" </dev/null || rc=$?
  if [ $rc -ne 0 ]; then
    # inn2's post-install refuses a host name without a domain (usual in
    # containers): configure it again with a copy of its inn.conf that sets one.
    fix=$(mktemp /tmp/inn-postinst.XXXXXX.conf)
    cp /etc/news/inn.conf "$fix" && echo 'domain: localhost.invalid' >> "$fix"
    $SUDO env INNCONF="$fix" DEBIAN_FRONTEND=noninteractive dpkg --configure -a </dev/null && rc=0
    rm -f "$fix"
  fi
  [ $rc -eq 0 ] || { echo "install-deps: apt-get install failed" >&2; exit 1; }
fi
