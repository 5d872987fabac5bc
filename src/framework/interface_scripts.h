#pragma once
// The global interface scripts that every web view runs at document start, where the bridge
// runs (top-level documents of our origins), in this order: the core script, which is the
// bridge and creates window.__HX__, then one script per plug-in adding its namespace: deep
// link, dialog, file system, log, notification, opener, OS facts, process, shell and updater
// (which freezes the global object last). A plug-in script does nothing where the global
// object is absent. The texts are the files of src/framework/scripts, embedded at build time.
#include <span>
#include <string_view>

namespace hx::fw {

struct InterfaceScript {
  std::string_view name;  // the file's name without ".js"
  std::string_view text;
};

std::span<const InterfaceScript> interface_scripts();

}  // namespace hx::fw
