#include "orvane/viewer/session_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <cmath>
#include <cstring>

#include "orvane/protocol.h"
#include "orvane/utf8.h"
#include "orvane/viewer/canvas.h"
#include "orvane/viewer/ending_sessions.h"
#include "orvane/viewer/keys.h"
#include "orvane/viewer/remote_browser.h"

namespace orvane::viewer {

namespace {

std::optional<std::string> clipboard_text() {
    const QString text = QGuiApplication::clipboard()->text();
    if (text.isEmpty()) return std::nullopt;
    return text.toStdString();
}

// Starts a one-shot timer that fires once `at` (wall-clock seconds) has passed.
void start_at(QTimer& timer, double at, double now) {
    timer.start(std::max(1, static_cast<int>(std::ceil((at - now) * 1000)) + 1));
}

}  // namespace

SessionWindow::SessionWindow(QWidget* root, std::shared_ptr<SessionCore> core, const std::string& host,
                             SessionOptions options)
    : QWidget(root, Qt::Window),
      core_(std::move(core)),
      notices_([c = core_.get()] { return c->now(); }),
      options_(std::move(options)) {
    const SessionInfo& info = core_->info();
    remote_w_ = info.w;
    remote_h_ = info.h;
    view_only_ = options_.view_only;
    if (info.has_feature(FEATURE_MONITORS)) {
        monitors_ = core_->monitors();
        monitor_items_ = monitor_items(monitors_);
        // The remembered monitor while it is still there, else the primary.
        const MonitorEntry* primary = nullptr;
        for (const MonitorEntry& m : monitors_)
            if (m.primary && !primary) primary = &m;
        monitor_choice_ = MonitorChoice{false, primary ? primary->index : 0};
        if (options_.monitor && item_of(monitor_items_, *options_.monitor)) monitor_choice_ = options_.monitor;
    }
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QString::fromStdString("Orvane Remote Desktop - " + (info.name.empty() ? host : info.name) +
                                          " (" + host + ")"));
    build();
    resize(1280, 760);
    showMaximized();

    canvas_->setFocus();
    last_clip_ = clipboard_text();
    stats_t_ = core_->now();
    for (QTimer* timer : {&sharpen_timer_, &stats_timer_, &notice_timer_, &resize_timer_, &clip_timer_}) {
        timer->setParent(this);
        timer->setSingleShot(true);
        timer->setTimerType(Qt::PreciseTimer);
    }
    connect(&resize_timer_, &QTimer::timeout, this, &SessionWindow::check_scale);
    connect(&sharpen_timer_, &QTimer::timeout, this, &SessionWindow::draw);
    connect(&stats_timer_, &QTimer::timeout, this, [this] {
        update_stats(core_->now());
        update_status();
    });
    connect(&notice_timer_, &QTimer::timeout, this, &SessionWindow::update_status);
    // Read once the clipboard has settled: a burst of changes (an owner that
    // sets it twice) sends one text, as the 400-ms look at it did.
    connect(&clip_timer_, &QTimer::timeout, this, &SessionWindow::local_clipboard_changed);
    connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, this, [this] {
        if (!clip_timer_.isActive()) clip_timer_.start(100);
    });
    // Called on the session's threads: hand the event to the GUI thread. A
    // queued call is dropped if the window is gone before it runs.
    core_->set_listener([this](SessionEvent event) {
        if (event == SessionEvent::picture && draw_posted_.exchange(true)) return;  // one draw takes them all
        QMetaObject::invokeMethod(this, [this, event] { on_event(event); }, Qt::QueuedConnection);
    });
    core_->start();
    apply_quality();
    draw();
}

SessionWindow::~SessionWindow() {
    core_->close();  // from here on the session tells this window nothing
    ending_sessions().adopt(std::move(core_));
}

