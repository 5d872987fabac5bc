#pragma once
// Numbers and texts of the runner's protocol, in one place.
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace hx::runner {

// Unacknowledged results kept for re-sending; the oldest is dropped beyond this.
inline constexpr std::size_t OUTBOX_LIMIT = 256;
// How long an approval request waits for the user's decision.
inline constexpr std::chrono::milliseconds APPROVAL_TIMEOUT{600'000};
// Interval of the "runner.progress" heartbeats of waiting and running tasks.
inline constexpr std::chrono::milliseconds HEARTBEAT_INTERVAL{5'000};
// Characters (code points, not bytes) of a file's content shown in an approval request.
inline constexpr std::size_t APPROVAL_PREVIEW_CHARS = 600;
// Largest file that "runner.fs.read_bytes" returns and "runner.fs.write_bytes" writes.
inline constexpr std::uint64_t FILE_TRANSFER_LIMIT = 20'971'520;
// Reconnection back-off of the service connection.
inline constexpr std::chrono::milliseconds RECONNECT_DELAY{2'000};
inline constexpr std::chrono::milliseconds RECONNECT_DELAY_MAX{30'000};
// Threads that carry blocking file and directory work off the connection's reader.
inline constexpr std::size_t BLOCKING_THREADS = 8;

inline constexpr const char* DEFAULT_RUNNER_NAME = "My machine";
inline constexpr const char* RUNNER_PLATFORM = "linux";
inline constexpr const char* NO_PROJECT_FOLDER =
    "No project folder is selected \xE2\x80\x94 ask the user to choose a folder in the Halvanth app.";

}  // namespace hx::runner
