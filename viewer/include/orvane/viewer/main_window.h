// The viewer's main window: "This Desk" (this PC's ID, its agent service,
// unattended access) and "Remote Desk" (target, password, Connect, recent
// sessions), with the relay settings behind the bottom bar's button.
#pragma once

#include <QTimer>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>

#include "orvane/viewer/local_agent.h"
#include "orvane/viewer/stores.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QDialog;

namespace orvane::viewer {

class MainWindow : public QWidget {
    Q_OBJECT
public:
    using ConnectFn = std::function<bool(const std::string& target, const std::string& password,
                                         const std::string& relay, const std::string& relay_key)>;

    MainWindow(const QString& title, Stores stores, Settings settings, ConnectFn connect_fn, LocalAgent local);

    void go();
    void fill_recent();
    void pick();
    void open_recent();
    void recent_menu(QPoint at);
    void copy_id();
    void refresh();
    void set_pw();
    void clear_pw();
    QDialog* settings_dialog();

    QComboBox* target_box() const { return target_; }
    QLineEdit* password_field() const { return password_; }
    QListWidget* recent_list() const { return recent_; }
    QLabel* status_label() const { return status_; }
    QLabel* id_label() const { return id_; }
    QLabel* service_label() const { return service_; }
    QLabel* unattended_label() const { return unattended_; }
    const Settings& settings() const { return settings_; }

    // Dialog seams, replaceable by tests: a masked text question (nullopt =
    // cancelled), an error box, a yes/no question, a context menu choice.
    std::function<std::optional<QString>(const QString& prompt)> ask_password;
    std::function<void(const QString& text)> error_box;
    std::function<bool(const QString& text)> ask_yes_no;
    std::function<QString(QPoint global_at)> choose_menu;  // "Connect", "Remove" or ""

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void build(const QString& title);
    QWidget* build_this_desk();
    QWidget* build_remote_desk();

    Stores stores_;
    Settings settings_;
    ConnectFn connect_;
    LocalAgent local_;
    QTimer tick_;
    bool connecting_ = false;

    QLabel* id_ = nullptr;
    QLabel* service_ = nullptr;
    QLabel* unattended_ = nullptr;
    QComboBox* target_ = nullptr;
    QLineEdit* password_ = nullptr;
    QPushButton* connect_button_ = nullptr;
    QLabel* status_ = nullptr;
    QListWidget* recent_ = nullptr;
};

// Texts of the "This Desk" side.
QString service_text(const std::string& state);
QString unattended_text(bool on);

}  // namespace orvane::viewer
