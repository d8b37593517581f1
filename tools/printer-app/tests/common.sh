# Shared by the Printer Application's tests: a temporary folder, a fake
# printer on a loopback port, and the application serving one kq5800 printer
# that sends to it. Everything started here is stopped when the test exits.
# Usage: source common.sh BIN_DIR

set -euo pipefail
bin=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/xl-printer-app-test.XXXXXX")
pids=()

cleanup() {
  local status=$?
  for pid in "${pids[@]}"; do
    kill -TERM "$pid" 2>/dev/null || true
  done
  for pid in "${pids[@]}"; do
    # Up to five seconds to stop, then no more waiting.
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null || true
  done
  if [ "$status" -ne 0 ]; then
    echo "--- application log" >&2
    tail -n 60 "$work/app.log" >&2 2>/dev/null || true
  fi
  [ -n "${XL_KEEP_TEST_DIR:-}" ] && echo "kept $work" >&2 || rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# Waits up to $2 seconds for the command $1 to succeed.
wait_for() {
  local deadline=$((SECONDS + $2))
  until eval "$1" >/dev/null 2>&1; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.2
  done
}

# The fake printer: its jobs land in $work/printer/job-N.xl.
start_fake_printer() {
  mkdir -p "$work/printer"
  "$bin/xl-fake-printer" "$work/printer" "$work/printer.port" 600 &
  pids+=($!)
  wait_for "test -s '$work/printer.port'" 10 || fail "the fake printer did not start"
  printer_port=$(cat "$work/printer.port")
}

# The application on a free loopback port; $printer_uri is its printer.
start_app() {
  app_port=$("$bin/xl-fake-printer" --free-port)
  "$bin/xl-printer-app" --machine "$work/machine" --port "$app_port" --no-tls \
    --printer kq5800 --device-uri "socket://127.0.0.1:$printer_port" \
    --log "$work/app.log" --log-level debug "$@" &
  pids+=($!)
  # The default printer, whether the application serves one printer or several.
  printer_uri="ipp://localhost:$app_port/ipp/print"
  wait_for "ipptool -T 5 '$printer_uri' get-printer-attributes.test" 60 ||
    fail "the application did not answer on port $app_port"
}

# Waits for job-N.xl from the fake printer.
wait_job() {
  wait_for "test -s '$work/printer/job-$1.xl'" "${2:-120}" || fail "job $1 did not reach the printer"
}