void SessionWindow::build() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(0, 2, 4, 2);
    bar->setSpacing(0);
    auto* quality_label = new QLabel("Quality:");
    quality_label->setContentsMargins(4, 0, 4, 0);
    bar->addWidget(quality_label);
    quality_ = new QComboBox;
    for (const Preset& p : PRESETS) quality_->addItem(p.name);
    quality_->setMinimumContentsLength(8);
    quality_->setCurrentIndex(0);
    bar->addWidget(quality_);
    bar->addSpacing(10);
    fit_ = new QCheckBox("Fit to window (untick = 100%, sharpest)");
    fit_->setChecked(true);
    bar->addWidget(fit_);
    bar->addSpacing(10);
    auto* monitor_label = new QLabel("Monitor:");
    monitor_label->setContentsMargins(4, 0, 4, 0);
    bar->addWidget(monitor_label);
    monitor_ = new QComboBox;
    monitor_->setToolTip("Monitor shown (Ctrl+Alt+Page Down / Page Up)");
    bar->addWidget(monitor_);
    monitor_label->setVisible(monitor_choice_.has_value());
    monitor_->setVisible(monitor_choice_.has_value());
    fill_monitor_box();
    bar->addSpacing(10);
    view_only_box_ = new QCheckBox("View only");
    view_only_box_->setToolTip("Show the picture without sending mouse, keys or clipboard");
    view_only_box_->setChecked(view_only_);
    bar->addWidget(view_only_box_);
    bar->addSpacing(10);
    bar->addStretch(1);
    status_ = new QLabel(STATE_CONNECTED);
    status_->setTextFormat(Qt::PlainText);  // notices come from the agent
    bar->addWidget(status_);
    bar->addSpacing(10);
    auto* send_button = new QPushButton("Send files...");
    auto* files_button = new QPushButton("Remote files...");
    auto* disconnect_button = new QPushButton("Disconnect");
    bar->addWidget(send_button);
    bar->addSpacing(4);
    bar->addWidget(files_button);
    bar->addSpacing(6);
    bar->addWidget(disconnect_button);
    layout->addLayout(bar);

    canvas_ = new Canvas;
    layout->addWidget(canvas_, 1);

    connect(quality_, &QComboBox::activated, this, [this] { apply_quality(); });
    connect(fit_, &QCheckBox::toggled, this, [this] { _view_changed(); });
    connect(monitor_, &QComboBox::activated, this, [this](int i) {
        if (i >= 0 && static_cast<std::size_t>(i) < monitor_items_.size())
            choose_monitor(monitor_items_[static_cast<std::size_t>(i)].choice);
    });
    connect(view_only_box_, &QCheckBox::toggled, this, [this](bool on) { set_view_only(on); });
    connect(send_button, &QPushButton::clicked, this, [this] { send_files(); });
    connect(files_button, &QPushButton::clicked, this, [this] { open_browser(); });
    connect(disconnect_button, &QPushButton::clicked, this, &SessionWindow::close_session);
    canvas_->on_mouse = [this](const char* kind, int button, QPoint at) { mouse(kind, button, at); };
    canvas_->on_wheel = [this](int delta) {
        if (!view_only_) send(ev_wheel(delta));
    };
    // Looked at 30 ms after the first resize, as the display loop did: a
    // window dragged to a new size sends its settings once per 30 ms at most.
    canvas_->on_resize = [this] {
        if (!resize_timer_.isActive()) resize_timer_.start(30);
    };

    // Every key anywhere in the window goes to the remote desktop.
    for (QWidget* w : findChildren<QWidget*>()) w->installEventFilter(this);
    installEventFilter(this);
}

void SessionWindow::send(const json& event) { core_->send(event); }

const Preset& SessionWindow::preset() const {
    const int i = std::clamp(quality_->currentIndex(), 0, static_cast<int>(PRESETS.size()) - 1);
    return PRESETS[static_cast<std::size_t>(i)];
}

double SessionWindow::wanted_scale() const {
    const QSize size = canvas_->canvas_size();
    return _wanted_scale(fit_->isChecked(), size.width(), size.height(), remote_w_, remote_h_);
}

void SessionWindow::apply_quality() {
    const Preset& p = preset();
    const double scale = requested_scale(p, wanted_scale());
    sent_scale_ = scale;
    const Codec codec = preset_codec(p, [this](Codec c) { return core_->offers(c); });
    json event = settings_event(p, scale, codec, core_->offers_rects_over_video(), core_->offers_lossless_rects());
    if (monitor_choice_) event["monitor"] = monitor_choice_json(*monitor_choice_);
    send(event);
    canvas_->setFocus();
}

// ---- monitors and view-only ---------------------------------------------------------

