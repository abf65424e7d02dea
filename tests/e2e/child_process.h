// A program started by a test: its own environment additions, its output
// in a file, killed and reaped when the object goes.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace orvane::test {

// The port number that follows the first `prefix` in `text` and ends before
// the text does (a line still being written has no number yet); nothing when
// there is none.
std::optional<std::uint16_t> port_after(const std::string& text, const std::string& prefix);

class ChildProcess {
public:
    ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
                 const std::map<std::string, std::string>& env, const std::filesystem::path& output_file);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Waits up to `seconds` for `text` to appear in the output file.
    bool wait_for_output(const std::string& text, double seconds) const;
    // Waits up to `seconds` for `prefix` and a whole port number after it
    // (a "listening on port N" line); the number. Throws
    // std::runtime_error, with the output, when none comes in time.
    std::uint16_t wait_for_port(const std::string& prefix, double seconds) const;
    std::string output() const;
    void kill();  // SIGKILL and reap
    // The exit code once the program has ended by itself (-1 for a
    // signal), or nullopt when it still runs after `seconds`.
    std::optional<int> wait_exit(double seconds);
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    std::filesystem::path output_file_;
};

}  // namespace orvane::test
