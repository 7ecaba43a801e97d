# The driver simulator behind the agent. Sourced by scripts/demo.sh (BIN, WORK, IFC_DEVICE).
echo
echo "=== driver: ifcsim on $IFC_DEVICE, asked over its control socket"
if [[ -S $IFC_DEVICE.ctl ]]; then
  for cmd in summary owners stats "count FCPH_GET_PORT_SPEED_REQ"; do
    echo "\$ ifcsim ctl \$IFC_DEVICE $cmd"
    "$BIN/ifcsim" ctl "$IFC_DEVICE" $cmd
  done
else
  echo "(ifcsim is not running)"
fi
