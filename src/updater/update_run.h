#pragma once
// One install run of the update window: check, download with throttled progress, verify and
// install, each step told to the window as an event. The window's command hands it a sink
// that sends to the window; nothing here knows of windows.
#include <functional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/result.h"
#include "updater/updater.h"

namespace hx::updater {

inline constexpr std::string_view kUpToDateEvent = "updater://uptodate";
inline constexpr std::string_view kProgressEvent = "updater://progress";
inline constexpr std::string_view kInstallingEvent = "updater://installing";
inline constexpr std::string_view kReadyEvent = "updater://ready";
inline constexpr std::string_view kErrorEvent = "updater://error";

using UpdateEventSink = std::function<void(std::string_view event, const nlohmann::json& payload)>;

// Blocking. Null when up to date or once installed. A busy engine or a failed check fails
// with no event; a failed download, verification or install is logged, sent as the error
// event and returned with the same text.
hx::Result<nlohmann::json> run_update(const Updater& updater, const UpdateEventSink& send);

}  // namespace hx::updater
