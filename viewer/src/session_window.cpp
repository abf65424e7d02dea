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
#include <QPushButton>
#include <QVBoxLayout>
#include <thread>

#include "orvane/protocol.h"
#include "orvane/viewer/canvas.h"
#include "orvane/viewer/keys.h"
#include "orvane/viewer/remote_browser.h"

namespace orvane::viewer {

namespace {

std::optional<std::string> clipboard_text() {
    const QString text = QGuiApplication::clipboard()->text();
    if (text.isEmpty()) return std::nullopt;
    return text.toStdString();
}

}  // namespace

SessionWindow::SessionWindow(QWidget* root, std::shared_ptr<SessionCore> core, const std::string& host)
    : QWidget(root, Qt::Window), core_(std::move(core)) {
    const SessionInfo& info = core_->info();
    remote_w_ = info.w;
    remote_h_ = info.h;
    video_ok_ = core_->video_ok();
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QString::fromStdString("Orvane Remote Desktop - " + (info.name.empty() ? host : info.name) +
                                          " (" + host + ")"));
    build();
    resize(1280, 760);
    showMaximized();

    canvas_->setFocus();
    last_clip_ = clipboard_text();
    stats_t_ = core_->now();
    core_->start();
    apply_quality();
    draw();
    _tick();
    connect(&draw_timer_, &QTimer::timeout, this, &SessionWindow::draw);
    connect(&tick_timer_, &QTimer::timeout, this, &SessionWindow::_tick);
    draw_timer_.start(30);
    tick_timer_.start(400);
}

SessionWindow::~SessionWindow() { core_->close(); }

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
    connect(send_button, &QPushButton::clicked, this, [this] { send_files(); });
    connect(files_button, &QPushButton::clicked, this, [this] { open_browser(); });
    connect(disconnect_button, &QPushButton::clicked, this, &SessionWindow::close_session);
    canvas_->on_mouse = [this](const char* kind, int button, QPoint at) { mouse(kind, button, at); };
    canvas_->on_wheel = [this](int delta) { send(ev_wheel(delta)); };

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
    send(settings_event(p, scale, video_ok_));
    canvas_->setFocus();
}

void SessionWindow::_view_changed() {
    apply_quality();
    redraw_.restart(core_->now());
    core_->mark_dirty();
    canvas_->setFocus();
}

// ---- display loop ------------------------------------------------------------

void SessionWindow::draw() {
    const double now = core_->now();
    const SessionCore::Take take = core_->take_frame(copy_, redraw_.want_unchanged(now));
    if (take.copied) {
        redraw_.on_copied(take.changed, now);
        const QSize size = canvas_->canvas_size();
        const Layout l = compute_layout(size.width(), size.height(), copy_.width, copy_.height, fit_->isChecked());
        scale_pct_ = l.scale_pct;
        ++draws_;
        const int w = l.resample ? l.width : copy_.width;
        const int h = l.resample ? l.height : copy_.height;
        QImage photo(w, h, QImage::Format_RGB32);
        resampler_.to_display(copy_, w, h, redraw_.filter(now), photo.bits(),
                              static_cast<int>(photo.bytesPerLine()));
        view_ = {l.x, l.y, l.width, l.height};
        canvas_->set_picture(std::move(photo), QPoint(l.x, l.y), l.scroll_w, l.scroll_h);
    }
    if (!core_->alive()) {
        draw_timer_.stop();
        const std::string notice = core_->current_notice();
        set_status(QString::fromStdString(notice.empty() ? "Disconnected" : notice));
        return;
    }
    if (core_->take_need_settings()) apply_quality();
    if (sent_scale_ && scale_moved(*sent_scale_, requested_scale(preset(), wanted_scale()))) apply_quality();

    if (now - stats_t_ >= 1.0) {
        stats_ = stats_text(draws_, core_->take_rx_bytes(), now - stats_t_, scale_pct_);
        draws_ = 0;
        stats_t_ = now;
    }
    const std::string notice = core_->current_notice();
    set_status(QString::fromStdString(notice.empty() ? status_text(core_->state_text(), stats_) : notice));
}

void SessionWindow::set_status(const QString& text) {
    if (status_->text() != text) status_->setText(text);
}

// ---- housekeeping ---------------------------------------------------------------

void SessionWindow::_tick() {
    if (core_->closed()) return;
    if (auto text = core_->take_clip()) {
        QGuiApplication::clipboard()->setText(QString::fromStdString(*text));
        last_clip_ = std::move(text);
    } else {
        const auto local = clipboard_text();
        if (local && local != last_clip_ && utf8_length(*local) <= MAX_CLIP) {
            last_clip_ = local;
            core_->send_message(MSG_CLIP, Bytes(local->begin(), local->end()));
        }
    }
    if (browser_) {
        if (auto listing = core_->take_listing()) browser_->show_listing(*listing);
    } else if (browser_opened_) {
        core_->take_listing();  // the browser's window is gone: its listing is dropped
    }
    const std::string notice = core_->current_notice();
    if (!notice.empty())
        set_status(QString::fromStdString(notice));
    else if (!core_->alive())
        set_status("Disconnected");
}

// ---- input -------------------------------------------------------------------------

void SessionWindow::mouse(const char* kind, int button, QPoint at) {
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
    if (event->type() == QEvent::ActivationChange && !isActiveWindow()) _release_all();
    QWidget::changeEvent(event);
}

// ---- files -------------------------------------------------------------------------

void SessionWindow::send_files(const QStringList& chosen) {
    QStringList paths = chosen;
    if (paths.isEmpty()) paths = QFileDialog::getOpenFileNames(this, "Send files to the remote desktop");
    if (paths.isEmpty()) return;
    std::vector<std::filesystem::path> files;
    for (const QString& p : paths) files.emplace_back(p.toStdString());
    std::thread([core = core_, files] {
        const std::size_t n = files.size();
        for (std::size_t i = 0; i < n; ++i) {
            const std::string name = files[i].filename().string();
            const std::string counter = " (" + std::to_string(i + 1) + "/" + std::to_string(n) + ")  ";
            Throttle progress([&](std::uint64_t sent, std::uint64_t size) {
                core->show_notice("Sending " + name + counter + std::to_string(percent_of(sent, size)) + "%");
            });
            try {
                core->upload(files[i], [&](std::uint64_t sent, std::uint64_t size) { progress(sent, size); });
            } catch (const std::exception& e) {
                core->show_notice(std::string("Send failed: ") + e.what(), 10);
                return;
            }
        }
        core->show_notice("Sent " + std::to_string(n) +
                              " file(s) - they are in 'Orvane Remote Files' on the remote desktop",
                          10);
    }).detach();
}

void SessionWindow::open_browser() {
    if (browser_) {
        browser_->raise();
        browser_->activateWindow();
        return;
    }
    browser_ = new RemoteBrowser(this);
    browser_opened_ = true;
    browser_->show();
}

// ---- closing -------------------------------------------------------------------------

void SessionWindow::close_session() {
    core_->close();
    draw_timer_.stop();
    tick_timer_.stop();
    deleteLater();
    hide();
    if (browser_) browser_->close();
}

void SessionWindow::closeEvent(QCloseEvent* event) {
    core_->close();
    draw_timer_.stop();
    tick_timer_.stop();
    QWidget::closeEvent(event);  // WA_DeleteOnClose destroys the window and its browser
}

}  // namespace orvane::viewer
