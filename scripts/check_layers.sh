#!/usr/bin/env bash
# Fails when a folder of src/ includes a header of a folder that is not below
# it. The layers are listed bottom to top, one a line; folders on the same
# line are side by side and use neither of each other, but for the uses
# between subsystems listed below. A new folder under src/ must be given its
# place here.
set -euo pipefail
cd "$(dirname "$0")/.."

layers=(
  "core"      # errors, contexts, JSON, text, paths, the table of outside hosts
  "platform"  # every OS fact
  "files"     # the file routines and formats the subsystems share
  "downloads" # download sources and the transfer engine
  "gamedata"  # settings, version documents, instances
  "java install loaders content accounts skins media worlds servers launch"
  "service window" # wired together by main alone
  "entry"
  "main" # src/main.cpp
)

# The subsystems that build on another one, "user>used".
uses=(
  "loaders>install"  # a loader's version is completed like the game's own
  "loaders>java"     # the Forge installer's processors run on a chosen Java
  "content>loaders"  # a modpack creates its instance with the pack's loader
  "skins>accounts"   # skins are an account's
  "launch>accounts"  # the command line signs the player in
  "launch>install"   # a launch completes the version's files first
  "launch>java"      # and picks the Java it runs on
  "launch>content"   # crash diagnosis reads the metadata of the mods present
)

declare -A level
for i in "${!layers[@]}"; do
  for folder in ${layers[$i]}; do level[$folder]=$i; done
done

status=0
# Every folder with a CMakeLists.txt is a library (see the top CMakeLists.txt).
for dir in src/*/; do
  [[ -f $dir/CMakeLists.txt ]] || continue
  folder=$(basename "$dir")
  if [[ -z ${level[$folder]+set} ]]; then
    echo "check_layers: src/$folder has no place in the layers of scripts/check_layers.sh" >&2
    status=1
  fi
done

# "<file>:<included folder>" for every include of another folder's header.
while IFS=: read -r file target; do
  folder=${file#src/}
  folder=${folder%%/*}
  [[ $folder == main.cpp ]] && folder=main
  [[ $folder == "$target" || -z ${level[$folder]+set} ]] && continue
  [[ " ${uses[*]} " == *" $folder>$target "* ]] && continue
  if [[ -z ${level[$target]+set} ]] || ((level[$target] >= level[$folder])); then
    echo "check_layers: $file includes from $target/, which is not below $folder" >&2
    status=1
  fi
done < <(grep -rE --include='*.cpp' --include='*.hpp' --include='*.h' \
  '^[[:space:]]*#[[:space:]]*include[[:space:]]+"[a-z_]+/' src |
  sed -E 's/^([^:]+):[[:space:]]*#[[:space:]]*include[[:space:]]+"([a-z_]+)\/.*/\1:\2/' | sort -u)
exit "$status"
