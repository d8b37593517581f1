#!/usr/bin/env bash
# A real CUPS prints to the Printer Application driverless: a cupsd of the
# test's own on a loopback port adds the application's printer with
# "-m everywhere", lp prints a four-page PDF two-sided on the long edge, two
# pages a sheet, and the job that reaches the fake printer must pass the
# inspector's check and carry those settings.
source "$(dirname "$0")/common.sh" "$1"
start_fake_printer
start_app

# cupsd runs its filters as an unprivileged user when started as root: the
# folders it reads and writes are open to it.
chmod 0755 "$work"
cups="$work/cups"
mkdir -p "$cups/spool/tmp" "$cups/cache" "$cups/state" "$cups/ppd"
chmod -R 0755 "$cups"
chmod 1777 "$cups/spool/tmp"
cups_port=$("$bin/xl-fake-printer" --free-port)
cat >"$cups/cupsd.conf" <<CONF
Listen 127.0.0.1:$cups_port
LogLevel debug
Browsing No
WebInterface No
DefaultAuthType None
<Location />
  Order allow,deny
  Allow from 127.0.0.1
</Location>
<Policy default>
  <Limit All>
    Order deny,allow
  </Limit>
</Policy>
CONF
cat >"$cups/cups-files.conf" <<CONF
ServerRoot $cups
RequestRoot $cups/spool
TempDir $cups/spool/tmp
CacheDir $cups/cache
StateDir $cups/state
ErrorLog $cups/error_log
AccessLog $cups/access_log
PageLog $cups/page_log
Sandboxing Relaxed
CONF
cupsd -f -c "$cups/cupsd.conf" -s "$cups/cups-files.conf" &
pids+=($!)
export CUPS_SERVER="127.0.0.1:$cups_port"
wait_for "lpstat -r | grep -q 'is running'" 30 || { cat "$cups/error_log" >&2; fail "cupsd did not start"; }

lpadmin -p kq5800 -E -v "$printer_uri" -m everywhere || fail "lpadmin -m everywhere"
pdf="$work/four-pages.pdf"
"$bin/xl-fake-printer" --write-pdf "$pdf" 4 || fail "cannot write the test document"
lp -d kq5800 -o sides=two-sided-long-edge -o number-up=2 "$pdf" || fail "lp"
wait_job 1 180 || { tail -n 80 "$cups/error_log" >&2; exit 1; }
sleep 1
[ ! -e "$work/printer/job-2.xl" ] || fail "one job reached the printer more than once"

job="$work/printer/job-1.xl"
"$bin/xlinspect" "$job" --check || fail "the job does not pass the inspector's check"
"$bin/xlinspect" "$job" >"$work/job.txt" || fail "xlinspect"
cat "$work/job.txt"
# Four pages two a sheet (CUPS lays them out before sending, or the driver
# does) make two page images, the two sides of one sheet, bound on the long edge.
pages=$(grep -c '^page [0-9]' "$work/job.txt")
[ "$pages" -eq 2 ] || fail "$pages page images, expected 2"
[ "$(grep -c '^page [0-9].*duplex long edge' "$work/job.txt")" -eq 2 ] ||
  fail "the pages are not printed two-sided on the long edge"
echo "ok"
