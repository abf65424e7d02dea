// One remote-desktop window: toolbar, canvas, drawing and the status line,
// and the input handlers. Everything here runs on the GUI thread; the
// connection and its threads live in SessionCore, which tells the window of
// every change (posted to the GUI thread): a new picture is drawn at once.
// Timers only wake what time changes: the sharp redraw 0.3 s after the last
// change, the statistics once a second, the end of a notice, the scale
// check 30 ms after a resize, the local clipboard 100 ms after it changed.
#pragma once

#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "orvane/viewer/display.h"
#include "orvane/viewer/monitor_menu.h"
#include "orvane/viewer/notice_board.h"
#include "orvane/viewer/quality.h"
#include "orvane/viewer/remote_browser.h"
#include "orvane/viewer/session_core.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;

namespace orvane::viewer {

class Canvas;


// How a session window starts.
struct SessionOptions {
    bool view_only = false;                // no pointer, key or clipboard events sent
    std::optional<MonitorChoice> monitor;  // the target's remembered choice
    // Told of every choice the operator makes, to remember it for the target.
    std::function<void(const MonitorChoice&)> remember_monitor;
};

// The rectangle the picture takes in the canvas: x, y, width, height.
struct View {
    int x = 0, y = 0, w = 1, h = 1;
};

class SessionWindow : public QWidget {
    Q_OBJECT
public:
    // `host` is the target text the operator typed.
    SessionWindow(QWidget* root, std::shared_ptr<SessionCore> core, const std::string& host,
                  SessionOptions options = {});
    ~SessionWindow() override;

    // Sends an event while the session is alive.
    void send(const json& event);
    void apply_quality();
    // Shows the picture when it changed (or for the sharp redraw), then the
    // state: settings wanted again, statistics, status line.
    void draw();
    void send_files(const QStringList& paths = {});
    void open_browser();
    void mouse(const char* kind, int button, QPoint canvas_point);
    void _release_all();
    void _view_changed();
    // Shows `text` in the status line for `seconds` (GUI thread).
    void show_notice(const std::string& text, double seconds = 6);
    // The same from any thread: posted to the GUI thread.
    void post_notice(const std::string& text, double seconds);
    std::string notice_text() const { return notices_.text(); }

    // The monitor the settings ask for (nullopt: the agent has no monitors
    // extension), chosen from the toolbar, a shortcut or here.
    std::optional<MonitorChoice> monitor_choice() const { return monitor_choice_; }
    void choose_monitor(const MonitorChoice& choice);
    // Ctrl+Alt+Page Down / Page Up: the next / previous item of the box.
    void step_monitor(int step);
    std::optional<MonitorShown> shown() const { return shown_; }
    void set_view_only(bool on);
    bool view_only() const { return view_only_; }

    SessionCore& core() { return *core_; }
    Canvas* canvas() const { return canvas_; }
    QLabel* status_label() const { return status_; }
    QComboBox* quality_box() const { return quality_; }
    QCheckBox* fit_box() const { return fit_; }
    QComboBox* monitor_box() const { return monitor_; }
    QCheckBox* view_only_box() const { return view_only_box_; }
    RemoteBrowser* browser() const { return browser_; }
    View view() const { return view_; }
    int scale_pct() const { return scale_pct_; }
    std::optional<double> sent_scale() const { return sent_scale_; }
    const QSet<int>& held() const { return held_; }
    double wanted_scale() const;

public slots:
    // The "Disconnect" button and the window's close request.
    void close_session();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void build();
    // A change the core told of, on the GUI thread.
    void on_event(SessionEvent event);
    void take_clip();
    void take_listing();
    void take_reports();
    void take_monitors();
    void fill_monitor_box();
    // Paints the parts of a picture of all monitors that no monitor covers.
    void paint_gaps(QImage& photo);
    void local_clipboard_changed();
    // Sends the settings again when the wanted scale moved (the canvas was resized).
    void check_scale();
    void schedule_sharpen(double now);
    void update_stats(double now);
    // The status line: a notice while one shows, else the state and the
    // statistics, or "Disconnected" once the session ended.
    void update_status();
    void key(bool down, const QKeyEvent& event);
    void set_status(const QString& text);
    const Preset& preset() const;

    std::shared_ptr<SessionCore> core_;
    Canvas* canvas_ = nullptr;
    QComboBox* quality_ = nullptr;
    QCheckBox* fit_ = nullptr;
    QComboBox* monitor_ = nullptr;
    QCheckBox* view_only_box_ = nullptr;
    QLabel* status_ = nullptr;
    QTimer sharpen_timer_, stats_timer_, notice_timer_, resize_timer_, clip_timer_;
    std::atomic<bool> draw_posted_{false};  // a picture event waits on the GUI thread
    bool ended_ = false;                     // the last draw ran; nothing more is drawn
    NoticeBoard notices_;
    QPointer<RemoteBrowser> browser_;
    bool browser_opened_ = false;  // a listing waits until a browser was opened

    int remote_w_ = 1920, remote_h_ = 1080;
    RedrawPolicy redraw_;
    Resampler resampler_;
    Rgb32Picture copy_;  // the picture to resample, copied out of the core
    View view_;
    int scale_pct_ = 100;
    int draws_ = 0;
    std::string stats_;
    double stats_t_ = 0;
    std::optional<double> sent_scale_;
    QSet<int> held_;
    std::optional<std::string> last_clip_;

    SessionOptions options_;
    bool view_only_ = false;
    std::vector<MonitorEntry> monitors_;
    std::vector<MonitorItem> monitor_items_;
    std::optional<MonitorChoice> monitor_choice_;
    std::optional<MonitorShown> shown_;
};

}  // namespace orvane::viewer
