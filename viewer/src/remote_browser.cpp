#include "orvane/viewer/remote_browser.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>
#include <filesystem>

#include "orvane/protocol.h"
#include "orvane/viewer/browser_logic.h"

namespace orvane::viewer {

RemoteBrowser::RemoteBrowser(QWidget* parent, BrowserHooks hooks)
    : QWidget(parent, Qt::Window), hooks_(std::move(hooks)) {
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle("Remote files");
    resize(620, 480);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);

    auto* top = new QHBoxLayout;
    auto* up_button = new QPushButton("Up");
    auto* home_button = new QPushButton("Home");
    lbl_ = new QLabel;
    lbl_->setTextFormat(Qt::PlainText);  // paths and errors come from the agent
    top->addWidget(up_button);
    top->addSpacing(4);
    top->addWidget(home_button);
    top->addSpacing(8);
    top->addWidget(lbl_, 1);
    layout->addLayout(top);

    lb_ = new QListWidget;
    lb_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    QFont font = lb_->font();
    font.setPointSize(10);
    lb_->setFont(font);
    layout->addWidget(lb_, 1);

    auto* bottom = new QHBoxLayout;
    auto* hint = new QLabel("Downloads go to  Downloads/Orvane Remote");
    hint->setStyleSheet("color: #777;");
    auto* download_button = new QPushButton("Download");
    auto* folder_button = new QPushButton("Open folder");
    bottom->addWidget(hint);
    bottom->addStretch(1);
    bottom->addWidget(download_button);
    bottom->addSpacing(4);
    bottom->addWidget(folder_button);
    layout->addLayout(bottom);

    connect(up_button, &QPushButton::clicked, this, [this] { up(); });
    connect(home_button, &QPushButton::clicked, this, [this] { go(""); });
    connect(download_button, &QPushButton::clicked, this, [this] { download(); });
    connect(folder_button, &QPushButton::clicked, this, [this] { open_folder(); });
    lb_->installEventFilter(this);
    lb_->viewport()->installEventFilter(this);

    inform = [this](const QString& text) { QMessageBox::information(this, "Remote files", text); };
    go("");
}

bool RemoteBrowser::eventFilter(QObject* watched, QEvent* event) {
    if (watched == lb_->viewport() && event->type() == QEvent::MouseButtonDblClick) {
        if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) open_sel();
        return true;  // other buttons' double clicks do nothing
    }
    if (watched == lb_ && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            open_sel();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void RemoteBrowser::go(const std::string& path) {
    lbl_->setText("Loading...");
    hooks_.send(ev_ls(path));
}

void RemoteBrowser::show_listing(const json& listing) {
    const json body = listing.is_object() ? listing : json::object();
    const json path = body.value("path", json());
    const json items = body.value("items", json());
    path_ = path.is_string() ? path.get<std::string>() : std::string();
    items_ = items.is_array() ? items : json::array();
    lbl_->setText(QString::fromStdString(browser_label(body)));
    lb_->clear();
    for (const json& item : items_) lb_->addItem(QString::fromStdString(browser_row(item)));
}

void RemoteBrowser::up() {
    if (path_.empty()) return;
    go(parent_path(path_));
}

namespace {

std::vector<int> selected_rows(const QListWidget& list) {
    std::vector<int> rows;
    for (int i = 0; i < list.count(); ++i)
        if (list.item(i)->isSelected()) rows.push_back(i);
    return rows;
}

}  // namespace

void RemoteBrowser::open_sel() {
    const std::vector<int> rows = selected_rows(*lb_);
    if (rows.size() == 1) {
        const json& item = items_[static_cast<std::size_t>(rows[0])];
        if (is_folder(item)) {
            go(item_path(item));
            return;
        }
    }
    download();
}

void RemoteBrowser::download() {
    const std::vector<std::string> paths = download_paths(items_, selected_rows(*lb_));
    if (paths.empty()) {
        inform("Select one or more files (not folders).");
        return;
    }
    hooks_.send(ev_get(paths));
    hooks_.show_notice("Requested " + std::to_string(paths.size()) + " file(s)...");
}

void RemoteBrowser::open_folder() {
    const std::filesystem::path folder = hooks_.download_dir();
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return;
    QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(folder.string())));
}

}  // namespace orvane::viewer
