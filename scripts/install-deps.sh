#!/usr/bin/env bash
# Installs every Debian package that the build, the tests and the benchmarks
# need. Idempotent: does nothing when all of them are present.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build ccache clang lld python3 util-linux
  clang-format  # scripts/check-format.sh, run by scripts/test.sh
  # test and benchmark frameworks
  libgtest-dev libgmock-dev libbenchmark-dev
  libspdlog-dev  # the logger benchmark compares against it
  libsqlite3-dev  # the table query benchmark compares against it
  # resource archives (7z reading, the LZMA SDK encoder) and the tools their tests run
  libarchive-dev lzma-dev p7zip-full xz-utils
  # the problem report's inventory tools (sysctl; lscpu comes with util-linux)
  procps
  # JSON: reference parsers for the round-trip test and the benchmark; libFuzzer runtime
  nlohmann-json3-dev rapidjson-dev libclang-rt-14-dev
  # base64 test (the openssl tool) and codec benchmark (OpenSSL's base64)
  openssl libssl-dev
  # DNS test: a real server (the binary, no system service) and dig to compare with
  dnsmasq-base bind9-dnsutils
  # HTTP server test: curl as a client, a Python web-socket peer
  curl python3-websockets
  # proxy tunnel test: real HTTP proxies (Basic through tinyproxy, Digest through squid)
  tinyproxy-bin squid
  # RTP: SRTP library; FFmpeg (with x264) as SRTP and H.264 peer; tshark to dissect our packets
  libsrtp2-dev ffmpeg tshark
  # audio codecs: libopus behind the Opus wrappers; FFmpeg's libavcodec and spandsp as references
  libopus-dev libavcodec-dev libavutil-dev libspandsp-dev
  # echo canceller: FFTW as the transforms' reference, speexdsp's canceller as the ERLE and speed
  # reference, espeak-ng to speak the far-end test speech (tests and benchmarks only)
  libfftw3-dev libspeexdsp-dev espeak-ng
  # echo canceller: webrtc-audio-processing (0.3 API) as the whole chain's reference for ERLE,
  # double talk and speed (tests and benchmarks only)
  libwebrtc-audio-processing-dev
  # echo canceller: the filter-bank prototype design script (run by hand, scripts/design-ppf-prototype.py)
  python3-numpy python3-scipy
  # audio engine: libsoxr (the sample-rate converter's reference in the tests and benchmark) and
  # libsamplerate and speexdsp (the converter benchmark's other references)
  libsoxr-dev libsamplerate0-dev
  # jitter-buffer tests: espeak-ng speaks the test speech; speexdsp's adaptive jitter buffer
  # is the reference of the delay comparison and the benchmark
  espeak-ng libspeexdsp-dev
  # SIP: sofia-sip's parser as the independent reference of the SIP tests and benchmark
  libsofia-sip-ua-dev
  # SIP peers: sip-dig (RFC 3263 reference), sip-options
  sofia-sip-bin
  # SIP manager: sipsak as an OPTIONS client, kamailio as the stateless reference of the benchmark
  sipsak kamailio
  # registration tests: kamailio's TLS transport (registrar, usrloc, auth and db_text come with kamailio)
  kamailio-tls-modules
  # SIPp: load and scenario peer of callprobe's endpoint tests and scripts/sipp-load.sh, and the
  # OPTIONS floods against the SIP manager (bench/sip_options_bench.cpp)
  sip-tester
  # SIP client authentication: MIT GSSAPI for Kerberos; a KDC, its admin tools and kinit for the tests
  libkrb5-dev libgssapi-krb5-2 krb5-kdc krb5-admin-server krb5-user
  # real SIP user agents the call tests and the call-setup benchmark talk to
  baresip-core linphone-cli
  # video: libswscale resizes and libyuv converts behind platform/ipp (and both are the image tests'
  # references); openh264 is the second H.264 decoder (platform/umc_h264); ImageMagick writes the
  # BMP files the bitmap decoder's tests read
  libswscale-dev libyuv-dev libopenh264-dev imagemagick
  # composers: libavfilter's scale, pad, crop and overlay graph is the reference of the composition
  # tests and benchmark (and hqdn3d the camera denoiser's)
  libavfilter-dev
  # profilers for the benchmarks' notes (perf record, callgrind): where a benchmark misses its
  # goal, bench/README.md says what limits it from their profiles
  linux-perf valgrind
  # H.264 encoding: openh264 behind the encoder layer (above); x264 behind the same layer as the
  # comparison candidate (cmake -DUNI_H264_X264=ON, bench/h264_library_bench.cpp)
  libx264-dev
  # audio devices: PulseAudio's client library behind platform/coreaudio; the tests start their own
  # daemon (null sink, sine and pipe sources) and talk to it with pactl, pacat and parec
  pulseaudio pulseaudio-utils libpulse-dev
  # the interface's tones: libavformat, libavcodec and libswresample decode them for the audio-file
  # player of platform/avfoundation (ffmpeg's libmp3lame makes them, scripts/make-resources.sh)
  libavformat-dev libswresample-dev
  # device changes: udev camera events, the session bus for the screensaver inhibit (and a private
  # dbus-daemon in the tests), XScreenSaverSuspend and XRandR screen bounds, Xvfb for the tests
  libudev-dev libdbus-1-dev dbus libxss-dev libxrandr-dev xvfb x11-xserver-utils
  # sleep and wake: logind's PrepareForSleep on the system bus; the tests run a private dbus-daemon
  # as the system bus with a python3-dbus fake of logind (GLib's loop through python3-gi), driven
  # by dbus-send
  dbus-daemon dbus-bin python3-dbus python3-gi
  # camera events through the real udev source from umockdev's testbed (run under umockdev-wrapper)
  umockdev libumockdev-dev
  # screen sharing: Xlib with the shared-memory extension (and Composite for later window
  # pictures); the tests move the pointer with xdotool
  libx11-dev libxext-dev libxcomposite-dev xdotool
  # the network-change test adds addresses in a namespace of its own
  iproute2
  # sign-in: the login item's check of its XDG autostart entry (desktop-file-validate) and the
  # system browser of single sign-on (xdg-open)
  desktop-file-utils xdg-utils
  # chat: gloox under the XMPP layer; prosody as the tests' XMPP server (BOSH, archives, pubsub,
  # rooms) and slixmpp as the second client
  libgloox-dev prosody python3-slixmpp
  # received video against independent senders: GStreamer's command line with x264enc and
  # rtph264pay sends H.264 in STAP-A (test reference only); baresip's avcodec module (the same
  # version as baresip-core) is the video call peer
  gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-ugly
  baresip-ffmpeg
  # the OpenGL layer: GLX and GLEW's GLX build under platform/agl, Mesa's software renderer for the
  # tests on Xvfb (glxinfo for diagnosis, xwd to read the screen back), FreeType and DejaVu under
  # platform/freetypegl
  libglew-dev libgl-dev libglx-dev libgl1-mesa-dri mesa-utils x11-apps libfreetype-dev
  fonts-dejavu-core
  # the interface's stand-in layers: Qt 6 (QtCore under platform/foundation, QtWidgets and QtGui
  # under platform/appkitqt; QOpenGLWidget for the video views), the offscreen and xcb platform
  # plugins the tests run on, openbox as the window manager under the window tests' Xvfb, and
  # iso-codes' country tables and catalogues for the country names
  qt6-base-dev qt6-qpa-plugins libqt6opengl6-dev openbox iso-codes
  # xprop reads openbox's EWMH client list back for the shareable windows and tells the window
  # tests when openbox has taken the screen
  x11-utils
  # the keychain: libsecret under platform/security; the tests run gnome-keyring-daemon on a private
  # session bus and read its items back with secret-tool; the user notifications' tests run a
  # python3-dbus fake of the notification server (GLib's loop through python3-gi)
  libsecret-1-dev gnome-keyring libsecret-tools python3-dbus python3-gi
  # the sign-in window's test and the desktop probe read window texts through the accessibility bus
  python3-pyatspi at-spi2-core
)

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" \
    || missing+=("$package")
done
if [ ${#missing[@]} -eq 0 ]; then
  echo "All $(printf '%s\n' "${packages[@]}" | sort -u | wc -l) packages are already installed."
  exit 0
fi
echo "Installing ${#missing[@]} missing packages: ${missing[*]}"

# apt-get needs root; a fresh machine has no sudo to reach it with.
if [ "$(id -u)" -ne 0 ]; then
  echo "scripts/install-deps.sh installs packages with apt-get and must run as root" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -q
apt-get install -y -q --no-install-recommends "${missing[@]}"
