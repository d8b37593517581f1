#!/usr/bin/env bash
# The Printer Application's own job checks (print_jobs.test): PWG raster drawn
# through the raster callbacks, secure print whose PIN reaches the printer and
# nowhere else, a damaged document failing alone, unsupported formats and values refused
# or ignored as IPP says, the job's name in its PJL.
source "$(dirname "$0")/common.sh" "$1"
start_fake_printer
start_app

"$bin/xl-fake-printer" --write-pdf "$work/one.pdf" 1 || fail "cannot write the test document"
"$bin/xl-fake-printer" --write-pwg "$work/page.pwg" na_letter_8.5x11in srgb_8 150 &&
  "$bin/xl-fake-printer" --write-pwg "$work/page.urf" na_letter_8.5x11in srgb_8 300 ||
  fail "cannot write the test rasters"
printf '%%PDF-1.4\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R\n' >"$work/damaged.pdf"
ipptool -t -T 60 -d pdf="$work/one.pdf" -d pwg="$work/page.pwg" -d urf="$work/page.urf" -d damaged="$work/damaged.pdf" \
  "$printer_uri" "$(dirname "$0")/print_jobs.test" >"$work/jobs.log" 2>&1 ||
  { cat "$work/jobs.log"; fail "print_jobs.test"; }

# Five jobs printed, in order; the failed ones sent nothing (the printer's
# connection is opened before a job is converted, so they leave empty files).
sleep 1
printed=()
for n in $(seq 1 9); do
  [ -s "$work/printer/job-$n.xl" ] && printed+=("$work/printer/job-$n.xl")
done
[ "${#printed[@]}" -eq 5 ] || fail "${#printed[@]} jobs reached the printer, expected 5"
for f in "${printed[@]}"; do
  "$bin/xlinspect" "$f" --check || fail "$(basename "$f") does not pass the check"
done
"$bin/xlinspect" "${printed[0]}" | grep -q "Letter" || fail "the raster page is not on Letter"
"$bin/xlinspect" "${printed[1]}" | grep -q "monochrome\|RENDERMODE=GRAYSCALE" ||
  fail "the Apple raster page did not print in monochrome"
# The PJL job name is the IPP job-name made printable ASCII without quotes.
grep -aq '^@PJL JOB NAME="Quarterly _report_ Caf_"' "${printed[3]}" ||
  fail "the PJL job name is not the job's name: $(grep -a -m1 'JOB NAME' "${printed[3]}")"
"$bin/xlinspect" "${printed[4]}" | grep -q "A4" || fail "media iso_a4 did not print on A4"
# The PIN goes to the printer with the job, and to no log and no answer.
grep -aq "HOLDKEY=4711" "${printed[2]}" || fail "the PIN did not reach the printer"
! grep -q 4711 "$work/app.log" || fail "the PIN is in the log"
! grep -q 4711 "$work/jobs.log" || fail "the PIN is among the job's attributes"
grep -q 'xeo-secure-print-pin (octetString) = \\000\\000\\000\\000' "$work/jobs.log" ||
  fail "the job's PIN attribute was not cleared"
grep -q "xeo-secure-print-pin (hidden)" "$work/app.log" || fail "the log did not show the PIN hidden"
echo "ok"
