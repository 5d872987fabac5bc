// Stands for a released build in the update tests: a real program of this machine that answers
// "--version" with the text a test writes into its slot (after the marker, up to the first NUL).
// An empty slot makes it fail with status 3 and print nothing.
#include <cstddef>
#include <cstdio>
#include <cstring>

volatile char g_release_version[64] = "HX_RELEASE_PROGRAM_VERSION:";
constexpr std::size_t kMarker = sizeof("HX_RELEASE_PROGRAM_VERSION:") - 1;

int main(int argc, char** argv) {
  if (argc != 2 || std::strcmp(argv[1], "--version") != 0) return 2;
  if (g_release_version[kMarker] == '\0') return 3;
  for (std::size_t i = kMarker; i < sizeof g_release_version && g_release_version[i] != '\0'; ++i) {
    std::putchar(g_release_version[i]);
  }
  std::putchar('\n');
  return 0;
}
