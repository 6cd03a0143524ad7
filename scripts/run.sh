#!/usr/bin/env bash
# The program's main job: it builds the desktop client (optimised) and,
# without arguments, runs it as a person would, driven by
# tools/desktopprobe/desktopprobe.py: its own Xvfb (1920 x 1080) with openbox
# unless $DISPLAY is given, a private D-Bus session with gnome-keyring,
# kamailio on loopback as registrar and proxy with alice and bob, bob a
# corehost (tools/corehost/scripts/bob-kamailio.txt, file camera and WAV
# microphone) answering the call. korvanta starts in a scratch XDG home
# holding the core's standalone configuration (alice at the registrar, also
# her outbound proxy), "zunUsername", "zunServer", "zunAutoLogin", alice's
# password as "KorvantaCloud (alice)" (secret-tool) and its desktop entry as
# the sip: handler (xdg-mime); it signs in by itself (the first sign-in's
# device question is answered "No" with the pointer), `xdg-open
# sip:bob@127.0.0.1` hands it the URL through a second start, and it dials
# bob through kamailio. Once bob reports STATE_CONNECTED and 5 s later the
# screen is taken (xwd, written as PNG) and checked: no sign-in window, the
# main window alone at its remembered size with its grey content, the
# windows' titles and texts through the accessibility bus. SIGTERM ends the
# client; everything started is stopped; it prints the pictures' paths,
# bob's JSON events and PASS or "FAIL: reason" (exit status 0 or 1).
# Arguments go to the probe (--keep: keep the scratch folders; --out DIR:
# the pictures there).
#
# --headless makes a real call between two of our headless clients
# driven only by JSON lines instead: corehostcall starts two
# corehost processes on 127.0.0.1 (each the core with its JSON channel, in
# scratch XDG and runtime folders of its own, on file-driven devices: a WAV
# of a 1 kHz tone as microphone, a Y4M of a moving 320 x 180 pattern as
# camera, a loudspeaker and ringer that write a WAV), each running its
# script of tools/corehost/scripts (alice.txt, bob.txt): the standalone
# sign-in (user settings, core settings with port, alias, the devices and
# SRTP required), "initCompleted", alice's makeCall with "AUDIO,VIDEO",
# bob's answerCall, STATE_CONNECTED with the media channels and the SRTP
# suites, four keys, hold and resume, the hang-up and quit. Each side's
# responses and events are printed with its name in front, then each bar
# with its figure: the far tone's SNR on each loudspeaker (25 dB), the far
# pattern's PSNR on the decoded pictures (30 dB) at no less than half the
# sent frame rate, the four keys received in order. A second run has alice
# call baresip (tools/corehost/scripts/alice-baresip.txt: audio, DTLS-SRTP;
# the tone measured on her loudspeaker and in what baresip decoded, the keys
# baresip received); a third has baresip call a fresh bob, whose core
# answers through the channel (bob-baresip.txt; the tone measured each way).
# The last line is PASS,
# or "FAIL: " and the bar that failed, with exit status 0 or 1. Arguments
# after --headless go to corehostcall (--seconds S: each half of the call's talk,
# 5 unless told; --keep DIR: keep the folders there; --kamailio: the two
# clients register at a loopback kamailio, with the password it asks for
# given through the channel, and call through it: alice-kamailio.txt and
# bob-kamailio.txt, the same bars and two more, both registered and no
# binding left after quit; the baresip runs are left out); --report: alice's
# script ends with startCoroner, and her "coronerEvent" events and the
# report's listing (xz --format=lzma -dc | tar -tvf -) are printed with two
# more bars: the report was made, and its members lie under "osx_coroner/");
# --present: alice
# presents the screen of a private Xvfb on the presentation channel,
# startPresentation once the call's media run and stopPresentation before
# she hangs up, bob awaiting VIDEO_H239_RX; --share-video: alice shares
# that screen over standard video sharing instead (no presentation channel;
# from her resume to before she hangs up), bob's pictures measured against
# her pattern before it and leaving it while she shares; --record: bob records his side
# with startRecordingCall, and the recording's six dump files are printed
# with their packet counts at the end).
#
# --probe runs callprobe, the measuring program, with the options that
# follow (scripts/run.sh --probe --help lists them): it starts two of our
# SIP endpoints on 127.0.0.1, each with a media manager brought up by
# applySettings from its settings record on file-driven devices (a WAV of a
# 1 kHz tone as microphone, a Y4M of a numbered 640 x 360 test pattern as
# camera, a loudspeaker and a ringer that write WAVs into the data folder's
# "devices"), and prints each side's result bits, devices and camera format.
# Each endpoint is the calls layer as the core runs it (a lines manager with
# its endpoint handler): one dials the other's URI with SRTP required; the
# callee's ringer rings a second before its call handler answers and the
# caller's loudspeaker plays the remote ringing; the call events are printed
# by name, and each side's calls-log entry at the end. Each call's
# audio runs through core/media's audio medium handler (MediumHandlerA), both
# offering every codec it encodes and decodes with telephone events: the
# microphone's tone (engine line 0) is encoded and paced onto the RTP session,
# what arrives is decoded into the call's engine line and played through its
# jitter buffer on the loudspeaker, where the tone is measured; each call's
# video runs through core/media's video medium handler (MediumHandlerV):
# line 0's composed camera is encoded (H.264, H.263 or H.261) at the
# encoding step the bit rate allows, and the decoder thread publishes what
# arrives as line 0's remote video, measured at its size as the main
# composer holds it; every 5 seconds each side prints frames sent and
# received, step, frame and bit rate, fast updates and the mean PSNR. It
# prints the call events, the SIP exchange, codec, SRTP suite, packet
# counts, concealed frames, the tone's SNR on the loudspeaker, the receive
# path's counts, the RFC 2833 digits received, and the video's pictures
# sent and decoded, sizes, bit rate and mean PSNR, and each side's
# audio-video offset (the tone's onset from the far encoder to the
# loudspeaker against the pictures' glass-to-glass delay) before hanging up, then
# the sounds each manager
# played and what each file device wrote. Its last line is PASS or
# "FAIL: reason", with exit status 0 or not. Arguments after --probe go to callprobe
# (--help: every option on standard output; --call URI: call another agent,
# sip: over UDP, sips: over TLS; --wait: answer one call; --serve: answer
# calls until SIGINT or SIGTERM, each reported, a summary on exit; --register
# sip:user@domain[:port][;transport=udp|tcp|tls]: register with Digest, the
# password from CALLPROBE_PASSWORD or a terminal prompt, never an argument;
# --ca FILE: a private CA for TLS; --bind ADDR: the local address; UDP and
# TCP listen on --port, TLS on the port above; --loop N, --dtls, --plain, --seconds S, --port P,
# --quiet, --loss P: drop P % of what each side sends (--loss-bursts: in
# bursts of 2.5 packets on average), --jitter MS: hold each
# sent packet back by a normal draw of MS ms deviation (mean 3 MS; packets
# overtake each other), --jitter-uniform MS: 0..MS ms uniform instead,
# --net-trace FILE: each packet's delay and loss from a trace such as
# core/testsupport/data/wifi.trace (all through the network emulator,
# core/testbed/UdpLossRelay.h, in front of each medium a side sends),
# --loss-seconds S: the loss ends S seconds into the call, --client-stats:
# each side's call writes its per-call statistics file into the data
# folder's "reports" and its ".done" name is printed at the end,
# --network-warm-up N: the network judgement reports after N evaluations
# instead of 30, --codec NAME: offer only that codec (OPUS, G7221C,
# G7221-32, G7221-24, G722, PCMA, PCMU), --dtmf DIGITS: send them as RFC 2833
# telephone events through the call's handler after the tone, --test-tone:
# the caller's handler sends its 400 Hz test bursts instead of the
# microphone, --wav FILE: write what the loudspeaker played, --video-kbps K:
# the video's bit rate, 0 for audio only, --video-codec H264|H263|H261: offer
# only that video codec, --present: alice presents her X screen on the
# second stream (MediumHandlerH239), --camera-size WxH and --still: the file
# cameras' pattern size or one frame of it, --video-clock X: the video
# handlers' clock X times real time, --devices: alice's microphone and
# loudspeaker are the default PulseAudio source and sink (--aec: with the echo
# canceller), --camera /dev/videoN: alice's camera is that V4L2 camera, or
# --screen: she shares the X screen of $DISPLAY, instead of her file devices;
# that video is held to "arrived and decoded" and its capture and picture
# rates printed; without the camera or the display callprobe says so and
# exits with 1; --settings FILE: the configuration store's INI file, whose
# keys also take the place of the probe's own media settings; --snapshot DIR:
# each side writes the received picture as PNG into DIR at its first picture
# and every 5 seconds, "<side>-<seconds>s.png"; --view: alice's call in a
# window on $DISPLAY drawn by an OpenGL composer (VideoComposerOGL) that is fed
# 30 times a second from the pass-through sources of her "VCOMP_MAIN" (the
# received people video, her own picture inset), --stats-window: the call's
# statistics window, --dsp-window: the received audio's DSP window,
# --screenshot FILE (with --view, any X server, Xvfb included): the view's
# window saved once a second as binary PPM to FILE, the statistics and DSP
# windows beside it (FILE-stats.ppm, FILE-dsp.ppm); --conference
# [SCRIPT]: before the call bob's side plays a scripted conferencing service,
# the built-in script or SCRIPT's, at which alice registers: her conference
# manager's handshake, the conference and participant events and the results
# of muting a participant and starting the recording are printed). The
# self-call, --loop, --wait, --call (any dial string, not only a SIP URI),
# --serve (up to 16 calls at once, one a line) and --register (the endpoint
# handler registers and prints each registration status) all run on the
# calls layer with every option, printing call events by name, and the
# self-call's sides print a "stats" line a second per medium and
# direction (codec, bit rate, packet loss, jitter, round-trip time, frames) and
# the network judgement's "network BAD" and "network GOOD" events as they come
# (--loss 8 --loss-seconds 20 --seconds 60 shows both).
# The self-call's in-call controls go through the call
# handlers once the tone is measured: --dtmf 123# (out of band; with
# --dtmf-inband as tones), bob printing the keys his call receives as user
# input; --fecc left,up,zoomin,stop, alice's camera pad, bob's scripted camera
# printing each move it receives; --debug T, a diagnostic command on alice's
# call handler (here the AV sync test); --present, alice asking for the
# presentation token before she presents her X screen.
# --chat JID runs the chat client's core instead of a call: without
# --xmpp-server on a prosody of its own, where JID (alice) and a second
# account, bob, hold a conversation (messages both ways, one in a room, the
# archive read after a second login), every report printed by kind with its
# fields; with --xmpp-server it logs in, lists the account's conversations
# and, with --message JID TEXT, sends one.
#
# --host [FILE] runs corehost instead, the headless client on the JSON
# channel: command lines on standard input (or the script FILE, with its
# "await" lines, "#" comments and "${VAR}" references), each response and
# event one line on standard output, in scratch XDG folders that are removed
# afterwards (the runtime folder, where the single-instance marker lives,
# too). corehost starts the application facade and the channel's start-up
# flow, on the file-driven devices (--file-devices, their files in the
# scratch folder's "devices"); tools/corehost/scripts/standalone-start.txt
# takes a fresh standalone core to "initCompleted" from JSON lines
# (COREHOST_SIP_PORT: the SIP port it configures, a free one unless set).
# The core's log is state/Tavesh/log/output.log of the scratch folder.
# --bridge [ARGS] runs tools/bridgeprobe instead: the application state and
# the facade as the desktop client will run them, over the core hosted in
# the process, standalone on the file devices at a loopback kamailio. The run
# stores alice's password with secret-tool in a keyring of its own (a private
# session bus, gnome-keyring-daemon unlocked from standard input); once the
# state reports the core ready, it signs in with the keychain's password and
# prints the zunAuthStatus changes, zunAuthenticated and the list counts,
# dials a corehost registered there (--seconds S of talk; --stats prints the
# call statistics rows once a second) and after the hang-up prints the
# newest recent and the missed-call count, with every event, response and
# interface notification on the way; one bar a line, PASS when every bar
# held. With --call the application's call manager dials and hangs up, and
# each change of its state is printed ("CALLS ...": dialing, connected with
# the media flags, the end with the call's friendly duration), with bars
# for the three. --bridge --conference runs the probe's conference run instead
# (root: it needs a network namespace for the fake carrier, so it runs as
# the probe's test in the test build): signed in through the carrier with
# tools/confservice (tools/bridgeprobe/scripts/conference.txt) as the
# registrar, it prints what each conference event left in the records and
# each participant who joined or left, then its bars and PASS or FAIL.
set -euo pipefail
source "$(dirname "$0")/common.sh"

