#pragma once
// The framework's plug-ins, added by start-up in this order: log, shell, opener, fs, os,
// process, notification, deep-link, updater, dialog. Each is a name only: the framework answers
// a module's commands with its handler in framework/modules, and the access table of the
// generated configuration decides what a page may call. Start-up takes the updater from the
// update flow (shell/plugin_commands), whose plug-in carries its own commands.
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
