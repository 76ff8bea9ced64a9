#!/bin/sh
# Runs eventsetting once the way the web server does, inside a board: loads
# the notification settings (GET), then applies a custom SMTP account with a
# login and a test mail (POST from the page's own origin). The test mail
# goes to the SMTP sink on the board's loopback, which prints what it
# received. Usage, on the host: boardsim run BOARD --bind TOP --bind BUILD --
#   TOP/eventsetting/demo.sh BUILD
set -eu
build=$1
cgi=$build/eventsetting/eventsetting
sink=$build/sim/peers/smtpsink
host=nas.example:5000

# The system's sender address, as the Management UI sets it.
grep -q '^mailfrom=' /etc/vexainfo.conf || printf 'mailfrom="nas@example.com"\n' >>/etc/vexainfo.conf

"$sink" --record /tmp/smtpsink.sessions --sessions 1 --show --user ops --password 'mail-pass' >/tmp/smtpsink.out &
sink_pid=$!
port=
while [ -z "$port" ]; do
    sleep 0.1
    port=$(sed -n 's/^listening on 127.0.0.1:\([0-9]*\)$/\1/p' /tmp/smtpsink.out)
done

echo "-- GET (load): the stored settings"
env -i REQUEST_METHOD=GET REMOTE_USER=admin HTTP_HOST=$host "$cgi"
echo

body="mail_opt=2&smtp=127.0.0.1&port=$port&pri_email=ops%40example.com&sec_email=night%40example.com"
body="$body&auth=on&user=ops&pswd=mail-pass&test_mail=on"
echo "-- POST (apply): $body"
printf '%s' "$body" | env -i REQUEST_METHOD=POST REMOTE_USER=admin HTTP_HOST=$host \
    HTTP_ORIGIN=http://$host CONTENT_TYPE=application/x-www-form-urlencoded \
    CONTENT_LENGTH=${#body} "$cgi"
echo

wait "$sink_pid"
echo "-- what the SMTP sink received"
sed '1d' /tmp/smtpsink.out
echo "-- the change log (/var/log/surveillance/event.log)"
cat /var/log/surveillance/event.log
echo "-- GET (load) again: the password stays a placeholder"
env -i REQUEST_METHOD=GET REMOTE_USER=admin HTTP_HOST=$host "$cgi"
echo
