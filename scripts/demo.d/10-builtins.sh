# The agent's own requests. Sourced by scripts/demo.sh (BIN, WORK, PORT, req).
echo
echo "=== built-in requests: revision, echo, statistics, configuration, activity log"
req "REV"
req "ECHO hello, kavond"
req "STATS"
req "STATS REV"
req "CONFIG"
req "LOGSIZE"
req "LOGREAD 0 120"
echo "--- an unknown verb gets no reply, and is counted:"
req "HELLO"
req "STATS"
