/*
 * Each factory returns a Plugin holding only its name, with its other two fields empty; the names
 * are the ones pages use, such as "deep-link" with a hyphen.
 */
#include "framework/plugins.h"

namespace hx::fw::plugins {

namespace {
Plugin named(const char* name) { return Plugin{name, {}, nullptr}; }
}  // namespace

Plugin log() { return named("log"); }
Plugin shell() { return named("shell"); }
Plugin opener() { return named("opener"); }
Plugin fs() { return named("fs"); }
Plugin os() { return named("os"); }
Plugin process() { return named("process"); }
Plugin notification() { return named("notification"); }
Plugin deep_link() { return named("deep-link"); }
Plugin updater() { return named("updater"); }
Plugin dialog() { return named("dialog"); }

}  // namespace hx::fw::plugins
