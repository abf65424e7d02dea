// Starting programs in another session (launch_in_session, declared in
// orvane/platform/processes.h) and the pieces of it that other Windows code
// shares. Safe on any thread.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "orvane/platform/processes.h"
#include "win32_handles.h"

namespace orvane::platform::win32 {

// A started program, owning its process handle.
class Win32Process : public Process {
public:
    explicit Win32Process(KernelHandle process) : process_(std::move(process)) {}
    long pid() const override;
    bool alive() override;
    void end() override;

private:
    KernelHandle process_;
};

// The full path of this program's executable.
std::filesystem::path own_executable();

// A command line: the program in double quotes, then each argument after a
// blank, itself quoted when it contains a blank.
std::wstring command_line(const std::filesystem::path& program, const std::vector<std::string>& args);

}  // namespace orvane::platform::win32
