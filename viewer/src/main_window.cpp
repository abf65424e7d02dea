#include "orvane/viewer/main_window.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialog>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMouseEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "orvane/utf8.h"
#include "orvane/viewer/targets.h"

namespace orvane::viewer {

namespace {

const char* BLUE = "#1f6feb";

QLabel* muted(const QString& text) {
    auto* label = new QLabel(text);
    label->setStyleSheet("color: #777;");
    return label;
}

QLabel* heading(const QString& text) {
    auto* label = new QLabel(text);
    QFont font = label->font();
    font.setPointSize(13);
    font.setBold(true);
    label->setFont(font);
    return label;
}

QFont sans(int points, bool bold = false) {
    QFont font = QApplication::font();
    font.setPointSize(points);
    font.setBold(bold);
    return font;
}

}  // namespace

QString service_text(const std::string& state) {
    if (state == "running") return "Ready - others can connect to this desk.";
    if (state == "stopped") return "The Orvane Remote service is stopped on this PC.";
    return "Install the Orvane Remote service to allow incoming connections.";
}

QString unattended_text(bool on) {
    return on ? "ON - a password lets you connect without anyone accepting."
              : "OFF - each incoming connection must be accepted on this screen.";
}

MainWindow::MainWindow(const QString& title, Stores stores, Settings settings, ConnectFn connect_fn, LocalAgent local)
    : stores_(std::move(stores)), settings_(std::move(settings)), connect_(std::move(connect_fn)), local_(std::move(local)) {
    ask_password = [this](const QString& prompt) -> std::optional<QString> {
        bool ok = false;
        const QString text =
            QInputDialog::getText(this, "Unattended access", prompt, QLineEdit::Password, QString(), &ok);
        if (!ok) return std::nullopt;
        return text;
    };
    error_box = [this](const QString& text) { QMessageBox::critical(this, "Unattended access", text); };
    ask_yes_no = [this](const QString& text) {
        return QMessageBox::question(this, "Unattended access", text, QMessageBox::Yes | QMessageBox::No) ==
               QMessageBox::Yes;
    };
    choose_menu = [this](QPoint global_at) {
        QMenu menu(this);
        menu.setTearOffEnabled(false);
        QAction* connect_action = menu.addAction("Connect");
        QAction* remove_action = menu.addAction("Remove");
        QAction* chosen = menu.exec(global_at);
        return chosen == connect_action ? QString("Connect") : chosen == remove_action ? QString("Remove") : QString();
    };

    // Masked fields show "*" for every character, here and in the dialogs
    // opened over this window.
    setStyleSheet("QLineEdit { lineedit-password-character: 42; }");
    build(title);
    fill_recent();
    refresh();
    connect(&tick_, &QTimer::timeout, this, &MainWindow::refresh);
    tick_.start(5000);
    target_->setFocus();
}

void MainWindow::build(const QString& title) {
    setWindowTitle(title);
    resize(860, 500);
    setMinimumSize(700, 400);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 10);
    auto* body = new QGridLayout;
    body->setContentsMargins(16, 16, 16, 16);
    body->setHorizontalSpacing(16);
    body->setColumnStretch(0, 1);
    body->setColumnStretch(1, 1);
    body->addWidget(build_this_desk(), 0, 0);
    body->addWidget(build_remote_desk(), 0, 1);
    outer->addLayout(body, 1);

    auto* bottom = new QHBoxLayout;
    bottom->setContentsMargins(16, 0, 16, 0);
    auto* settings_button = new QPushButton("Settings");
    bottom->addWidget(settings_button);
    bottom->addStretch(1);
    bottom->addWidget(muted("Connections are end-to-end encrypted (TLS)"));
    outer->addLayout(bottom);
    connect(settings_button, &QPushButton::clicked, this, [this] { settings_dialog()->show(); });
}