build_dir="$repo_root/build/release"
if [[ "${1:-}" == "--bridge" && "${2:-}" == "--conference" ]]; then
  configure_test_build
  cmake --build "$test_build_dir" -j "$jobs" --target bridgeprobe_parts_tests
  exec "$test_build_dir/tools/bridgeprobe/bridgeprobe_parts_tests" \
    --gtest_filter='BridgeprobeConferenceNetns.*'
fi
if [[ "${1:-}" == "--bridge" ]]; then
  shift
  configure "$build_dir" -DCMAKE_BUILD_TYPE=Release -DUNI_BUILD_TESTS=OFF
  cmake --build "$build_dir" -j "$jobs" --target bridgeprobe
  exec "$build_dir/tools/bridgeprobe/bridgeprobe" "$@"
fi
if [[ "${1:-}" == "--host" ]]; then
  configure "$build_dir" -DCMAKE_BUILD_TYPE=Release -DUNI_BUILD_TESTS=OFF
  cmake --build "$build_dir" -j "$jobs" --target corehost
  scratch="$(mktemp -d /tmp/corehost-XXXXXX)"
  trap 'rm -rf "$scratch"' EXIT
  mkdir -m 700 "$scratch/data" "$scratch/config" "$scratch/state" "$scratch/cache" \
    "$scratch/runtime" "$scratch/devices"
  if [[ -z "${COREHOST_SIP_PORT:-}" ]]; then
    COREHOST_SIP_PORT="$(python3 -c 'import socket; s=socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
  fi
  export COREHOST_SIP_PORT
  export XDG_DATA_HOME="$scratch/data" XDG_CONFIG_HOME="$scratch/config" \
    XDG_STATE_HOME="$scratch/state" XDG_CACHE_HOME="$scratch/cache" \
    XDG_RUNTIME_DIR="$scratch/runtime"
  status=0
  if [[ -n "${2:-}" ]]; then
    "$build_dir/tools/corehost" --file-devices "$scratch/devices" --script "$2" || status=$?
  else
    "$build_dir/tools/corehost" --file-devices "$scratch/devices" || status=$?
  fi
  exit "$status"
