// The remote file browser: one small window per session that lists the
// agent's folders and asks for files. It holds no connection: requests go
// through the session's queue, listings are handed to it as they arrive.
#pragma once

#include <QWidget>
#include <filesystem>
#include <functional>
#include <string>

#include "orvane/json_text.h"

class QLabel;
class QListWidget;

namespace orvane::viewer {

// What the browser asks of its session.
struct BrowserHooks {
    std::function<void(const json& event)> send;              // a request to the agent
    std::function<void(const std::string& text)> show_notice;  // in the session's status line
    std::function<std::filesystem::path()> download_dir;       // where downloads go
};

class RemoteBrowser : public QWidget {
    Q_OBJECT
public:
    // A window of its own, owned by `parent` (the session window).
    RemoteBrowser(QWidget* parent, BrowserHooks hooks);

    void go(const std::string& path);
    void show_listing(const json& listing);
    void up();
    void open_sel();
    void download();
    void open_folder();

    const std::string& path() const { return path_; }
    QLabel* path_label() const { return lbl_; }
    QListWidget* list() const { return lb_; }

    // Shows the "Select one or more files" box; tests replace it.
    std::function<void(const QString&)> inform;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    BrowserHooks hooks_;
    std::string path_;
    json items_ = json::array();
    QLabel* lbl_ = nullptr;
    QListWidget* lb_ = nullptr;
};

}  // namespace orvane::viewer
