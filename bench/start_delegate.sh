# Sourced by the scripts of the delegate benchmarks: starts the kestrune-delegate at $program
# in a temporary directory on a free port, waits until it accepts connections, and leaves its
# port in $port and its process id in $delegate; it is stopped when the script exits.
dir=$(mktemp -d)
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
KESTRUNE_DATA_DIR_OVERRIDE="$dir" KESTRUNE_IPC_PORT="$port" "$program" </dev/null >/dev/null &
delegate=$!
trap 'kill $delegate 2>/dev/null; wait $delegate 2>/dev/null; rm -rf "$dir"' EXIT
for _ in $(seq 100); do
  (exec 3<>/dev/tcp/127.0.0.1/"$port") 2>/dev/null && break
  sleep 0.05
done
