# Web file server: the example web root of packaging/kavond.conf over HTTP/1.0.
# Sourced by scripts/demo.sh (BIN, WORK, PORT, req).
echo
echo "=== Web file server: GET / with curl --http1.0 (status line, then the page)"
if command -v curl >/dev/null; then
  curl -s --http1.0 -i "http://127.0.0.1:$PORT/"
  echo "--- the page's image, fetched the same way:"
  curl -s --http1.0 -o "$WORK/kavon.gif" -w "HTTP %{http_code}, %{size_download} bytes\n" \
    "http://127.0.0.1:$PORT/kavon.gif"
  head -c 6 "$WORK/kavon.gif"
  echo
else
  echo "(curl not installed: the raw exchange instead)"
  req "GET / HTTP/1.0"
fi
echo "--- a file that does not exist, and a path that leaves the web root:"
req "GET /missing.html HTTP/1.0"
req "GET /../kavond.conf HTTP/1.0"
req "STATS GET "
