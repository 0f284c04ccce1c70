#!/bin/sh
# Installs the Debian packages the build, the application and the tests need.
# Does no apt work at all when everything is already installed.
set -eu

PACKAGES="build-essential cmake ninja-build pkg-config git ccache mold clang libclang-rt-14-dev
  qt6-base-dev qt6-httpserver-dev qt6-websockets-dev qt6-multimedia-dev qtkeychain-qt6-dev libpulse-dev
  libssl-dev libopus-dev libqrencode-dev libavahi-compat-libdnssd-dev nlohmann-json3-dev libicu-dev
  libgtest-dev libgmock-dev libbenchmark-dev fonts-dejavu-core xvfb xauth
  jackd2 pulseaudio pulseaudio-utils pulseaudio-module-jack
  dbus dbus-x11 gnome-keyring libsecret-1-0 libsecret-tools
  avahi-daemon avahi-utils libnss-mdns iproute2 zbar-tools
  openssl iptables"
# The window's session test presses through the virtual display's own pointer (XTest).
PACKAGES="$PACKAGES libxtst-dev"
# The application asks its own X connection for key repeats without releases (XKB, in Xlib).
PACKAGES="$PACKAGES libx11-dev"
# The tray menu's test docks the tray icon in a tray of its own on the virtual display.
PACKAGES="$PACKAGES trayer"
# The accessibility test reads the window through an AT-SPI bus of its own, with a reader in Python.
PACKAGES="$PACKAGES at-spi2-core gir1.2-atspi-2.0 python3-gi"
# Qt's own dialogs (file chooser, standard buttons) in Brazilian Portuguese.
PACKAGES="$PACKAGES qt6-translations-l10n"
# scripts/busy.sh keeps the cores its tests run on busy with a CPU load.
PACKAGES="$PACKAGES stress-ng"

missing=""
for p in $PACKAGES; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)
  [ "$status" = "installed" ] || missing="$missing $p"
done

if [ -n "$missing" ]; then
  echo "setup: installing$missing"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  # jackd2 asks about realtime priority; the answer does not matter for a dummy driver.
  echo "jackd2 jackd/tweak_rt_limits boolean false" | debconf-set-selections 2>/dev/null || true
  apt-get install -y --no-install-recommends $missing
fi
