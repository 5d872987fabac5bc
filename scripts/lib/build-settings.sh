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
# Both builds treat a warning in our own code as an error (HALVANTH_WERROR), so "the build
# prints no warning" holds for either compiler; the scripts that share a build's settings share
# its compiler cache too.
clang_sanitizer_settings=(-DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1"
  -DCMAKE_C_FLAGS_DEBUG="-O1 -g1" -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16
  -DHALVANTH_SANITIZE=ON -DHALVANTH_FUZZ=ON -DHALVANTH_WERROR=ON)

# The release build, the same for scripts/test's first half, scripts/package and scripts/run, so
# the tests run what ships and the three share the compiler cache. Its hardening is Debian's, as
# dpkg-buildflags gives it with every feature on (stack protector, _FORTIFY_SOURCE, format
# checks, read-only relocations with immediate binding; g++ makes position-independent
# executables by default). The optimisation level is the build type's own; debug information
# (it doubles the compile time of the Asio/Beast units) and the mapping of this checkout's path
# are left out.
hardening_flags() {  # hardening_flags CFLAGS|CXXFLAGS|CPPFLAGS|LDFLAGS
  local flag kept=()
  command -v dpkg-buildflags >/dev/null || {
    echo "build-settings: dpkg-buildflags is missing (package dpkg-dev; run scripts/setup)" >&2
    return 1
  }
  for flag in $(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get "$1"); do
    case "$flag" in
      -g | -O? | -ffile-prefix-map=* | -fdebug-prefix-map=*) ;;
      *) kept+=("$flag") ;;
    esac
  done
  echo "${kept[*]}"
}
release_settings=(-DCMAKE_BUILD_TYPE=Release
  -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG"
  -DCMAKE_CXX_FLAGS="$(hardening_flags CPPFLAGS) $(hardening_flags CXXFLAGS)"
  -DCMAKE_C_FLAGS="$(hardening_flags CPPFLAGS) $(hardening_flags CFLAGS)"
  -DCMAKE_EXE_LINKER_FLAGS="$(hardening_flags LDFLAGS)"
  -DCMAKE_SHARED_LINKER_FLAGS="$(hardening_flags LDFLAGS)"
  -DHALVANTH_WERROR=ON "${cache_settings[@]}")
