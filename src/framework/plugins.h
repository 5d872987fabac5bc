#pragma once
// The framework's plug-ins, added by start-up in this order: log, shell, opener, fs, os,
// process, notification, deep-link, updater, dialog. Each is a named module for now; their
// commands and permission tables come with later work.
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
