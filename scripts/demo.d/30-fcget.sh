# FCGET and FCSET answered through ifcsim. Sourced by scripts/demo.sh (BIN, WORK, PORT, req).
echo
echo "=== object requests: the FCP objects of a local node and a LUN, the event log objects"
FC=.1.3.6.1.4.1.32473.3.
NODE=${NODE:-100000E08B012345}
REMOTE=${REMOTE:-200000203711A001}
if [[ -S $IFC_DEVICE ]]; then
  echo "--- FCP view of the local node $NODE (node name, status, class preferences, counters):"
  for obj in 1 2 3 6 7 8 9 10; do req "FCGET ${FC}4.4.1.$obj.$NODE"; done
  echo "--- a remote node and its LUN 0 (service class, LUN count, SCSI type, description, octets):"
  req "FCGET ${FC}4.9.1.1.$NODE.$REMOTE"
  req "FCGET ${FC}4.9.1.4.$NODE.$REMOTE"
  req "FCGET ${FC}4.9.1.6.$NODE.$REMOTE"
  req "FCGET ${FC}4.13.1.5.$NODE.$REMOTE.0"
  req "FCGET ${FC}4.13.1.10.$NODE.$REMOTE.0"
  echo "--- a set echoes its index and value, and a later get sees it:"
  req "FCSET ${FC}4.4.1.3.$NODE 2"
  req "FCGET ${FC}4.4.1.3.$NODE"
  echo "--- the driver's error status for an unknown node, and a driver event:"
  req "FCGET ${FC}4.4.1.1.0000000000000001"
  if [[ $DRIVER = sysfs ]]; then
    # The kernel takes the link down and up again; kavfcd posts both as driver events.
    echo Linkdown >"$WORK/sys/class/fc_host/host0/port_state"
    sleep 1.2
    echo Online >"$WORK/sys/class/fc_host/host0/port_state"
    sleep 1.2
  else
    "$BIN/ifcsim" ctl "$IFC_DEVICE" event 611 link reset on port 0 >/dev/null
  fi
fi
echo "--- errors: no such member, wrong number of index components, deprecated group:"
req "FCGET ${FC}4.4"
req "FCGET ${FC}4.4.1.1"
req "FCGET .1.3.6.1.4.1.32473.2.1.0"
req "FCGET .1.3.6.1.4.1.32473.1.2.0"
echo "--- the event log: a station entry, the log's size and its first lines:"
req "FCSET ${FC}5.3.0 3 8 Link+up+on+port#1 -1"
req "FCGET ${FC}5.1.0"
req "FCGET ${FC}5.2.1.3.0.400"
