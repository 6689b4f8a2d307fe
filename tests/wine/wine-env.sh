# Shared Wine settings for the tests; source this file.
# Default: the prefix of the build tree we are in (test discovery runs in a test's folder).
if [ -z "${WINEPREFIX:-}" ]; then
  d=$PWD
  while [ "$d" != / ] && [ ! -f "$d/CMakeCache.txt" ]; do d=$(dirname "$d"); done
  [ -f "$d/CMakeCache.txt" ] || d=$PWD
  WINEPREFIX=$d/wineprefix
fi
export WINEPREFIX
export WINEARCH=win32
export WINEDEBUG=-all
# No Mono or Gecko prompts in a fresh prefix. A test may add overrides of its own in
# RF_WINE_DLLOVERRIDES (for example "winscard=n" for a stand-in DLL beside its program).
export WINEDLLOVERRIDES="mscoree,mshtml=${RF_WINE_DLLOVERRIDES:+;$RF_WINE_DLLOVERRIDES}"
# Wine has no display here; keep it from trying.
unset DISPLAY

# Create the prefix once; parallel tests wait on a lock for the first one.
rf_wine_prefix_ready() {
  if [ -f "$WINEPREFIX/.rf-ready" ]; then
    return 0
  fi
  mkdir -p "$(dirname "$WINEPREFIX")"
  (
    flock 9
    if [ ! -f "$WINEPREFIX/.rf-ready" ]; then
      wineboot -i >/dev/null 2>&1 || true
      wineserver -w
      if [ ! -d "$WINEPREFIX/drive_c/windows/system32" ]; then
        echo "wine-env: could not create the Wine prefix $WINEPREFIX" >&2
        exit 1
      fi
      touch "$WINEPREFIX/.rf-ready"
    fi
  ) 9>"$WINEPREFIX.lock"
}

# Map COM<n> of the prefix to a device path (a pty slave of the simulator).
rf_wine_map_com() {
  local n=$1 dev=$2
  mkdir -p "$WINEPREFIX/dosdevices"
  ln -sfn "$dev" "$WINEPREFIX/dosdevices/com$n"
}
