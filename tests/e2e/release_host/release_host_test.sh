#!/usr/bin/env bash
# The demo release and the release host that the end-to-end tests and the demo stand on:
# packages that hold real bundles, a manifest whose digests match them, a host that serves
# them over HTTPS trusted only through the run's CA, its fault knobs, and a stop that ends it.
# Usage: release_host_test.sh SOURCE_DIR WORK_DIR
set -uo pipefail
source_dir=$1 work=$2
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY
rm -rf "$work"
mkdir -p "$work"
release="$work/release"
passes=0 failures=0
check() {  # check DESCRIPTION COMMAND...
  local what=$1; shift
  if "$@" >/dev/null 2>&1; then echo "ok   $what"; passes=$((passes + 1)); else echo "FAIL $what"; failures=$((failures + 1)); fi
}
host() { "$source_dir/scripts/release-host" "$@"; }
trap 'host stop "$release" >/dev/null 2>&1' EXIT

"$source_dir/scripts/make-demo-release" "$release" --size-mib 1 --base-url https://127.0.0.1:9 >/dev/null ||
  { echo "FAIL make-demo-release"; exit 1; }
manifest="$release/installer/latest.json"
image="$release/releases/Halvorine-1.4.2.dmg" archive="$release/releases/pimbrasco-2.7.0.zip"
digest_in_manifest() {
  awk -v app="\"$1\":" '$1 == app { on = 1 } on && /"sha256"/ { gsub(/[",]/, "", $2); print $2; exit }' "$manifest"
}
digest_of() { sha256sum "$1" | cut -d' ' -f1; }

# Packages and manifest.
check "manifest digest of the disk image" test "$(digest_in_manifest halvorine)" = "$(digest_of "$image")"
check "manifest digest of the zip archive" test "$(digest_in_manifest pimbrasco)" = "$(digest_of "$archive")"
check "manifest URLs use the base URL" grep -q '"url": "https://127.0.0.1:9/releases/Halvorine-1.4.2.dmg"' "$manifest"
mkdir -p "$work/image" "$work/zip"
7zz x -y -o"$work/image" "$image" >/dev/null && unzip -q "$archive" -d "$work/zip"
for bundle in "$work/image/Halvorine.app" "$work/zip/pimbrasco.app"; do
  name=$(basename "$bundle")
  exe=$(sed -n '/CFBundleExecutable/{n;s/.*<string>\(.*\)<\/string>.*/\1/p}' "$bundle/Contents/Info.plist")
  check "$name at the top level, executable named by Info.plist" test -x "$bundle/Contents/MacOS/$exe"
  current="$bundle/Contents/Frameworks/${exe}Kit.framework/Versions/Current"
  check "$name keeps its relative symlink" test "$(readlink "$current")" = A
  check "$name has its payload" test "$(stat -c %s "$bundle/Contents/Resources/payload.bin")" -eq 1048576
  check "$name's executable records its start" \
    env HOME="$work" "$bundle/Contents/MacOS/$exe"
done
check "started applications are recorded" test "$(grep -c started "$work/zovra-demo-started.log")" -eq 2

# Serving, trust and knobs.
start_host() { host stop "$release" >/dev/null; host start "$release" "$@" >"$work/host.out" && source "$release.host/env"; }
fetch() { curl -sS --cacert "$RELEASE_HOST_CA" -o "$work/body" -w '%{http_code}' "$RELEASE_HOST_URL$1"; }

start_host || { echo "FAIL release-host start"; exit 1; }
check "manifest served" test "$(fetch /installer/latest.json)" = 200
served_digest() { curl -sS --cacert "$RELEASE_HOST_CA" "$RELEASE_HOST_URL$1" | sha256sum | cut -d' ' -f1; }
announced_length() {
  curl -sSI --cacert "$RELEASE_HOST_CA" "$RELEASE_HOST_URL$1" | tr -d '\r' | awk 'tolower($1) == "content-length:" { print $2 }'
}
check "package served byte for byte" test "$(served_digest /releases/pimbrasco-2.7.0.zip)" = "$(digest_of "$archive")"
check "HEAD announces the length" test "$(announced_length /releases/Halvorine-1.4.2.dmg)" = "$(stat -c %s "$image")"
check "unknown path is 404" test "$(fetch /releases/nothing.zip)" = 404
check "not trusted without the run's CA" sh -c "! curl -sS -o /dev/null '$RELEASE_HOST_URL/installer/latest.json'"
check "the bundle trusts the run's CA" curl -sS -o /dev/null --cacert "$RELEASE_HOST_BUNDLE" "$RELEASE_HOST_URL/installer/latest.json"
check "requests reach the access log" grep -q 'GET /installer/latest.json 200' "$RELEASE_HOST_ACCESS_LOG"

start_host --status /installer/latest.json=500 --status /releases/Halvorine-1.4.2.dmg=404
check "--status answers the manifest with 500" test "$(fetch /installer/latest.json)" = 500
check "--status answers a package with 404" test "$(fetch /releases/Halvorine-1.4.2.dmg)" = 404
check "--status leaves other paths alone" test "$(fetch /releases/pimbrasco-2.7.0.zip)" = 200

start_host --wrong-digest pimbrasco
fetch /installer/latest.json >/dev/null
check "--wrong-digest changes that digest" sh -c "! grep -q $(digest_of "$archive") '$work/body'"
check "--wrong-digest keeps the other digest" grep -q "$(digest_of "$image")" "$work/body"

pid=$(<"$RELEASE_HOST_STATE/nginx.pid")
host stop "$release"
check "stop ends nginx" sh -c "! kill -0 $pid"
check "stop closes the port" sh -c "! curl -sS -o /dev/null --cacert '$RELEASE_HOST_CA' '$RELEASE_HOST_URL/installer/latest.json'"
check "stop removes the private keys" sh -c "! ls '$RELEASE_HOST_STATE'/*.key"
mkdir -p "$work/foreign" && touch "$work/foreign/keep"
check "a state directory it did not make is refused" sh -c "! '$source_dir/scripts/release-host' start '$release' --state '$work/foreign'"
check "and left as it was" test -e "$work/foreign/keep"

echo "release host checks: $passes passed, $failures failed"
exit $((failures > 0))
