#pragma once
// Interactive terminals driven by the service: a shell on a pseudo-terminal per term_id, its
// output streamed as "runner.term.output" and kept (the newest part) for re-attaching views.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/pty.h"
#include "runner/state.h"

namespace hx::runner {

// Output bytes kept for "runner.term.attach".
inline constexpr std::size_t TERMINAL_REPLAY_BYTES = 262'144;
// One read of the terminal's output, and so the largest "runner.term.output" chunk.
inline constexpr std::size_t TERMINAL_READ_BYTES = 8192;
inline constexpr std::uint16_t TERMINAL_DEFAULT_COLS = 80;
inline constexpr std::uint16_t TERMINAL_DEFAULT_ROWS = 24;
inline constexpr const char* TERMINAL_TERM = "xterm-256color";

// The newest output of one terminal, shared by its session and its output pump.
struct ReplayBuffer {
  std::mutex mu;
  std::string bytes;
  // Appends and keeps only the newest `limit` bytes.
  void append(std::string_view chunk, std::size_t limit = TERMINAL_REPLAY_BYTES);
  std::string copy();
};

struct TerminalInput;
struct TerminalPump;

// One open terminal. Releasing it only releases; close_session ends the shell and the pump.
struct TerminalSession {
  std::shared_ptr<platform::Pty> pty;     // master side and the shell
  std::shared_ptr<TerminalInput> writer;  // the terminal's own input queue
  std::shared_ptr<TerminalPump> pump;
  std::shared_ptr<ReplayBuffer> replay;
};

// Kills the shell and stops its output pump (no "runner.term.exit" follows).
void close_session(TerminalSession& session);

// The shell of a new terminal: SHELL when set (not empty, valid UTF-8), else /bin/zsh if it
// exists, else /bin/bash if it exists, else /bin/sh.
std::filesystem::path terminal_shell();

// `cols` / `rows`: a non-negative JSON integer (0 taken as 1, low 16 bits kept), else `fallback`.
std::uint16_t terminal_dimension(const nlohmann::json& request, const char* key, std::uint16_t fallback);

}  // namespace hx::runner
