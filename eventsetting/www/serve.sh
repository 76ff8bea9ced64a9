#!/bin/sh
# Serves the notification settings page of a board to a browser on this
# host: lighttpd runs inside the board (its network stays the board's own)
# with eventsetting as its CGI and HTTP authentication, listening on a Unix
# socket in the board's /tmp; socat carries http://127.0.0.1:PORT/ of the
# host to it. Stop with Ctrl-C.
#   eventsetting/www/serve.sh BOARD [PORT] [PASSWORD]   (user "admin")
set -eu
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${VEXA_BUILD:-$top/build}
board=$(cd "$1" && pwd)
port=${2:-8080}
password=${3:-admin}
www=$board/tmp/www

mkdir -p "$www"
rm -f "$www/http.sock"
printf 'admin:%s\n' "$password" >"$www/users"
chmod 600 "$www/users"
cat >"$www/lighttpd.conf" <<CONF
server.modules = ("mod_access", "mod_alias", "mod_auth", "mod_authn_file", "mod_cgi")
server.document-root = "$top/eventsetting/www"
server.bind = "/tmp/www/http.sock"
server.errorlog = "/tmp/www/error.log"
server.upload-dirs = ("/tmp/www")
mimetype.assign = (".html" => "text/html; charset=utf-8", ".js" => "text/javascript; charset=utf-8", ".css" => "text/css; charset=utf-8")
index-file.names = ("index.html")
url.access-deny = (".sh", ".conf")
alias.url = ("/webapi/eventsetting.cgi" => "$build/eventsetting/eventsetting")
\$HTTP["url"] =^ "/webapi/" { cgi.assign = ("" => "") }
auth.backend = "plain"
auth.backend.plain.userfile = "/tmp/www/users"
auth.require = ("/" => ("method" => "basic", "realm" => "Vexa", "require" => "valid-user"))
CONF

"$build/sim/boardsim" run "$board" --bind "$top" --bind "$build" -- lighttpd -D -f /tmp/www/lighttpd.conf &
server=$!
trap 'kill $server 2>/dev/null; rm -f "$www/http.sock"' EXIT INT TERM
while [ ! -S "$www/http.sock" ]; do
    kill -0 $server 2>/dev/null || { cat "$www/error.log" >&2; exit 1; }
    sleep 0.1
done
echo "settings page of $board: http://127.0.0.1:$port/ (user admin, password $password); Ctrl-C stops"
socat TCP-LISTEN:"$port",bind=127.0.0.1,reuseaddr,fork UNIX-CONNECT:"$www/http.sock"