QWidget* MainWindow::build_this_desk() {
    auto* box = new QGroupBox("  This Desk  ");
    auto* v = new QVBoxLayout(box);
    v->setContentsMargins(14, 14, 14, 14);
    v->setSpacing(0);
    v->addWidget(muted("Your address (ID)"));
    v->addSpacing(2);
    id_ = new QLabel("...");
    id_->setFont(sans(26, true));
    id_->setStyleSheet(QString("color: %1;").arg(BLUE));
    v->addWidget(id_);
    v->addSpacing(6);
    auto* copy_button = new QPushButton("Copy ID");
    v->addWidget(copy_button, 0, Qt::AlignLeft);
    v->addSpacing(12);
    service_ = muted("");
    service_->setWordWrap(true);
    service_->setMaximumWidth(320);
    v->addWidget(service_);
    v->addSpacing(14);
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    v->addWidget(line);
    v->addSpacing(10);
    v->addWidget(heading("Unattended access"));
    v->addSpacing(2);
    unattended_ = muted("");
    unattended_->setWordWrap(true);
    unattended_->setMaximumWidth(320);
    v->addWidget(unattended_);
    v->addSpacing(6);
    auto* row = new QHBoxLayout;
    row->setSpacing(6);
    auto* set_button = new QPushButton("Set password...");
    auto* off_button = new QPushButton("Turn off");
    row->addWidget(set_button);
    row->addWidget(off_button);
    row->addStretch(1);
    v->addLayout(row);
    v->addStretch(1);

    connect(copy_button, &QPushButton::clicked, this, [this] { copy_id(); });
    connect(set_button, &QPushButton::clicked, this, [this] { set_pw(); });
    connect(off_button, &QPushButton::clicked, this, [this] { clear_pw(); });
    return box;
}

QWidget* MainWindow::build_remote_desk() {
    auto* box = new QGroupBox("  Remote Desk  ");
    auto* v = new QVBoxLayout(box);
    v->setContentsMargins(14, 14, 14, 14);
    v->setSpacing(0);
    v->addWidget(muted("Enter the remote ID or IP address"));
    v->addSpacing(4);
    target_ = new QComboBox;
    target_->setEditable(true);
    target_->setInsertPolicy(QComboBox::NoInsert);
    target_->setCompleter(nullptr);  // a completion would silently change the ID or address typed
    target_->setFont(sans(14));
    v->addWidget(target_);
    v->addSpacing(8);
    v->addWidget(muted("Password (leave empty to ask the remote user)"));
    v->addSpacing(4);
    password_ = new QLineEdit;
    password_->setEchoMode(QLineEdit::Password);
    v->addWidget(password_);
    v->addSpacing(10);
    connect_button_ = new QPushButton("Connect");
    connect_button_->setFont(sans(11, true));
    connect_button_->setStyleSheet("padding: 8px;");
    v->addWidget(connect_button_);
    v->addSpacing(6);
    status_ = new QLabel;
    status_->setStyleSheet(QString("color: %1;").arg(BLUE));
    v->addWidget(status_);
    v->addSpacing(12);
    v->addWidget(heading("Recent sessions"));
    v->addSpacing(2);
    recent_ = new QListWidget;
    recent_->setFont(sans(11));
    recent_->setStyleSheet("QListWidget { border: 1px solid #999; outline: 0; }");
    recent_->setContextMenuPolicy(Qt::CustomContextMenu);
    v->addWidget(recent_, 1);

    connect(connect_button_, &QPushButton::clicked, this, [this] { go(); });
    connect(target_->lineEdit(), &QLineEdit::returnPressed, this, [this] { go(); });
    connect(password_, &QLineEdit::returnPressed, this, [this] { go(); });
    connect(recent_, &QListWidget::itemSelectionChanged, this, [this] { pick(); });
    recent_->viewport()->installEventFilter(this);  // double clicks with the left button
    connect(recent_, &QListWidget::customContextMenuRequested, this, [this](QPoint at) { recent_menu(at); });
    return box;
}

void MainWindow::go() {
    const std::string target = clean_target(target_->currentText().toStdString());
    if (target.empty()) {
        target_->setFocus();
        return;
    }
    const std::string password = password_->text().toStdString();
    status_->setText(password.empty() ? "Waiting for the remote user to accept..."
                                      : QString::fromStdString("Connecting to " + target + "..."));
    status_->repaint();
    const auto [relay, key] = relay_choice(settings_);
    connecting_ = true;
    const bool ok = connect_(target, password, relay, key);
    connecting_ = false;
    status_->clear();
    if (ok) {
        password_->clear();
        fill_recent();
    }
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == recent_->viewport() && event->type() == QEvent::MouseButtonDblClick) {
        if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton && recent_->itemAt(
                static_cast<QMouseEvent*>(event)->position().toPoint()))
            open_recent();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // The attempt in progress uses this window; it ends within its time limits.
    if (connecting_)
        event->ignore();
    else
        QWidget::closeEvent(event);
}

void MainWindow::fill_recent() {
    const QString typed = target_->currentText();
    const std::vector<std::string> hosts = stores_.load_hosts();
    target_->clear();
    recent_->clear();
    for (const std::string& h : hosts) {
        target_->addItem(QString::fromStdString(h));
        recent_->addItem(QString::fromStdString("  " + h));
    }
    target_->setEditText(typed);
}

