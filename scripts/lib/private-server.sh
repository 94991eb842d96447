# What the scripts of the private sound servers share (pulse-server, pipewire-server):
# recording the processes they start, ending them, and stopping everything when the
# owner of a server ends. Source it; each script defines cmd_stop DIR.

# Process start time in clock ticks (field 22 of /proc/PID/stat), empty when gone.
start_time() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 0
  # The command name (field 2) may hold spaces: count fields after its closing paren.
  stat=${stat##*) }
  set -- $stat
  echo "${20}"
}

# True while the process runs (a zombie counts as gone).
running() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  stat=${stat##*) }
  [ "${stat%% *}" != Z ]
}

# Records a PID with its start time, so that a recycled PID is never taken for it.
record() { echo "$2 $(start_time "$2")" >"$1"; }

# True when the process recorded in FILE still runs.
recorded_running() {
  local pid started
  [ -f "$1" ] || return 1
  read -r pid started <"$1" || return 1
  [ -n "$pid" ] && running "$pid" && [ "$(start_time "$pid")" = "$started" ]
}

# Ends the process recorded in FILE (TERM, then KILL after 2 s) and removes FILE.
end_recorded() {
  local file=$1 pid started i
  if recorded_running "$file"; then
    read -r pid started <"$file"
    kill "$pid" 2>/dev/null || true
    for ((i = 0; i < 200; i++)); do
      running "$pid" || break
      sleep 0.01
    done
    if running "$pid"; then
      kill -KILL "$pid" 2>/dev/null || true
      for ((i = 0; i < 100; i++)); do
        running "$pid" || break
        sleep 0.01
      done
    fi
    # Our own child: reap it now rather than leave a zombie.
    wait "$pid" 2>/dev/null || true
  fi
  rm -f "$file"
}

absolute_dir() {
  mkdir -p "$1"
  (cd "$1" && pwd)
}

# Runs in the background: waits for OWNER to end, then stops everything in DIR.
watch_owner() {
  local dir=$1 owner=$2
  tail --pid="$owner" -f /dev/null </dev/null >/dev/null 2>&1 &
  record "$dir/watch.pid.new" $!
  mv "$dir/watch.pid.new" "$dir/watch.pid"
  wait $! 2>/dev/null || true
  # A normal stop ends the tail while the owner still runs; then there is nothing to do.
  kill -0 "$owner" 2>/dev/null || cmd_stop "$dir"
}