void SessionWindow::fill_monitor_box() {
    const QSignalBlocker quiet(monitor_);
    monitor_->clear();
    for (const MonitorItem& item : monitor_items_) monitor_->addItem(QString::fromStdString(item.label));
    if (monitor_choice_)
        if (const auto at = item_of(monitor_items_, *monitor_choice_)) monitor_->setCurrentIndex(*at);
}

void SessionWindow::choose_monitor(const MonitorChoice& choice) {
    if (!monitor_choice_ || !item_of(monitor_items_, choice)) return;
    if (options_.remember_monitor) options_.remember_monitor(choice);
    if (*monitor_choice_ == choice) return;
    monitor_choice_ = choice;
    fill_monitor_box();
    apply_quality();
}

void SessionWindow::step_monitor(int step) {
    if (!monitor_choice_ || monitor_items_.empty()) return;
    const int at = item_of(monitor_items_, *monitor_choice_).value_or(0);
    choose_monitor(monitor_items_[static_cast<std::size_t>(step_item(at, step, static_cast<int>(monitor_items_.size())))].choice);
}

void SessionWindow::take_monitors() {
    if (!monitor_choice_) return;
    monitors_ = core_->monitors();
    monitor_items_ = monitor_items(monitors_);
    if (const auto shown = core_->take_shown()) {
        shown_ = shown;
        remote_w_ = shown->w;
        remote_h_ = shown->h;
        // The agent chose for us (the monitor went): the box follows.
        monitor_choice_ = shown->choice;
        if (!shown->notice.empty()) show_notice(shown->notice, 10);
        check_scale();
    }
    fill_monitor_box();
}

void SessionWindow::paint_gaps(QImage& photo) {
    if (!shown_ || !shown_->choice.all) return;
    // A picture of another area still on its way (sides out of proportion) is left alone.
    const double ratio = static_cast<double>(photo.width()) / photo.height();
    if (std::abs(ratio - static_cast<double>(shown_->w) / shown_->h) > 0.02 * ratio) return;
    const auto gaps = monitor_gaps(monitors_, *shown_, photo.width(), photo.height());
    if (gaps.empty()) return;
    QPainter painter(&photo);
    for (const GapRect& g : gaps) painter.fillRect(g.x, g.y, g.w, g.h, Qt::BDiagPattern);
}

void SessionWindow::set_view_only(bool on) {
    if (on == view_only_) return;
    if (on) _release_all();  // nothing stays held on the remote side
    view_only_ = on;
    if (view_only_box_->isChecked() != on) view_only_box_->setChecked(on);
    canvas_->setFocus();
}

void SessionWindow::_view_changed() {
    apply_quality();
    redraw_.restart(core_->now());
    core_->mark_dirty();
    draw();
    canvas_->setFocus();
}

void SessionWindow::check_scale() {
    if (ended_ || !core_->alive()) return;
    if (sent_scale_ && scale_moved(*sent_scale_, requested_scale(preset(), wanted_scale()))) apply_quality();
}

// ---- drawing and the status line -------------------------------------------------

void SessionWindow::on_event(SessionEvent event) {
    switch (event) {
        case SessionEvent::picture:
        case SessionEvent::state: draw(); break;
        case SessionEvent::clip: take_clip(); break;
        case SessionEvent::listing: take_listing(); break;
        case SessionEvent::report: take_reports(); break;
        case SessionEvent::monitors: take_monitors(); break;
    }
}

