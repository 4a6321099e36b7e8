# Sourced by tools/test-engine.sh: one LibreOffice instance for a whole run
# of the engine's tests.
# The engine's tests check with LibreOffice that documents still open; each
# fresh soffice spends seconds of CPU starting up, where a conversion handed
# to a running instance costs a fraction of a second. office_start opens
# the instance (headless, on a profile of its own, holding a document of its
# own open so that it stays after each conversion) and puts tools/office/
# first on PATH, whose soffice hands conversions to it; office_stop ends it.
# Tests need nothing of their own for it: called without the instance (by
# hand), soffice starts as they call it.
here=${here:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}
office_start() {
  command -v soffice >/dev/null 2>&1 || return 0
  OFFICE_DIR=$(mktemp -d /tmp/quillon-office-XXXXXX)
  printf 'Held open by the test run.\n' >"$OFFICE_DIR/held.txt"
  local profile="file://$OFFICE_DIR/profile"
  # $! is the launcher (oosplash, which soffice execs); soffice.bin is its
  # child.
  soffice "-env:UserInstallation=$profile" --headless --norestore --nologo \
    "$OFFICE_DIR/held.txt" >"$OFFICE_DIR/log" 2>&1 </dev/null &
  OFFICE_PID=$!
  # The lock file of the held document appears once the instance has opened
  # it, and so takes requests.
  local waited=0
  while [ ! -e "$OFFICE_DIR/.~lock.held.txt#" ]; do
    if ! kill -0 "$OFFICE_PID" 2>/dev/null || [ $waited -ge 240 ]; then
      echo "LibreOffice instance did not start; the tests start their own soffice" >&2
      office_stop
      return 0
    fi
    sleep 0.5
    waited=$((waited + 1))
  done
  export QUILLON_OFFICE_PROFILE=$profile QUILLON_OFFICE_PID=$OFFICE_PID
  export PATH="$here/tools/office:$PATH"
}
office_stop() {
  if [ -n "${OFFICE_PID:-}" ]; then
    pkill -P "$OFFICE_PID" 2>/dev/null || true
    local i
    for i in $(seq 1 20); do kill -0 "$OFFICE_PID" 2>/dev/null || break; sleep 0.5; done
    pkill -9 -P "$OFFICE_PID" 2>/dev/null || true
    kill -9 "$OFFICE_PID" 2>/dev/null || true
    wait "$OFFICE_PID" 2>/dev/null || true
  fi
  [ -n "${OFFICE_DIR:-}" ] && rm -rf "$OFFICE_DIR"
  OFFICE_PID= OFFICE_DIR=
  unset QUILLON_OFFICE_PROFILE QUILLON_OFFICE_PID
}
