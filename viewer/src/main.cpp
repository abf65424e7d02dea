// orvane-viewer [--view-only] [TARGET] | orvane-viewer --set-password - (the password on standard input)
#include <QApplication>
#include <QComboBox>
#include <string>

#include "orvane/net.h"
#include "orvane/viewer/connect_flow.h"
#include "orvane/viewer/local_agent.h"
#include "orvane/viewer/main_window.h"
#include "orvane/viewer/stores.h"

int main(int argc, char** argv) {
    using namespace orvane::viewer;
    if (argc >= 3 && std::string(argv[1]) == "--set-password") return elevated_set_password(argv[2]);

    orvane::ignore_sigpipe();
    // Qt sees only the program's name, so a target such as "-display" is
    // never taken for one of its options.
    int qt_argc = 1;
    QApplication app(qt_argc, argv);
    app.setApplicationName("Orvane Remote");

    std::string target;
    bool view_only = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--view-only")
            view_only = true;
        else if (!arg.starts_with("--") && target.empty())
            target = arg;
    }

    const Stores stores;
    ConnectFlow flow(nullptr, stores);
    flow.view_only = view_only;
    auto* window = new MainWindow(
        "Orvane Remote Desktop", stores, stores._load_cfg(),
        [&flow](const std::string& target, const std::string& password, const std::string& relay,
                const std::string& key) { return flow.start_connect(target, password, relay, key); },
        LocalAgent());
    flow.set_root(window);
    if (!target.empty()) window->target_box()->setEditText(QString::fromStdString(target));
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->show();
    // Closing the main window ends the program and every session with it.
    QObject::connect(window, &QObject::destroyed, &app, &QApplication::quit);
    return app.exec();
}
