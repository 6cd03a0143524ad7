#!/usr/bin/env bash
# The carrier sign-in against the tests' fake carrier (core/testsupport/
# fake_carrier.py), run as root: a network namespace of its own holds the
# carrier server on 127.0.0.2:443 and the login service on 127.0.0.1:443 (the
# sign-in's URLs carry no port), linked to a second namespace so that the
# client has a local address as on a real network. callprobe then signs in
# twice: with a password (--provision --user), and through single sign-on
# (--provision --sso) with a stand-in for the system browser, a fake
# xdg-open that follows the login page's redirect to callprobe's loopback
# server with curl. Each run prints its "signin" lines and PASS or FAIL; the
# requests the carrier got are listed after each.
set -euo pipefail
source "$(dirname "$0")/common.sh"

if [[ "$(id -u)" != 0 ]]; then
  echo "carrier-demo.sh needs root for its network namespaces: run it as root" >&2
  exit 1
fi
for tool in ip openssl python3 curl; do
  command -v "$tool" >/dev/null || { echo "carrier-demo.sh needs $tool (scripts/install-deps.sh)" >&2; exit 1; }
done

build_dir="$repo_root/build/release"
configure "$build_dir" -DCMAKE_BUILD_TYPE=Release -DUNI_BUILD_TESTS=OFF
cmake --build "$build_dir" -j "$jobs" --target callprobe
callprobe="$build_dir/tools/callprobe"

work="$(mktemp -d /tmp/carrier-demo-XXXXXX)"
ns="uni-carrier-demo-$$"
lan="uni-carrier-lan-$$"
carrier_pid=""
cleanup() {
  if [[ -n "$carrier_pid" ]]; then
    kill "$carrier_pid" 2>/dev/null || true
    wait "$carrier_pid" 2>/dev/null || true
  fi
  ip netns del "$ns" 2>/dev/null || true
  ip netns del "$lan" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

ip netns add "$ns"
ip netns add "$lan"
ip -n "$ns" link set lo up
ip -n "$ns" link add cd0 type veth peer name cd1
ip -n "$ns" link set cd1 netns "$lan"
ip -n "$ns" addr add 10.52.0.1/24 dev cd0
ip -n "$lan" addr add 10.52.0.2/24 dev cd1
ip -n "$ns" link set cd0 up
ip -n "$lan" link set cd1 up

# The carrier's CA (the deployment's certificate, --ca) and its server's
# certificate for the address; the login service's certificate from a CA of
# its own, which stands for the system's trust store (SSL_CERT_FILE).
pki() {  # name ca-name sans
  openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj "/CN=$1" \
    -keyout "$work/$1.key" -out "$work/$1.csr" 2>/dev/null
  printf 'subjectAltName=%s\nbasicConstraints=CA:FALSE\n' "$3" >"$work/$1.ext"
  openssl x509 -req -days 2 -in "$work/$1.csr" -CA "$work/$2.pem" -CAkey "$work/$2.key" \
    -CAcreateserial -extfile "$work/$1.ext" -out "$work/$1.pem" 2>/dev/null
}
for ca in carrier-ca login-ca; do
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj "/CN=$ca" \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign \
    -keyout "$work/$ca.key" -out "$work/$ca.pem" 2>/dev/null
done
pki tcs carrier-ca IP:127.0.0.2
pki login login-ca IP:127.0.0.1

# What the carrier answers: the e-mail check names single sign-on and the
# login page; the login page redirects to "next" with a one-time token;
# "getcookie" answers the login cookie; provisioning gives a SIP account.
cat >"$work/script.json" <<'JSON'
{"rules": [
 {"server": "127.0.0.2:443", "api": "emailCheck",
  "fields": {"res": "OK", "loginSupportType": "2", "loginServiceURL": "https://127.0.0.1/sso/?app=demo"}},
 {"server": "127.0.0.2:443", "path": "/TaveshCarrierServer/provisioning",
  "fields": {"res": "OK", "versionTCS": "3.1.0", "token": "demo-token",
             "defSIP_alias": "alice@sip.example", "defSIP_authUsername": "alice",
             "defSIP_authPassword": "demo-sip-secret", "defSIP_useRegistrar": "1",
             "defSIP_registrar": "sip.example", "defSIP_customportRegistrar": "5060"}},
 {"server": "127.0.0.1:443", "path": "/sso/getcookie/",
  "headers": [["Set-Cookie", "CLIENT=demo-cookie; Expires=Fri, 01 Jan 2038 00:00:00 GMT; Path=/"]],
  "fields": {}},
 {"server": "127.0.0.1:443", "path": "/sso/", "login_token": "one-time-demo"}
]}
JSON

ip netns exec "$ns" python3 "$repo_root/core/testsupport/fake_carrier.py" \
  --listen "127.0.0.2:443:$work/tcs.pem:$work/tcs.key" \
  --listen "127.0.0.1:443:$work/login.pem:$work/login.key" \
  --script "$work/script.json" --log "$work/requests.log" --ready "$work/ready" \
  >"$work/carrier.log" 2>&1 &
carrier_pid=$!
for _ in $(seq 100); do
  [[ -s "$work/ready" ]] && break
  sleep 0.1
done
[[ -s "$work/ready" ]] || { echo "the fake carrier did not start:" >&2; cat "$work/carrier.log" >&2; exit 1; }

requests() {
  python3 - "$work/requests.log" <<'PY'
import json, sys
for line in open(sys.argv[1], encoding="utf-8"):
    r = json.loads(line)
    api = r.get("params", {}).get("api")
    cookie = " (Cookie header)" if "Cookie" in r.get("headers", {}) else ""
    print(f"  carrier got {r.get('method', '?')} https://{r['server']}{r.get('path', '')}"
          + (f" api={api}" if api else "") + cookie)
PY
  : >"$work/requests.log"
}

mkdir -p "$work/bin"
cat >"$work/bin/xdg-open" <<SH
#!/bin/sh
echo "browser: opening \$1" >&2
exec curl -s -L --max-time 30 --cacert "$work/login-ca.pem" -o "$work/page.html" "\$1"
SH
chmod 755 "$work/bin/xdg-open"

status=0
echo "== password sign-in: callprobe --provision '*127.0.0.2' --user alice@example.com"
ip netns exec "$ns" env CALLPROBE_PASSWORD=demo-password "$callprobe" \
  --provision '*127.0.0.2' --user alice@example.com --ca "$work/carrier-ca.pem" || status=1
requests
echo
echo "== single sign-on: callprobe --provision '*127.0.0.2' --sso carol@example.com"
ip netns exec "$ns" env PATH="$work/bin:$PATH" SSL_CERT_FILE="$work/login-ca.pem" "$callprobe" \
  --provision '*127.0.0.2' --sso carol@example.com --ca "$work/carrier-ca.pem" || status=1
requests
[[ -s "$work/page.html" ]] && echo "  the browser ended on: $(grep -o '<h1>[^<]*' "$work/page.html" | cut -c5-)"
exit "$status"