void SessionWindow::draw() {
    draw_posted_ = false;  // a picture from now on posts another draw
    if (ended_) return;
    const double now = core_->now();
    const QSize size = canvas_->canvas_size();
    Layout l;
    // The picture goes straight into the canvas's image when it is shown at
    // its own size; a copy is resampled after the frame lock is let go.
    const SessionCore::Take take =
        core_->take_frame(redraw_.want_unchanged(now), [&](const Rgb32Picture& frame) {
            l = compute_layout(size.width(), size.height(), frame.width, frame.height, fit_->isChecked());
            if (l.resample) {
                copy_.resize(frame.width, frame.height);
                std::memcpy(copy_.pixels.data(), frame.pixels.data(), frame.pixels.size());
                return;
            }
            QImage& photo = canvas_->photo_buffer(frame.width, frame.height);
            for (int y = 0; y < frame.height; ++y) std::memcpy(photo.scanLine(y), frame.row(y), frame.stride());
        });
    if (take.copied) {
        redraw_.on_copied(take.changed, now);
        scale_pct_ = l.scale_pct;
        ++draws_;
        if (l.resample) {
            QImage& photo = canvas_->photo_buffer(l.width, l.height);
            resampler_.to_display(copy_, l.width, l.height, redraw_.filter(now), photo.bits(),
                                  static_cast<int>(photo.bytesPerLine()));
        }
        paint_gaps(canvas_->photo_buffer(l.width, l.height));  // the picture as drawn, either way
        view_ = {l.x, l.y, l.width, l.height};
        canvas_->place(QPoint(l.x, l.y), l.scroll_w, l.scroll_h);
    }
    schedule_sharpen(now);
    if (!core_->alive()) {
        ended_ = true;
        sharpen_timer_.stop();
        stats_timer_.stop();
        update_status();
        return;
    }
    if (core_->take_need_settings()) apply_quality();
    check_scale();
    update_stats(now);
    update_status();
}

void SessionWindow::schedule_sharpen(double now) {
    if (redraw_.sharp_pending())
        start_at(sharpen_timer_, redraw_.sharpen_after(), now);
    else
        sharpen_timer_.stop();
}

void SessionWindow::update_stats(double now) {
    if (ended_) return;
    if (now - stats_t_ >= 1.0) {
        stats_ = stats_text(draws_, core_->take_rx_bytes(), now - stats_t_, scale_pct_);
        draws_ = 0;
        stats_t_ = now;
    }
    start_at(stats_timer_, stats_t_ + 1.0, now);
}

void SessionWindow::show_notice(const std::string& text, double seconds) {
    notices_.show_notice(text, seconds);
    update_status();
}

void SessionWindow::post_notice(const std::string& text, double seconds) {
    QMetaObject::invokeMethod(this, [this, text, seconds] { show_notice(text, seconds); }, Qt::QueuedConnection);
}

void SessionWindow::take_reports() {
    for (const FileReport& r : core_->take_reports()) notices_.report(r);
    update_status();
}

void SessionWindow::update_status() {
    if (core_->closed()) return;
    const std::string notice = notices_.current();
    if (!notice.empty())
        set_status(QString::fromStdString(notice));
    else if (ended_ || !core_->alive())
        set_status(STATE_DISCONNECTED);
    else
        set_status(QString::fromStdString(
            status_text(core_->reconnecting() ? STATE_RECONNECTING : STATE_CONNECTED, stats_)));
    if (const double at = notices_.changes_at(); at > 0)
        start_at(notice_timer_, at, core_->now());
    else
        notice_timer_.stop();
}

void SessionWindow::set_status(const QString& text) {
    if (status_->text() != text) status_->setText(text);
}

// ---- clipboard and listings -----------------------------------------------------------

void SessionWindow::take_clip() {
    if (core_->closed()) return;
    if (auto text = core_->take_clip()) {
        last_clip_ = text;  // what the clipboard now holds came from the agent: not sent back
        QGuiApplication::clipboard()->setText(QString::fromStdString(*text));
    }
}

void SessionWindow::local_clipboard_changed() {
    if (core_->closed() || view_only_) return;
    const auto local = clipboard_text();
    if (local && local != last_clip_ && utf8_length(*local) <= MAX_CLIP) {
        last_clip_ = local;
        core_->send_message(MSG_CLIP, Bytes(local->begin(), local->end()));
    }
}

void SessionWindow::take_listing() {
    if (core_->closed()) return;
    if (browser_) {
        if (auto listing = core_->take_listing()) browser_->show_listing(*listing);
    } else if (browser_opened_) {
        core_->take_listing();  // the browser's window is gone: its listing is dropped
    }
}

// ---- input -------------------------------------------------------------------------

void SessionWindow::mouse(const char* kind, int button, QPoint at) {
    if (view_only_) return;
    const View v = view_;
    const double nx = static_cast<double>(at.x() - v.x) / v.w;
    const double ny = static_cast<double>(at.y() - v.y) / v.h;
    if (nx < 0 || nx > 1 || ny < 0 || ny > 1) return;
    if (std::string_view(kind) == "move") {
        send(ev_move(nx, ny));
    } else {
        send(ev_button(std::string_view(kind) == "down", nx, ny, button));
        canvas_->setFocus();
    }
}