void MainWindow::pick() {
    const QList<QListWidgetItem*> selected = recent_->selectedItems();
    if (!selected.isEmpty()) target_->setEditText(selected.front()->text().trimmed());
}

void MainWindow::open_recent() {
    pick();
    go();
}

void MainWindow::recent_menu(QPoint at) {
    if (recent_->count() == 0) return;
    QListWidgetItem* item = recent_->itemAt(at);
    if (!item) item = at.y() < 0 ? recent_->item(0) : recent_->item(recent_->count() - 1);
    {
        const QSignalBlocker quiet(recent_);  // selected for the menu, not picked
        recent_->clearSelection();
        recent_->setCurrentItem(item);
        item->setSelected(true);
    }
    const QString target = item->text().trimmed();
    const QString choice = choose_menu(recent_->viewport()->mapToGlobal(at));
    if (choice == "Connect") {
        open_recent();
    } else if (choice == "Remove") {
        stores_.forget_host(target.toStdString());
        fill_recent();
    }
}

void MainWindow::copy_id() {
    const auto id = local_.read_id();
    if (!id) return;
    QString digits = QString::fromStdString(*id);
    digits.remove(' ');
    QGuiApplication::clipboard()->setText(digits);
    service_->setText("ID copied to clipboard");
}

void MainWindow::refresh() {
    const auto id = local_.read_id();
    id_->setText(id ? QString::fromStdString(*id) : QString("not installed"));
    service_->setText(service_text(local_.service_state()));
    unattended_->setText(unattended_text(local_.has_unattended()));
}

void MainWindow::set_pw() {
    const auto first = ask_password("Password for connecting without anyone accepting\n(at least 8 characters):");
    if (!first) return;
    if (first->toUcs4().size() < 8) {
        error_box("Use at least 8 characters.");
        return;
    }
    const auto again = ask_password("Repeat the password:");
    if (!again || *again != *first) {
        error_box("The passwords do not match.");
        return;
    }
    try {
        if (local_.write_password(first->toStdString())) QTimer::singleShot(1500, this, &MainWindow::refresh);
    } catch (const std::exception&) {
        // Nothing in the window reports a failed write; it stays usable.
    }
}

void MainWindow::clear_pw() {
    if (!ask_yes_no("Turn off unattended access?\nEvery connection will then need to be accepted on this screen."))
        return;
    try {
        local_.write_password("");  // refreshed whatever it reports
        QTimer::singleShot(1500, this, &MainWindow::refresh);
    } catch (const std::exception&) {
        // A failed write refreshes nothing; the window stays usable.
    }
}

QDialog* MainWindow::settings_dialog() {
    auto* dialog = new QDialog(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle("Settings");
    dialog->setWindowModality(Qt::ApplicationModal);
    auto* grid = new QGridLayout(dialog);
    grid->setContentsMargins(16, 16, 16, 16);
    grid->setSizeConstraint(QLayout::SetFixedSize);
    grid->addWidget(new QLabel("Relay server (leave empty to use the built-in one)"), 0, 0, 1, 2, Qt::AlignLeft);
    auto* server = new QLineEdit;
    auto* key = new QLineEdit;
    key->setEchoMode(QLineEdit::Password);
    for (QLineEdit* e : {server, key}) e->setMinimumWidth(e->fontMetrics().averageCharWidth() * 34);
    auto text_of = [this](const char* name) {
        const auto it = settings_.find(name);
        return it != settings_.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
    };
    server->setText(text_of("relay"));
    key->setText(text_of("relay_key"));
    server->setObjectName("server");
    key->setObjectName("key");
    grid->addWidget(new QLabel("Server:"), 1, 0);
    grid->addWidget(server, 1, 1);
    grid->addWidget(new QLabel("Key:"), 2, 0);
    grid->addWidget(key, 2, 1);
    auto* save = new QPushButton("Save");
    save->setObjectName("save");
    grid->addWidget(save, 3, 1, Qt::AlignRight);
    grid->setRowMinimumHeight(3, 10);
    connect(save, &QPushButton::clicked, dialog, [this, dialog, server, key] {
        const std::string relay = utf8_trim(server->text().toStdString());
        const std::string relay_key = utf8_trim(key->text().toStdString());
        settings_["relay"] = relay;
        settings_["relay_key"] = relay_key;
        stores_.save_relay(relay, relay_key);
        dialog->accept();
    });
    return dialog;
}

}  // namespace orvane::viewer
