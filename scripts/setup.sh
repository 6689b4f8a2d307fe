#!/usr/bin/env bash
# Installs what the build and the tests need on a Debian 12 machine.
# Idempotent: when everything is present it checks and says nothing.
set -euo pipefail

if [ "$(id -u)" -ne 0 ]; then
  echo "setup.sh: run as root (it installs Debian packages)" >&2
  exit 1
fi

native_pkgs=(
  build-essential cmake ninja-build pkg-config
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  clang-format python3 locales
  pcscd vsmartcard-vpcd pcsc-tools libpcsclite-dev
  libnfc-bin libnfc-dev libnfc-examples
  libcli11-dev nlohmann-json3-dev
  libcpp-httplib-dev chromium nodejs
  clang libfuzzer-14-dev libclang-rt-14-dev
  dpkg-dev file help2man lintian
)
win_pkgs=(
  g++-mingw-w64-i686 gcc-mingw-w64-i686 binutils-mingw-w64-i686
  mingw-w64-tools mingw-w64-i686-dev
  wine wine64 wine32:i386
  wixl msitools
)

missing=()
have() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }

if ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
  need_update=1
fi

for p in "${native_pkgs[@]}" "${win_pkgs[@]}"; do
  have "$p" || missing+=("$p")
done

export DEBIAN_FRONTEND=noninteractive
if [ ${#missing[@]} -ne 0 ] || [ -n "${need_update:-}" ]; then
  echo "setup.sh: installing ${missing[*]}" >&2
  apt-get update -qq >/dev/null
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# Debian's libcpp-httplib-dev ships the library split into a declarations-only header and a
# Linux shared library, which the mingw build cannot use. The Windows build takes the
# single-header form of the very same version from Debian's source package (with Debian's
# patches applied), fetched through apt from a private deb-src list made from this machine's
# own sources, which stay as they are; apt checks the files against the signed index.
httplib_version=$(dpkg-query -W -f='${Version}' libcpp-httplib-dev)
httplib_dir=/usr/local/share/rfstack/cpp-httplib
if [ "$(cat "$httplib_dir/VERSION" 2>/dev/null)" != "$httplib_version" ]; then
  echo "setup.sh: fetching the cpp-httplib $httplib_version source for the Windows build" >&2
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  mkdir -p "$work/parts" "$work/lists/partial" "$work/cache" "$work/src"
  # The machine's own deb sources, turned into deb-src ones.
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] && sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$f" >>"$work/src.list"
  done
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] && sed 's/^Types:.*/Types: deb-src/' "$f" >"$work/parts/$(basename "$f")"
  done
  touch "$work/src.list"
  apt_opts=(-o Dir::Etc::SourceList="$work/src.list" -o Dir::Etc::SourceParts="$work/parts"
            -o Dir::State::Lists="$work/lists" -o Dir::Cache="$work/cache"
            -o APT::Sandbox::User=root)
  apt-get "${apt_opts[@]}" update -qq >/dev/null
  (cd "$work/src" && apt-get "${apt_opts[@]}" source -qq --download-only "cpp-httplib=$httplib_version" >/dev/null)
  dpkg-source -x "$work"/src/cpp-httplib_*.dsc "$work/src/tree" >/dev/null 2>&1
  mkdir -p "$httplib_dir"
  install -m 0644 "$work/src/tree/httplib.h" "$work/src/tree/LICENSE" "$httplib_dir/"
  echo "$httplib_version" >"$httplib_dir/VERSION"
fi
