// The Connect action's attempt: the network work runs on a worker thread
// while the GUI thread keeps painting (user input is held back until the
// attempt ends); the first-use question and the failure boxes appear on the
// GUI thread; a session window opens only after the attempt succeeded.
#pragma once

#include <QString>
#include <functional>
#include <string>

#include "orvane/client.h"
#include "orvane/viewer/session_core.h"
#include "orvane/viewer/stores.h"

class QWidget;

namespace orvane::viewer {

class SessionWindow;

class ConnectFlow {
public:
    ConnectFlow(QWidget* root, Stores stores);

    // Opens a session window and returns true, or shows why not and
    // returns false. GUI thread.
    bool start_connect(const std::string& target, const std::string& password, const std::string& relay,
                       const std::string& relay_key);

    // "Verify device identity": yes trusts the agent. Replaceable by tests.
    std::function<bool(const std::string& label, const std::string& fingerprint)> confirm_fp;
    // A failure box (title, text). Replaceable by tests.
    std::function<void(const QString& title, const QString& text)> show_error;

    void set_root(QWidget* root) { root_ = root; }
    SessionTiming timing;                  // reconnect timing of new sessions
    bool view_only = false;                // new sessions start view-only
    SessionWindow* last_window() const { return last_window_; }

private:
    QWidget* root_;
    Stores stores_;
    SessionWindow* last_window_ = nullptr;
};

// The first-use question box over `parent`.
bool confirm_fingerprint_dialog(QWidget* parent, const std::string& label, const std::string& fingerprint);

}  // namespace orvane::viewer
