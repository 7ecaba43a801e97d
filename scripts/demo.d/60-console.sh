# Sourced by scripts/demo.sh (BIN, WORK, PORT, IFC_DEVICE set): the console's
# tour of the simulated system, then the probe.
echo
echo "== hmkcon: host, adapters, adapter 0 with its port, connector, node, SCSI and remote nodes"
echo "\$ hmkcon localhost:$PORT -e host adaps adap 0 port 0 conn 0 node 0 scsi 0 remotes 0"
"$BIN/hmkcon" "localhost:$PORT" -e host adaps adap 0 port 0 conn 0 node 0 scsi 0 remotes 0
echo
echo "== zulprobe: three timed echo requests and the agent's revision"
echo "\$ zulprobe -p $PORT localhost"
"$BIN/zulprobe" -p "$PORT" localhost
