#include "orvane/viewer/connect_flow.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QMessageBox>
#include <QWidget>
#include <exception>
#include <thread>

#include "orvane/viewer/connector.h"
#include "orvane/viewer/session_window.h"

namespace orvane::viewer {

bool confirm_fingerprint_dialog(QWidget* parent, const std::string& label, const std::string& fingerprint) {
    const QString text = QString::fromStdString(
        "First time connecting to " + label + ".\n\nIts security fingerprint is:\n\n" + fingerprint +
        "\n\nOnly continue if this matches the fingerprint shown on that machine.\n\nTrust this device?");
    QMessageBox box(QMessageBox::Question, "Verify device identity", text, QMessageBox::Yes | QMessageBox::No, parent);
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(QMessageBox::Yes);
    return box.exec() == QMessageBox::Yes;
}

ConnectFlow::ConnectFlow(QWidget* root, Stores stores) : root_(root), stores_(std::move(stores)) {
    confirm_fp = [this](const std::string& label, const std::string& fp) {
        return confirm_fingerprint_dialog(root_, label, fp);
    };
    show_error = [this](const QString& title, const QString& text) {
        // Plain text: a rejection's text comes from the agent.
        QMessageBox box(QMessageBox::Critical, title, text, QMessageBox::Ok, root_);
        box.setTextFormat(Qt::PlainText);
        box.exec();
    };
}

bool ConnectFlow::start_connect(const std::string& target, const std::string& password, const std::string& relay,
                                const std::string& relay_key) {
    auto connector = std::make_shared<Connector>(ConnectParams{target, password, relay, relay_key}, stores_);

    // The question is asked on the GUI thread while the worker waits for it.
    const ConfirmFingerprint ask_on_gui = [this](const std::string& label, const std::string& fp) {
        bool yes = false;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [&] { yes = confirm_fp(label, fp); }, Qt::BlockingQueuedConnection);
        return yes;
    };

    ClientConnection result;
    std::exception_ptr failure;
    QEventLoop loop;
    std::jthread worker([&] {
        try {
            result = connector->open_conn(ask_on_gui, std::nullopt);
        } catch (...) {
            failure = std::current_exception();
        }
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    // Paints and timers go on; clicks and keys wait until the attempt is over.
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    worker.join();

    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const FingerprintMismatch& e) {
            show_error("SECURITY WARNING", QString::fromStdString(e.what()));
        } catch (const std::exception& e) {
            show_error("Connection failed", QString::fromStdString(target + ": " + e.what()));
        }
        return false;
    }

    stores_.save_host(target);
    connector->set_ticket(result.info.ticket);
    auto core = std::make_shared<SessionCore>(
        std::move(result), [connector] { return connector->reconnect(); }, download_dir_in(stores_.home()), timing);
    SessionOptions options;
    options.view_only = view_only;
    if (const auto remembered = stores_.monitor_choice(target)) options.monitor = choice_from_text(*remembered);
    options.remember_monitor = [stores = stores_, target](const MonitorChoice& choice) {
        stores.set_monitor_choice(target, choice_text(choice));
    };
    last_window_ = new SessionWindow(root_, core, target, std::move(options));
    return true;
}

}  // namespace orvane::viewer
