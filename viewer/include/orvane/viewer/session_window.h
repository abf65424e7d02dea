// One remote-desktop window: toolbar, canvas, the 30-ms display loop, the
// 400-ms housekeeping and the input handlers. Everything here runs on the
// GUI thread; the connection and its threads live in SessionCore.
#pragma once

#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QWidget>
#include <memory>
#include <optional>
#include <string>

#include "orvane/viewer/display.h"
#include "orvane/viewer/quality.h"
#include "orvane/viewer/remote_browser.h"
#include "orvane/viewer/session_core.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;

namespace orvane::viewer {

class Canvas;


// The rectangle the picture takes in the canvas: x, y, width, height.
struct View {
    int x = 0, y = 0, w = 1, h = 1;
};

class SessionWindow : public QWidget {
    Q_OBJECT
public:
    // `host` is the target text the operator typed.
    SessionWindow(QWidget* root, std::shared_ptr<SessionCore> core, const std::string& host);
    ~SessionWindow() override;

    // Sends an event while the session is alive.
    void send(const json& event);
    void apply_quality();
    void draw();
    void _tick();
    void send_files(const QStringList& paths = {});
    void open_browser();
    void mouse(const char* kind, int button, QPoint canvas_point);
    void _release_all();
    void _view_changed();
    void show_notice(const std::string& text, double seconds = 6) { core_->show_notice(text, seconds); }

    SessionCore& core() { return *core_; }
    Canvas* canvas() const { return canvas_; }
    QLabel* status_label() const { return status_; }
    QComboBox* quality_box() const { return quality_; }
    QCheckBox* fit_box() const { return fit_; }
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
    void key(bool down, const QKeyEvent& event);
    void set_status(const QString& text);
    const Preset& preset() const;

    std::shared_ptr<SessionCore> core_;
    Canvas* canvas_ = nullptr;
    QComboBox* quality_ = nullptr;
    QCheckBox* fit_ = nullptr;
    QLabel* status_ = nullptr;
    QTimer draw_timer_, tick_timer_;
    QPointer<RemoteBrowser> browser_;
    bool browser_opened_ = false;  // a listing waits until a browser was opened

    bool video_ok_ = false;
    int remote_w_ = 1920, remote_h_ = 1080;
    RedrawPolicy redraw_;
    Resampler resampler_;
    RgbPicture copy_;
    View view_;
    int scale_pct_ = 100;
    int draws_ = 0;
    std::string stats_;
    double stats_t_ = 0;
    std::optional<double> sent_scale_;
    QSet<int> held_;
    std::optional<std::string> last_clip_;
};

}  // namespace orvane::viewer
