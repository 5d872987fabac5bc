# cmake -DDIR=<folder> -DNAMES=<a,b,...> -DOUT=<file.cc> -P EmbedTexts.cmake
# Writes OUT: a C++ source holding DIR/<name>.js for each name, in the order given, as the
# entries of hx::fw::interface_scripts().
string(REPLACE "," ";" names "${NAMES}")
set(texts "")
set(entries "")
set(i 0)
foreach(name IN LISTS names)
  file(READ "${DIR}/${name}.js" hex HEX)
  string(REGEX REPLACE "(..)" "0x\\1," bytes "${hex}")
  string(APPEND texts "constexpr char kText${i}[] = {${bytes}0};\n")
  string(APPEND entries "    InterfaceScript{\"${name}\", {kText${i}, sizeof kText${i} - 1}},\n")
  math(EXPR i "${i} + 1")
endforeach()
set(source "// Generated at build time from the interface script files; do not edit.
#include \"framework/interface_scripts.h\"

#include <array>

namespace hx::fw {
namespace {

${texts}
constexpr std::array kScripts{
${entries}};

}  // namespace

std::span<const InterfaceScript> interface_scripts() { return kScripts; }

}  // namespace hx::fw
")
# Unchanged output keeps its time stamp, so nothing that includes it is rebuilt.
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
endif()
if(NOT old STREQUAL source)
  file(WRITE "${OUT}" "${source}")
endif()
