#!/usr/bin/env bash
# Installs what Fernol needs, builds it and starts the client window.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh build
# Registered, the server is started on demand for local calculators and localhost.
build/server/FernolServ -RegServer
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "FernolClt needs a display; none is set (DISPLAY, WAYLAND_DISPLAY). Run it under Xvfb: xvfb-run -a bash scripts/run-client.sh" >&2
  exit 1
fi
exec build/client/FernolClt "$@"
