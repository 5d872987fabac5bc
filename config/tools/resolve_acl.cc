// Build-time generator of the resolved access table.
//
//   resolve_acl <out.cc> <manifests.json> <capabilities.json>
#include <fstream>
#include <iostream>

#include "config/tools/acl_resolver.h"

// Exit code 2 means wrong arguments, 1 means a failure to read, parse, resolve or write, and 0
// means success.
int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: resolve_acl <out.cc> <manifests.json> <capabilities.json>\n";
    return 2;
  }
  try {
    std::ifstream manifests(argv[2]);
    std::ifstream capabilities(argv[3]);
    // A parse error throws from nlohmann and lands in the catch below.
    if (!manifests || !capabilities) throw std::runtime_error("cannot read the access data");
    const auto resolved =
        hx::acl::resolve(nlohmann::json::parse(manifests), nlohmann::json::parse(capabilities));
    if (!resolved) throw std::runtime_error(resolved.error());
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out << hx::acl::render(*resolved);
    // A failed open also leaves out in a failed state, so this one check covers both opening and
    // writing.
    if (!out) throw std::runtime_error(std::string("cannot write ") + argv[1]);
  } catch (const std::exception& error) {
    std::cerr << "resolve_acl: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
