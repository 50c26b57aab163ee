#!/usr/bin/env bash
# Installs what is missing, builds the release deliverables, installs the two VST3 plug-ins into
# ~/.vst3 (where Linux VST3 hosts look for them) and starts the standalone program.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset release
cmake --build --preset release --target Calvor_Standalone Calvor_VST3 CalvorMultibus_VST3
mkdir -p "$HOME/.vst3"
for bundle in build/release/Calvor_artefacts/Release/VST3/Calvor.vst3 \
    build/release/CalvorMultibus_artefacts/Release/VST3/Calvor-multibus.vst3; do
    target="$HOME/.vst3/$(basename "$bundle")"
    rm -rf "$target.new"
    cp -R "$bundle" "$target.new"
    rm -rf "$target"
    mv "$target.new" "$target"
done
exec build/release/Calvor_artefacts/Release/Standalone/Calvor "$@"
