#!/usr/bin/env bash
# A printer that refuses the connection, then drops it: the job waits while
# the printer is stopped (the framework retries the device every few
# seconds), fails with its reason when the printer resets the connection
# at the job's first bytes, and the next job prints whole. Nothing the printer
# did not take is reported as printed.
source "$(dirname "$0")/common.sh" "$1"
tests="$(dirname "$0")/device_faults.test"

# Nobody listens on the printer's port yet: the connection is refused.
printer_port=$("$bin/xl-fake-printer" --free-port)
mkdir -p "$work/printer"
start_app
"$bin/xl-fake-printer" --write-pdf "$work/one.pdf" 1 || fail "cannot write the test document"
ipptool -t -T 60 -d pdf="$work/one.pdf" -d refused=1 "$printer_uri" "$tests" >"$work/refused.log" 2>&1 ||
  { cat "$work/refused.log"; fail "a refused connection"; }

# The printer comes up, and resets the first connection that sends it a job.
"$bin/xl-fake-printer" "$work/printer" "$work/printer.port" 600 "$printer_port" 1 &
pids+=($!)
ipptool -t -T 60 -d pdf="$work/one.pdf" -d dropped=1 "$printer_uri" "$tests" >"$work/dropped.log" 2>&1 ||
  { cat "$work/dropped.log"; fail "a dropped connection"; }
cat "$work/refused.log" "$work/dropped.log"

# The dropped connection left nothing; the next job reached the printer whole
# (an empty file is a connection that sent nothing).
sleep 1
printed=()
for f in "$work"/printer/job-*.xl; do
  [ -s "$f" ] && printed+=("$f")
done
[ "${#printed[@]}" -eq 1 ] || fail "${#printed[@]} jobs reached the printer, expected 1"
"$bin/xlinspect" "${printed[0]}" --check || fail "the job after the drop does not pass the check"
grep -q "Unable to open device" "$work/app.log" || fail "the refused connection was not logged"
echo "ok"
