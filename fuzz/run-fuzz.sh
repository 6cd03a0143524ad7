#!/bin/sh
# Runs one libFuzzer target with its seed corpus and the input length its
# inputs need (libFuzzer's default of 4096 bytes is too short for JSON
# documents, RTCP compounds, FEC streams, HTTP replies and archives).
#
#   fuzz/run-fuzz.sh <target> [seconds] [build-dir]
#
# target: the name without "_fuzz" (e.g. http_request); seconds: run time
# (default 300); build-dir: a clang build configured with -DUNI_BUILD_FUZZ=ON
# (default build/fuzz). New inputs go to <build-dir>/corpus/<target>, so the
# committed seeds in fuzz/corpus/<target> stay as they are; crashes are written
# to <build-dir>/crashes/<target>/.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
target=${1:?usage: fuzz/run-fuzz.sh <target> [seconds] [build-dir]}
seconds=${2:-300}
build=${3:-$root/build/fuzz}

case $target in
  archive) max_len=262144 ;;
  http_reply) max_len=131072 ;;
  log_manager_reply) max_len=98304 ;;
  contacts_db | calls_log) max_len=65536 ;;
  chat_log) max_len=65535 ;;
  vam_reply) max_len=16384 ;;
  contact_json | contact_positional) max_len=16384 ;;
  json | json_command | config | config_store | core_settings | conference_layout | conference_json | conference_message | im_package | websocket | rfc2616_framer | sip_stream | tunnel | fua | xmpp_payload | xmpp_stanza) max_len=65536 ;;
  multipart | h261_decode | provisioning_reply) max_len=32768 ;;
  h263_decode) max_len=8192 ;;
  # past the single-instance message's 4097-byte bound
  launch_message) max_len=9000 ;;
  http_request) max_len=20480 ;;
  capability_json | uri | url | fec | neteq_insert | h264_parser | h264_decoder | mjpeg | layout_text) max_len=16384 ;;
  notify_body | sdp_answer | hosts | xmpp_proxy_filter) max_len=16384 ;;
  table_query | server_package) max_len=16384 ;;
  recents) max_len=65536 ;;
  bmp) max_len=8192 ;;
  cluster_description) max_len=32768 ;;
  set_cookie | sso_cookie_db | email_check) max_len=16384 ;;
  sso_loopback_request) max_len=8192 ;;
  rtcp | ntlm | sip_info | zivo | rfc2833) max_len=8192 ;;
  bridge_dispatch) max_len=65536 ;;
  *) max_len=4096 ;;
esac

binary=$build/fuzz/${target}_fuzz
[ -x "$binary" ] || { echo "no $binary: build with -DUNI_BUILD_FUZZ=ON first" >&2; exit 1; }
work=$build/corpus/$target
crashes=$build/crashes/$target
mkdir -p "$work" "$crashes"

# libarchive sizes some buffers from what an archive's header declares before
# any entry is listed (a damaged 7z header can ask for petabytes), so the
# archive target runs with failed allocations returning null: libarchive then
# reports an error and the reader ends with an empty, closed archive.
if [ "$target" = archive ]; then
  export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}allocator_may_return_null=1"
fi

exec "$binary" -max_len="$max_len" -max_total_time="$seconds" -rss_limit_mb=4096 \
  -timeout=30 -print_final_stats=1 -artifact_prefix="$crashes/" "$work" "$root/fuzz/corpus/$target"
