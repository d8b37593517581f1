#!/usr/bin/env bash
# The web page that adds a printer, with no DNS-SD daemon running (as in the
# tests): it answers, says why network printers are not discovered, refuses
# an address that is not one, and adds a printer by address that then prints.
source "$(dirname "$0")/common.sh" "$1"
start_fake_printer
start_app
web="http://localhost:$app_port"

page=$(curl -sS --max-time 30 "$web/addprinter") || fail "the add-printer page did not answer"
grep -q "No DNS-SD daemon" <<<"$page" || fail "the page does not say why printers are not discovered"
token=$(sed -n 's/.*name="session" value="\([^"]*\)".*/\1/p' <<<"$page" | head -n 1)
[ -n "$token" ] || fail "the page has no form"

add() {  # printer name, address; prints the HTTP status, the page in $work/answer.html
  curl -sS --max-time 30 -o "$work/answer.html" -w '%{http_code} %{redirect_url}' \
    --data-urlencode "session=$token" --data-urlencode "printer_name=$1" \
    --data-urlencode "device=network" --data-urlencode "hostname=$2" \
    --data-urlencode "port=$printer_port" "$web/addprinter"
}
answer=$(add wrong "127.0.0.1/../../etc") || fail "the page did not answer a bad address"
[ "${answer%% *}" = 200 ] || fail "a bad address was taken: $answer"
grep -q "IP address or host name" "$work/answer.html" || fail "the page does not say what is wrong"
answer=$(add second 127.0.0.1) || fail "the page did not answer"
[[ $answer == "302 "*"/second" ]] || fail "the printer was not added: $answer"
kill -0 "${pids[1]}" || fail "the application stopped"

"$bin/xl-fake-printer" --write-pdf "$work/one.pdf" 1 || fail "cannot write the test document"
ipptool -tv -T 60 -f "$work/one.pdf" "ipp://localhost:$app_port/ipp/print/second" \
  print-job.test >"$work/print.log" 2>&1 || { cat "$work/print.log"; fail "printing to the added printer"; }
wait_job 1 120
"$bin/xlinspect" "$work/printer/job-1.xl" --check || fail "the job does not pass the check"
echo "ok"
