#pragma once
// The framework's plug-ins, added by start-up in this order: log, shell, opener, fs, os,
// process, notification, deep-link, updater, dialog. Each is a name only: the framework answers
// a module's commands from its table in framework/modules, the global interface scripts
// (interface_scripts.h) give pages their namespaces, and the access table of the generated
// configuration decides what a page may call. The updater's commands are the application's:
// start-up adds this plug-in with the update flow's command table.
#include "framework/app.h"

namespace hx::fw::plugins {

Plugin log();
Plugin shell();
Plugin opener();
Plugin fs();
Plugin os();
Plugin process();
Plugin notification();
Plugin deep_link();
Plugin updater();
Plugin dialog();

}  // namespace hx::fw::plugins
