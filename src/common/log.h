#pragma once
// The application log ("logs/app.log" in the data folder, rotated to "app.log.1" past 1 MiB)
// and the data folder that the log, the settings file and the database live in.
//
// Every function here may be called from any thread at any time, also before the data folder
// has been published. None of them throws or reports a failure: a line that cannot be written
// is dropped.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace vorn {

// Size past which "app.log" is moved aside before the next line (a file of exactly this size
// stays).
inline constexpr std::uintmax_t kLogRotateBytes = 1048576;

// Appends "<local %Y-%m-%d %H:%M:%S> [<level>] <message>\n" to "logs/app.log" under the data
// folder, rotating first. Never creates the "logs" folder; the message is written unchanged.
void write_log_line(std::string_view level, std::string_view message);

// A copy of the data folder published at set-up, or "." while none has been published.
std::filesystem::path data_dir();

// Publishes the data folder, once: the first call wins and gives true, later calls change
// nothing and give false. The caller (set-up) creates the folder and its "logs" folder.
bool publish_data_dir(std::filesystem::path dir);

// The process-wide start instant of the timing lines, taken at its first use. Start-up calls
// it as its very first step so that timing lines count from the start of the process.
std::chrono::steady_clock::time_point start_instant();

// Whole milliseconds elapsed since `start_instant()`.
std::int64_t elapsed_since_start_ms();

// Writes "[+<ms>ms] <text>" at level "DO"; the milliseconds are read before the log lock is
// taken.
void log_timing(std::string_view text);

// Folder of the log files: data_dir() / "logs".
std::filesystem::path log_dir();

namespace testing {
// Tests only: replaces the published data folder (an empty path goes back to "none").
void override_data_dir(std::filesystem::path dir);
}  // namespace testing

}  // namespace vorn