void SessionWindow::key(bool down, const QKeyEvent& event) {
    if (view_only_) return;
    const int vk = vk_of(event);
    if (vk == 0) return;
    if (down)
        held_.insert(vk);
    else
        held_.remove(vk);
    send(ev_key(down, vk));
}

void SessionWindow::_release_all() {
    for (int vk : held_) send(ev_key(false, vk));
    held_.clear();
    send(ev_simple(InputKind::release_all));
}

bool SessionWindow::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
        const auto* key_event = static_cast<QKeyEvent*>(event);
        const auto mods = key_event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier);
        const bool page = key_event->key() == Qt::Key_PageDown || key_event->key() == Qt::Key_PageUp;
        if (page && mods == (Qt::ControlModifier | Qt::AltModifier) && monitor_choice_) {
            if (event->type() == QEvent::KeyPress) step_monitor(key_event->key() == Qt::Key_PageDown ? 1 : -1);
            return true;  // the viewer's own shortcut: not sent
        }
        // Held keys repeat as presses, as on Windows; the releases Qt puts
        // between them are not sent.
        if (!(event->type() == QEvent::KeyRelease && key_event->isAutoRepeat()))
            key(event->type() == QEvent::KeyPress, *key_event);
        return true;  // no focus moves, no shortcuts: the key was the remote's
    }
    if (event->type() == QEvent::ShortcutOverride) {
        event->accept();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void SessionWindow::changeEvent(QEvent* event) {
    // View-only sends nothing, and holds nothing that would need releasing.
    if (event->type() == QEvent::ActivationChange && !isActiveWindow() && !view_only_) _release_all();
    QWidget::changeEvent(event);
}

// ---- files -------------------------------------------------------------------------

void SessionWindow::send_files(const QStringList& chosen) {
    QStringList paths = chosen;
    if (paths.isEmpty()) paths = QFileDialog::getOpenFileNames(this, "Send files to the remote desktop");
    if (paths.isEmpty()) return;
    std::vector<std::filesystem::path> files;
    for (const QString& p : paths) files.emplace_back(p.toStdString());
    // The upload runs on a thread the core owns and joins; the window it
    // posts its notices to outlives it.
    core_->start_upload([this, core = core_.get(), files] {
        const std::size_t n = files.size();
        for (std::size_t i = 0; i < n; ++i) {
            const std::string name = files[i].filename().string();
            const std::string counter = " (" + std::to_string(i + 1) + "/" + std::to_string(n) + ")  ";
            Throttle progress([&](std::uint64_t sent, std::uint64_t size) {
                post_notice("Sending " + name + counter + std::to_string(percent_of(sent, size)) + "%", 6);
            });
            try {
                core->upload(files[i], [&](std::uint64_t sent, std::uint64_t size) { progress(sent, size); });
            } catch (const std::exception& e) {
                post_notice(std::string("Send failed: ") + e.what(), 10);
                return;
            }
        }
        post_notice("Sent " + std::to_string(n) + " file(s) - they are in 'Orvane Remote Files' on the remote desktop",
                    10);
    });
}

void SessionWindow::open_browser() {
    if (browser_) {
        browser_->raise();
        browser_->activateWindow();
        return;
    }
    browser_ = new RemoteBrowser(this, {[this](const json& event) { send(event); },
                                        [this](const std::string& text) { show_notice(text); },
                                        [this] { return core_->download_dir(); }});
    browser_opened_ = true;
    browser_->show();
}

// ---- closing -------------------------------------------------------------------------

void SessionWindow::close_session() {
    core_->close();
    for (QTimer* timer : {&sharpen_timer_, &stats_timer_, &notice_timer_, &resize_timer_, &clip_timer_})
        timer->stop();
    deleteLater();
    hide();
    if (browser_) browser_->close();
}

void SessionWindow::closeEvent(QCloseEvent* event) {
    core_->close();
    for (QTimer* timer : {&sharpen_timer_, &stats_timer_, &notice_timer_, &resize_timer_, &clip_timer_})
        timer->stop();
    QWidget::closeEvent(event);  // WA_DeleteOnClose destroys the window and its browser
}

}  // namespace orvane::viewer
