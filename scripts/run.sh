#!/usr/bin/env bash
# Installs what is missing, builds the release deliverables and starts the standalone program.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset release
cmake --build --preset release --target Calvor_Standalone Calvor_VST3 CalvorMultibus_VST3
exec build/release/Calvor_artefacts/Release/Standalone/Calvor "$@"
