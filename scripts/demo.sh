#!/usr/bin/env bash
# The main job: builds the driver, then scans three phantom plates on the emulated scanner with
# the example configuration, and leaves the images, their info files and PNG previews in one
# folder (default out/demo/images; an argument names another demo folder).
#   --network  the same scan through the network box: lumora-boxd runs the emulated scanner
#              on a free loopback port, the lumora command scans through it, the box stops.
#   --pacs     the clinic's way: Orthanc as the PACS and DCMTK's wlmscpfs as the worklist
#              server on free loopback ports; echo, the worklist, a scan for one of its
#              entries stored on the PACS as the images arrive, and what the PACS holds.
#   --console  the acquisition console on the emulated scanner: prints the address to open in
#              a browser (port LUMORA_CONSOLE_PORT, default 8470), serves until Ctrl-C.
# Installs the build tools and libraries first when they are missing.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
network=0
if [[ ${1:-} == --network ]]; then
  network=1
  shift
fi
pacs=0
if [[ ${1:-} == --pacs ]]; then
  pacs=1
  shift
fi
console=0
if [[ ${1:-} == --console ]]; then
  console=1
  shift
fi
demo=${1:-out/demo}
[[ $demo = /* ]] || demo="$root/$demo"

./scripts/deps.sh cmake ninja-build g++ libpng-dev pkg-config libflxmlrpc-dev libdcmtk-dev libtiff-dev libsane-dev \
  libcpp-httplib-dev nlohmann-json3-dev

echo "== building"
cmake -S . -B build-demo -G Ninja -DCMAKE_BUILD_TYPE=Release -DLUMORA_TESTS=OFF \
  -DLUMORA_BENCH=OFF >/dev/null
ninja -C build-demo -j "$(nproc 2>/dev/null || echo 2)" >/dev/null

# A fresh demo folder with the example configuration. The configuration service's settings
# name their folders relative to their own file: the images land in $demo/images.
rm -rf "$demo"
mkdir -p "$demo/devices"
cp examples/zrconfig.ini examples/lumora.ini "$demo/"
# The emulated scanner accepts any firmware image; these name the files the configuration uses.
for fw in Lumora.mcs LumoraUSB.mcs Calyxa.mcs; do
  printf ':0400000001020304F2\n:00000001FF\n' > "$demo/devices/$fw"
done

# Waits until a server started in the background prints its "listening on" line, then
# prints the address from it. Ends the demo with the server's log when it stops first.
listening_address() {  # output file, pid, log shown on failure, program name
  for _ in $(seq 300); do
    grep -q "listening on" "$1" 2>/dev/null && break
    kill -0 "$2" 2>/dev/null || { cat "$3" >&2; exit 1; }
    sleep 0.1
  done
  local address
  address=$(sed -n "s/^$4 listening on //p" "$1")
  [[ -n $address ]] || { echo "$4 did not start" >&2; cat "$3" >&2; exit 1; }
  echo "$address"
}

export LUMORA_ZRCONFIG="$demo/zrconfig.ini"
export LUMORA_EPP_DEVICE=emulator
export LUMORA_EMULATOR="$root/examples/emulator.ini"
export LUMORA_LIBDIR="$root/build-demo/lib"

if ((pacs)); then
  ./scripts/deps.sh dcmtk orthanc python3
  free_port() {
    python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
  }
  wait_port() {  # port pid log
    for _ in $(seq 200); do
      (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
      kill -0 "$2" 2>/dev/null || { cat "$3"; exit 1; }
      sleep 0.05
    done
    echo "nothing listens on port $1"; cat "$3"; exit 1
  }
  dicom_port=$(free_port) http_port=$(free_port) wl_port=$(free_port)
  echo "== starting Orthanc (PACS) on DICOM port $dicom_port, HTTP port $http_port"
  mkdir -p "$demo/orthanc"
  cat > "$demo/orthanc/orthanc.json" <<JSON
{ "Name": "lumora-demo", "StorageDirectory": "$demo/orthanc/storage",
  "IndexDirectory": "$demo/orthanc/index", "Plugins": [], "LuaScripts": [],
  "DicomAet": "ORTHANC", "DicomPort": $dicom_port, "HttpPort": $http_port,
  "RemoteAccessAllowed": false, "AuthenticationEnabled": false }
JSON
  /usr/sbin/Orthanc "$demo/orthanc/orthanc.json" > "$demo/orthanc.log" 2>&1 &
  orthanc=$!
  echo "== starting the worklist server wlmscpfs on port $wl_port"
  mkdir -p "$demo/worklist/WLSERVER"
  touch "$demo/worklist/WLSERVER/lockfile"
  for dump in tests/dicomnet/data/*.dump; do
    dump2dcm -q "$dump" "$demo/worklist/WLSERVER/$(basename "$dump" .dump).wl"
  done
  wlmscpfs -dfp "$demo/worklist" -dfr -csk --single-process "$wl_port" > "$demo/wlmscpfs.log" 2>&1 &
  worklist=$!
  trap 'kill -TERM $orthanc $worklist 2>/dev/null || true; wait $orthanc $worklist 2>/dev/null || true' EXIT
  wait_port "$http_port" $orthanc "$demo/orthanc.log"
  wait_port "$dicom_port" $orthanc "$demo/orthanc.log"
  wait_port "$wl_port" $worklist "$demo/wlmscpfs.log"
  sed -i -e "s|^;PACS=.*|PACS=ORTHANC@127.0.0.1:$dicom_port|" \
         -e "s|^;Worklist=.*|Worklist=WLSERVER@127.0.0.1:$wl_port|" "$demo/lumora.ini"
  echo "== lumora echo ORTHANC@127.0.0.1:$dicom_port"
  build-demo/bin/lumora echo "ORTHANC@127.0.0.1:$dicom_port"
  echo "== lumora worklist --date all (the configured worklist server)"
  build-demo/bin/lumora worklist --date all
  echo "== scanning three plates for accession ACC1001, each image stored on the PACS"
  build-demo/bin/lumora scan --set 1 --plates 3 --seconds 120 --interval 10 \
    --worklist --accession ACC1001 --send
  echo "== lumora where (the outbox line)"
  build-demo/bin/lumora where | grep -A1 "DICOM outbox"
  echo "== what the PACS holds (Orthanc REST API, /patients?expand)"
  exec 3<>"/dev/tcp/127.0.0.1/$http_port"
  printf 'GET /patients?expand HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n' >&3
  sed -n '/^\r\{0,1\}$/,$p' <&3 | grep -E '"(PatientName|PatientID)"' || true
  exec 3<&-
  images="$demo/images"
  echo
  echo "== the images, their DICOM files and the outbox folder are beside each other in $demo"
  ls -l "$images"
  exit 0
fi

if ((console)); then
  # The console holds the scanner until Ctrl-C; the plates of the emulated scanner arrive
  # one after the other once the page's Scan button arms it.
  echo "== starting the acquisition console on the emulated scanner"
  build-demo/bin/lumora console --listen "127.0.0.1:${LUMORA_CONSOLE_PORT:-8470}" > "$demo/console.out" 2>&1 &
  pid=$!
  # A job in the background of a script ignores SIGINT: the console is ended with SIGTERM.
  trap 'kill -TERM $pid 2>/dev/null || true; wait $pid 2>/dev/null || true' EXIT INT TERM
  address=$(listening_address "$demo/console.out" $pid "$demo/console.out" "lumora console")
  echo
  echo "   open $address in a browser, press Scan; Ctrl-C here ends the console"
  echo "   (images in $demo/images, the console's output in $demo/console.out)"
  wait $pid || true
  exit 0
fi

if ((network)); then
  # The box: its own folder, the emulated scanner, a free port read from its first line.
  echo "== starting the network box lumora-boxd over the emulated scanner"
  build-demo/bin/lumora-boxd --dir "$demo/box" --listen 127.0.0.1:0 --log "$demo/box.log" \
    > "$demo/box.out" &
  box=$!
  trap 'kill -TERM $box 2>/dev/null || true; wait $box 2>/dev/null || true' EXIT
  address=$(listening_address "$demo/box.out" $box "$demo/box.log" lumora-boxd)
  echo "   listening on $address (log: $demo/box.log)"
  # The workstation's configuration names the box.
  sed -i -e 's/^Network=.*/Network=1/' -e "s/^Server=.*/Server=$address/" "$demo/lumora.ini"
  echo "== scanning three plates through the box"
else
  echo "== scanning three plates on the emulated scanner"
fi
build-demo/bin/lumora scan --set 1 --plates 3 --seconds 120 --png8 --interval 10

if ((network)); then
  kill -TERM $box
  wait $box || true
  trap - EXIT
  echo "== the box stopped; its log:"
  cat "$demo/box.log"
fi

images="$demo/images"
echo
echo "== the images, their info files and previews are in $images"
ls -l "$images"
