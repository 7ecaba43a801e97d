# The driver simulator behind the agent. Sourced by scripts/demo.sh (BIN, WORK, IFC_DEVICE).
echo
echo "=== driver: ${DRIVER:-ifcsim} on $IFC_DEVICE"
if [[ -S $IFC_DEVICE.ctl ]]; then
  for cmd in summary owners stats "count FCPH_GET_PORT_SPEED_REQ"; do
    echo "\$ ifcsim ctl \$IFC_DEVICE $cmd"
    "$BIN/ifcsim" ctl "$IFC_DEVICE" $cmd
  done
elif [[ ${DRIVER:-ifcsim} = sysfs ]]; then
  echo "(kavfcd serves the driver side from $WORK/sys; it has no control socket)"
  cat "$WORK/kavfcd.out"
else
  echo "(ifcsim is not running)"
fi
