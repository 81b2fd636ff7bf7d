#!/usr/bin/env bash
# Installs what Fernol needs, builds the two programs and starts the client window.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "FernolClt needs a display; none is set (DISPLAY, WAYLAND_DISPLAY). Run it under Xvfb: bash scripts/setup.sh && xvfb-run -a bash scripts/run-client.sh" >&2
  exit 1
fi
bash scripts/setup.sh
FERNOL_TARGETS="FernolClt FernolServ" bash scripts/build.sh build
# Registered, the server is started on demand for local calculators and localhost.
build/server/FernolServ -RegServer
exec build/client/FernolClt "$@"
