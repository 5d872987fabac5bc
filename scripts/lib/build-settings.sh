# Sourced by the build scripts, with $root set: the cmake settings they share.

# A compiler cache makes the second and later builds on a machine, and the units that two
# builds share, cheap.
cache_settings=()
if command -v ccache >/dev/null; then
  export CCACHE_BASEDIR="$root"
  cache_settings=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

# The second compiler's build: clang 16 (same libstdc++) with AddressSanitizer,
# UndefinedBehaviorSanitizer and the libFuzzer targets; line tables kept for the reports.
clang_sanitizer_settings=(-DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1"
  -DCMAKE_C_FLAGS_DEBUG="-O1 -g1" -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16
  -DHALVANTH_SANITIZE=ON -DHALVANTH_FUZZ=ON)
