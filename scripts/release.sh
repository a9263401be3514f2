#!/usr/bin/env bash
# Makes a signed release folder from a build folder or a bundle tarball:
#   orvo-<version>-<target>.tar.gz          the update package
#   orvo-<version>-<target>.tar.gz.minisig  its minisign signature, whose
#                                           trusted comment binds version and
#                                           target: "version:<v> target:<t>"
#   latest.json                             the release manifest
# The version is the bundle's VERSION file; the package is served from
# <base-url>/<tarball name>.
set -euo pipefail

usage() {
  cat >&2 <<'EOF'
usage: scripts/release.sh --key SECRET_KEY --base-url https://HOST/PATH --notes TEXT
                          [--pubkey PUBLIC_KEY] [--out DIR] BUILD_DIR|TARBALL
  --key       minisign secret key that signs the package (asks for its
              password when it has one)
  --base-url  https URL of the folder the package will be served from
  --notes     release notes shown to users before they update
  --pubkey    minisign public key to check the signature with afterwards
  --out       release folder to write (default: release)
  BUILD_DIR   a configured and built orvo build folder: its tarball is made
              with cpack; TARBALL: an orvo-<version>-<target>.tar.gz
EOF
  exit 2
}

fail() {
  echo "release.sh: $*" >&2
  exit 1
}

key="" base_url="" notes="" notes_set="" pubkey="" out="release" input=""
while [ $# -gt 0 ]; do
  case "$1" in
    --key) [ $# -ge 2 ] || usage; key="$2"; shift 2 ;;
    --base-url) [ $# -ge 2 ] || usage; base_url="$2"; shift 2 ;;
    --notes) [ $# -ge 2 ] || usage; notes="$2"; notes_set=1; shift 2 ;;
    --pubkey) [ $# -ge 2 ] || usage; pubkey="$2"; shift 2 ;;
    --out) [ $# -ge 2 ] || usage; out="$2"; shift 2 ;;
    -h | --help) usage ;;
    -*) echo "release.sh: unknown option $1" >&2; usage ;;
    *) [ -z "$input" ] || usage; input="$1"; shift ;;
  esac
done
[ -n "$key" ] && [ -n "$base_url" ] && [ -n "$notes_set" ] && [ -n "$input" ] || usage
[ -f "$key" ] || fail "no secret key at $key"
[ -z "$pubkey" ] || [ -f "$pubkey" ] || fail "no public key at $pubkey"
# The updater fetches packages over https only.
case "$base_url" in
  https://?*) base_url="${base_url%/}" ;;
  *) fail "the base URL must start with https://: $base_url" ;;
esac
command -v minisign >/dev/null || fail "minisign is not installed (apt-get install minisign)"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

if [ -d "$input" ]; then
  [ -f "$input/CPackConfig.cmake" ] || fail "$input is not a configured orvo build folder"
  echo "== packing the bundle of $input"
  cpack --config "$input/CPackConfig.cmake" -G TGZ -B "$work/pack" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log" >&2; fail "cpack failed"; }
  tarballs=("$work"/pack/orvo-*.tar.gz)
  [ ${#tarballs[@]} -eq 1 ] && [ -f "${tarballs[0]}" ] || fail "cpack made no orvo tarball"
  tarball="${tarballs[0]}"
elif [ -f "$input" ]; then
  tarball="$input"
else
  fail "no build folder or tarball at $input"
fi

# The package must be what the updater installs: everything inside one top
# folder orvo/, with the executable and a VERSION that the name repeats.
name="$(basename "$tarball")"
tar -tzf "$tarball" >"$work/members" || fail "$name is not a gzip tar archive"
if grep -qv '^orvo/' "$work/members"; then
  fail "$name holds entries outside orvo/: $(grep -v '^orvo/' "$work/members" | head -n 3 | tr '\n' ' ')"
fi
if grep -Eq '(^|/)\.\.(/|$)' "$work/members"; then
  fail "$name holds a .. path"
fi
grep -qx 'orvo/orvo' "$work/members" || fail "$name has no orvo/orvo executable"
grep -qx 'orvo/VERSION' "$work/members" || fail "$name has no orvo/VERSION"
version="$(tar -xzOf "$tarball" orvo/VERSION | tr -d '[:space:]')"
semver='^(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)(-[0-9A-Za-z.-]+)?(\+[0-9A-Za-z.-]+)?$'
[[ "$version" =~ $semver ]] || fail "orvo/VERSION is not a version: '$version'"
target_re="^orvo-${version//./\\.}-(linux-[a-z0-9_]+)\\.tar\\.gz\$"
[[ "$name" =~ $target_re ]] || fail "$name does not read orvo-$version-<target>.tar.gz"
target="${BASH_REMATCH[1]}"

mkdir -p "$out"
package="$out/$name"
if [ ! "$tarball" -ef "$package" ]; then
  cp -f "$tarball" "$package"
fi
rm -f "$package.minisig"
echo "== signing $name (version $version, target $target)"
minisign -S -s "$key" -t "version:$version target:$target" -m "$package" -x "$package.minisig" ||
  fail "minisign could not sign $package"
if [ -n "$pubkey" ]; then
  minisign -V -q -p "$pubkey" -m "$package" -x "$package.minisig" >/dev/null ||
    fail "the signature does not verify with $pubkey"
fi

RELEASE_VERSION="$version" RELEASE_NOTES="$notes" RELEASE_TARGET="$target" \
RELEASE_URL="$base_url/$name" RELEASE_PACKAGE="$package" python3 - >"$out/latest.json" <<'EOF'
import base64, datetime, json, os

package = os.environ["RELEASE_PACKAGE"]
with open(package + ".minisig", "rb") as f:
    signature = base64.b64encode(f.read()).decode("ascii")
manifest = {
    "version": os.environ["RELEASE_VERSION"],
    "notes": os.environ["RELEASE_NOTES"],
    "pub_date": datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ"),
    "platforms": {
        os.environ["RELEASE_TARGET"]: {
            "url": os.environ["RELEASE_URL"],
            "signature": signature,
            "length": os.path.getsize(package),
        }
    },
}
print(json.dumps(manifest, indent=2, ensure_ascii=False))
EOF
echo "== release in $out: $name, $name.minisig, latest.json"
echo "   upload all three; latest.json goes to the updater's endpoint, the package to $base_url/"