fi
if [[ "${1:-}" != "--headless" && "${1:-}" != "--probe" ]]; then
  configure "$build_dir" -DCMAKE_BUILD_TYPE=Release -DUNI_BUILD_TESTS=OFF
  cmake --build "$build_dir" -j "$jobs" --target korvanta corehost
  exec /usr/bin/python3 "$repo_root/tools/desktopprobe/desktopprobe.py" \
    --korvanta "$build_dir/ui/app/korvanta" --corehost "$build_dir/tools/corehost" \
    --bob-script "$repo_root/tools/corehost/scripts/bob-kamailio.txt" \
    --desktop-file "$build_dir/resources/ui/korvanta.desktop" "$@"
fi
configure "$build_dir" -DCMAKE_BUILD_TYPE=Release -DUNI_BUILD_TESTS=OFF
cmake --build "$build_dir" -j "$jobs"

echo "Built (one static library per subsystem folder):"
find "$build_dir/core" -name 'lib*.a' | sort | while read -r lib; do
  printf '  %s\n' "$(basename "$lib")"
done | paste -sd' ' -
echo
if [[ "${1:-}" == "--probe" ]]; then
  shift
  exec "$build_dir/tools/callprobe" "$@"
fi
shift
exec "$build_dir/tools/corehostcall" "$@"
