// Checks of a running agent that hold for the Linux program and for the
// Windows one under Wine alike, made through a logged-in viewer with the X
// server as the truth. They report through gtest's EXPECT/ASSERT.
#pragma once

#include <filesystem>
#include <string>

#include "orvane/protocol.h"
#include "test_viewer.h"

namespace orvane::test {

// True for the agent's file notice `text` ("Saved on remote desktop: ...").
bool is_notice(const Message& m, const std::string& text);

// At quality 90 with 4:4:4 sampling the whole picture matches the display's
// pixels (PSNR >= 35 dB); a window mapped afterwards arrives as a changed
// rectangle showing it in place.
void check_picture_and_new_window(Viewer& v, const std::string& display);

// Text copied on the display reaches the viewer; text from the viewer
// (`sizes`: plain UTF-8, then `big_text_bytes` of it when non-zero) is
// pasted on the display and not echoed back.
void check_clipboard_both_ways(Viewer& v, const std::string& display, std::size_t big_text_bytes);

// A file from the viewer lands in `inbox`; `served` (a path as the agent
// names it, holding `served_content`) comes back whole to `downloads`.
void check_files_each_way(Viewer& v, const std::filesystem::path& inbox, const std::string& served,
                          const std::string& served_content, const std::filesystem::path& downloads);

// The agent is killed and started again in its folder: the viewer's
// ticket admits once more and is replaced by a new one.
void check_ticket_after_restart(AgentProcess& agent, Viewer& v);

// The agent gets `signal_number` while `v` is logged in: the viewer's
// session ends, the agent exits with status 0 (the five seconds bound the
// wait) and its log's last line is "agent stopped".
void check_stops_on_signal(AgentProcess& agent, Viewer& v, int signal_number);

}  // namespace orvane::test
