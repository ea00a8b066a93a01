# Sourced by fuzz.sh and fuzz_campaign.sh (from the repository root): the fuzz
# targets, the seeds each starts from and the flags each runs with.
# shellcheck shell=bash

# Stacks in reports name functions and lines (llvm-19, from setup.sh).
if [[ -x /usr/lib/llvm-19/bin/llvm-symbolizer ]]; then
  export ASAN_SYMBOLIZER_PATH=/usr/lib/llvm-19/bin/llvm-symbolizer
  export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
fi

fixtures=${QV_FIXTURES_DIR:-$(cd .. && pwd)/shared/fixtures}

targets=(within params param_record config version resolve manifest maven asset_index
         runtime_manifest diagnose accounts image_type forge_profile maven_metadata
         loader_list natives catalogue modpack mod_cache mod_json mods_toml mcmod_info mod_jar
         set_config nbt region chunk servers_dat level_dat ping skin skin_profile command_line
         desktop_entry pack_export)

# Folders of the shared samples each target starts from.
declare -A samples=(
  [version]="versions loaders/fabric loaders/forge"
  [resolve]="versions loaders/fabric loaders/forge"
  [manifest]="versions"
  [asset_index]="versions"
  [runtime_manifest]="runtime"
  [diagnose]="crashes"
  [forge_profile]="loaders/forge loaders/neoforge"
  [loader_list]="loaders/fabric"
  [modpack]="modrinth"
  [nbt]="worlds/nbt"
  [chunk]="worlds/nbt/chunks"
  [region]="worlds/region"
  [servers_dat]="worlds/nbt/servers"
  [level_dat]="worlds/nbt/level"
  [skin_profile]="auth"
  [mod_json]="mods"
  [mods_toml]="mods"
  [mcmod_info]="mods"
)
declare -A dicts=(
  [params]=json [param_record]=json [config]=json [accounts]=json [manifest]=version
  [version]=version [resolve]=version [asset_index]=version [runtime_manifest]=version
  [forge_profile]=version [loader_list]=version [maven_metadata]=xml
  [catalogue]=json [modpack]=json [mod_cache]=json [mod_json]=json [mcmod_info]=json [set_config]=json [skin_profile]=json
  [ping]=json [nbt]=nbt [chunk]=nbt [region]=nbt [servers_dat]=nbt [level_dat]=nbt
)

seed_dirs() {
  local t=$1 d
  for d in "fuzz/corpus/$t" "fuzz/reproducers/$t"; do
    [[ -d $d ]] && echo "$d"
  done
  if [[ -d $fixtures ]]; then
    for d in ${samples[$t]:-}; do
      [[ -d $fixtures/$d ]] && echo "$fixtures/$d"
    done
  fi
  # The page's own pictures are real PNG and JPEG files.
  [[ $t == image_type || $t == skin ]] && echo web
  return 0
}

flags() {
  local t=$1
  echo -rss_limit_mb=2048 -malloc_limit_mb=512
  [[ -n ${dicts[$t]:-} ]] && echo "-dict=fuzz/${dicts[$t]}.dict"
  return 0
}

configure_and_build() {
  # Warnings are errors for the product's compiler (GCC); clang's own set of
  # warnings must not stop the fuzz build.
  cmake -S . -B build-fuzz -G Ninja -DQV_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++-19 \
    -DCMAKE_BUILD_TYPE=Release -DQV_BUILD_TESTS=OFF -DQV_BUILD_BENCH=OFF -DQV_WERROR=OFF >/dev/null
  cmake --build build-fuzz --target "$@"
}
