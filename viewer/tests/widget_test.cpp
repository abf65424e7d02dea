// The viewer's windows on Qt's offscreen platform: the session window's
// display loop, input and housekeeping against a scripted agent over TLS,
// the remote file browser, the main window and the Connect action.
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QtTest>

#include "agent_test_support.h"
#include "orvane/agent/files.h"
#include "orvane/protocol.h"
#include "orvane/viewer/canvas.h"
#include "orvane/viewer/connect_flow.h"
#include "orvane/viewer/main_window.h"
#include "orvane/viewer/remote_browser.h"
#include "orvane/viewer/session_window.h"
#include "test_support.h"
#include "viewer_test_support.h"

using namespace orvane;
using namespace orvane::viewer;
using namespace orvane::viewer::test;
using orvane::test::read_file;
using orvane::test::TempDir;
using orvane::test::write_file;

namespace {

// A session window on a scripted agent; the canvas is held at a fixed size.
struct Fixture {
    TempDir home;
    AgentEnd agent;
    SessionWindow* window = nullptr;

    explicit Fixture(int remote_w = 1920, int remote_h = 1080, QSize canvas = {960, 600},
                     std::vector<std::string> features = {"clip", "files"}) {
        auto [client, end] = connected(remote_w, remote_h, std::move(features));
        agent = std::move(end);
        auto core = std::make_shared<SessionCore>(std::move(client), nullptr, download_dir_in(home.path()));
        window = new SessionWindow(nullptr, core, "10.0.0.9");
        // Sized so that the visible area, inside its scrollbars, is `canvas`.
        Canvas* c = window->canvas();
        c->setFixedSize(canvas + QSize(c->verticalScrollBar()->sizeHint().width(),
                                       c->horizontalScrollBar()->sizeHint().height()));
        QCoreApplication::processEvents();
    }
    ~Fixture() { delete window; }

    // Sends a picture and waits until the display loop has shown it.
    void show_picture(const RgbPicture& picture) {
        const int before = window->canvas()->photo().cacheKey();
        agent.send(MSG_FRAME, frame_payload(picture));
        QTRY_VERIFY_WITH_TIMEOUT(window->canvas()->photo().cacheKey() != before, 10000);
    }
};

// The next event from the viewer that is input or a request: acknowledgements,
// settings re-sent after a resize and the release of keys when another
// window takes the focus are passed over.
json next_input(AgentEnd& agent, double seconds = 5) {
    for (;;) {
        json e = agent.next_non_ack(seconds);
        const json kind = e.is_object() ? e.value("t", json()) : json();
        if (kind != "settings" && kind != "release_all") return e;
    }
}

// Paints of one widget, and ticks of any timer that repeats (a poll), seen
// by an application-wide event filter.
struct PaintAndPollWatch : QObject {
    QWidget* watched = nullptr;
    int paints = 0;
    int repeating_ticks = 0;
    explicit PaintAndPollWatch(QWidget* w) : watched(w) { QCoreApplication::instance()->installEventFilter(this); }
    ~PaintAndPollWatch() override { QCoreApplication::instance()->removeEventFilter(this); }
    bool eventFilter(QObject* object, QEvent* event) override {
        if (object == watched && event->type() == QEvent::Paint) ++paints;
        if (event->type() == QEvent::Timer)
            if (auto* timer = qobject_cast<QTimer*>(object); timer && !timer->isSingleShot()) ++repeating_ticks;
        return false;
    }
};

QKeyEvent key_event(QEvent::Type type, int qt_key, quint32 keysym) {
    return QKeyEvent(type, qt_key, Qt::NoModifier, 0, keysym, 0);
}

}  // namespace

class WidgetTest : public QObject {
    Q_OBJECT

private slots:
    void sessionStartsBySendingTheSettings() {
        Fixture f;
        const json first = f.agent.next_non_ack();
        QCOMPARE(first["t"], "settings");
        QCOMPARE(first["quality"], 90);
        QCOMPARE(first["codec"], "jpeg");
        QCOMPARE(first["fps"], 25);
        QCOMPARE(f.window->windowTitle(), QString("Orvane Remote Desktop - remote (10.0.0.9)"));
    }

    void pictureIsFittedCentredOrShownWholeWithScrollbars() {
        Fixture f;
        f.show_picture(solid(1920, 1080, 0, 128, 0));
        QCOMPARE(f.window->canvas()->canvas_size(), QSize(960, 600));
        QCOMPARE(f.window->view().x, 0);
        QCOMPARE(f.window->view().y, 30);
        QCOMPARE(f.window->view().w, 960);
        QCOMPARE(f.window->view().h, 540);
        QCOMPARE(f.window->scale_pct(), 50);
        QCOMPARE(f.window->canvas()->photo().size(), QSize(960, 540));
        QCOMPARE(f.window->canvas()->picture_pos(), QPoint(0, 30));

        f.window->fit_box()->setChecked(false);
        f.window->draw();
        QCOMPARE(f.window->canvas()->photo().size(), QSize(1920, 1080));
        QCOMPARE(f.window->canvas()->picture_pos(), QPoint(0, 0));
        QCOMPARE(f.window->scale_pct(), 100);
        QVERIFY(f.window->canvas()->horizontalScrollBar()->maximum() > 0);
        QVERIFY(f.window->canvas()->verticalScrollBar()->maximum() > 0);
        // Unticking asked the agent for its full size again.
        json e;
        do e = f.agent.next_non_ack(); while (!e.is_null() && e["scale"] != 1.0);
        QCOMPARE(e["t"], "settings");
    }

    // Nothing polls the session: a picture that arrives is drawn and painted
    // because the core told the window, and no timer repeats meanwhile.
    void aPictureIsPaintedOnArrivalWithoutPolling() {
        Fixture f;
        f.agent.next_non_ack();  // settings
        PaintAndPollWatch watch(f.window->canvas()->viewport());
        QTest::qWait(300);  // a still session
        QCOMPARE(watch.repeating_ticks, 0);

        const int paints_before = watch.paints;
        f.agent.send(MSG_FRAME, frame_payload(solid(960, 600, 0, 128, 0)));
        QTRY_VERIFY_WITH_TIMEOUT(watch.paints > paints_before, 10000);
        const QImage& photo = f.window->canvas()->photo();
        QCOMPARE(photo.size(), QSize(960, 600));  // shown at its own size, from the decoded form as it is
        const QColor centre = photo.pixelColor(480, 300);
        QVERIFY2(std::abs(centre.red()) <= 2 && std::abs(centre.green() - 128) <= 2 && std::abs(centre.blue()) <= 2,
                 qPrintable(centre.name()));
        QCOMPARE(watch.repeating_ticks, 0);
    }

    void withH264OnBothSidesTheSessionAsksForVideo() {
        Fixture f(1920, 1080, {960, 600}, {"clip", "files", "h264"});
        const json first = f.agent.next_non_ack();  // its scale follows the window's first size
        QCOMPARE(first["codec"], "h264");
        QCOMPARE(first["fps"], 30);
        QCOMPARE(first["quality"], 90);
        f.window->quality_box()->setCurrentIndex(1);  // "Medium"
        f.window->apply_quality();
        json e;
        do e = f.agent.next_non_ack(); while (!e.is_null() && e["quality"] != 75);
        QCOMPARE(e["fps"], 30);
        QCOMPARE(e["codec"], "h264");
    }

    void aSmallWindowAsksForASmallerStream() {
        Fixture f(1920, 1080, {480, 270});
        f.window->draw();
        QCOMPARE(*f.window->sent_scale(), 0.25);
        f.window->quality_box()->setCurrentIndex(2);  // "Low"
        f.window->apply_quality();
        json e;
        do e = f.agent.next_non_ack(); while (!e.is_null() && e["quality"] != 50);
        QCOMPARE(e["scale"], 0.25);
        QCOMPARE(e["sharp"], false);
        QCOMPARE(e["fps"], 15);
    }

    void pointerEventsAreFractionsOfThePictureAndMarginsSendNothing() {
        Fixture f;
        f.show_picture(solid(1920, 1080, 0, 0, 0));
        f.agent.next_non_ack();  // settings
        QWidget* viewport = f.window->canvas()->viewport();
        const auto mouse = [&](QEvent::Type type, Qt::MouseButton button, QPoint at) {
            QMouseEvent event(type, at, viewport->mapToGlobal(at), button,
                              type == QEvent::MouseButtonRelease ? Qt::NoButton : button, Qt::NoModifier);
            QCoreApplication::sendEvent(viewport, &event);
        };
        mouse(QEvent::MouseMove, Qt::NoButton, QPoint(480, 300));
        json e = next_input(f.agent);
        QVERIFY2(e["t"] == "move", e.dump().c_str());
        QCOMPARE(e["x"].get<double>(), 0.5);
        QCOMPARE(e["y"].get<double>(), 0.5);

        // Pressed on the picture, released in the margin above it.
        mouse(QEvent::MouseButtonPress, Qt::RightButton, QPoint(96, 84));
        e = next_input(f.agent);
        QCOMPARE(e["t"], "down");
        QCOMPARE(e["b"], 3);
        QCOMPARE(e["x"].get<double>(), 0.1);
        QCOMPARE(e["y"].get<double>(), 0.1);
        mouse(QEvent::MouseButtonRelease, Qt::RightButton, QPoint(96, 10));
        QVERIFY(next_input(f.agent, 0.5).is_null());
    }

    void keysGoOutAsVirtualKeysAndAreReleasedWhenFocusLeaves() {
        Fixture f;
        f.agent.next_non_ack();  // settings
        struct Case {
            int qt_key;
            quint32 keysym;
            int vk;
        } cases[] = {
            {Qt::Key_Control, 0xFFE4, 0xA3},  // right Control stays right
            {Qt::Key_Shift, 0xFFE1, 0xA0},
            {Qt::Key_Exclam, 0x21, 0x31},     // Shift+1 is the "1" key
            {Qt::Key_A, 0x41, 0x41},
            {Qt::Key_F5, 0, 0x74},            // no keysym: Qt's key code
            {Qt::Key_Tab, 0xFF09, 0x09},
        };
        for (const Case& c : cases) {
            QKeyEvent press = key_event(QEvent::KeyPress, c.qt_key, c.keysym);
            QVERIFY(QCoreApplication::sendEvent(f.window->quality_box(), &press));  // any child widget
            QCOMPARE(f.agent.next_non_ack(), ev_key(true, c.vk));
        }
        QKeyEvent unknown = key_event(QEvent::KeyPress, Qt::Key_unknown, 0);
        QCoreApplication::sendEvent(f.window->canvas(), &unknown);
        QKeyEvent release = key_event(QEvent::KeyRelease, Qt::Key_A, 0x41);
        QCoreApplication::sendEvent(f.window->canvas(), &release);
        QCOMPARE(f.agent.next_non_ack(), ev_key(false, 0x41));  // code 0 was neither sent nor held
        QCOMPARE(f.window->held().size(), 5);

        f.window->_release_all();
        std::set<int> released;
        for (int i = 0; i < 5; ++i) released.insert(f.agent.next_non_ack()["vk"].get<int>());
        QCOMPARE(released, (std::set<int>{0xA3, 0xA0, 0x31, 0x74, 0x09}));
        QCOMPARE(f.agent.next_non_ack(), ev_simple(InputKind::release_all));
        QVERIFY(f.window->held().isEmpty());
    }

    void clipboardGoesBothWaysWithoutEcho() {
        QGuiApplication::clipboard()->setText("there before");
        Fixture f;
        f.agent.next_non_ack();  // settings
        QVERIFY(f.agent.next_non_ack(0.6).is_null());  // the text of the start is not sent

        QGuiApplication::clipboard()->setText("copied here");
        QTest::qWait(500);  // one housekeeping tick
        json e = next_input(f.agent, 2);
        QVERIFY2(e == json({{"type", MSG_CLIP}, {"payload", "copied here"}}), e.dump().c_str());

        const std::string remote = "copied there";
        f.agent.send(MSG_CLIP, Bytes(remote.begin(), remote.end()));
        QTRY_COMPARE_WITH_TIMEOUT(QGuiApplication::clipboard()->text(), QString("copied there"), 5000);
        QTest::qWait(900);
        QVERIFY(f.agent.next_non_ack(0.3).is_null());  // applied, not sent back
    }

    void statusShowsNoticesThenDisconnected() {
        Fixture f;
        f.window->show_notice("Downloading a.txt  50%", 0.5);
        f.window->draw();
        QCOMPARE(f.window->status_label()->text(), QString("Downloading a.txt  50%"));
        f.agent.conn->close();  // no reconnect function: the session ends
        QTRY_COMPARE_WITH_TIMEOUT(f.window->status_label()->text(), QString("Disconnected"), 10000);
    }

    void browserListsOpensAndDownloads() {
        Fixture f;
        f.agent.next_non_ack();  // settings
        f.window->open_browser();
        RemoteBrowser* b = f.window->browser();
        QVERIFY(b);
        QCOMPARE(b->path_label()->text(), QString("Loading..."));
        QCOMPARE(next_input(f.agent), ev_ls(""));
        QString informed;
        b->inform = [&](const QString& text) { informed = text; };

        const json listing = json::parse(R"({"path": "C:\\Users", "items": [
            {"n": "Public", "d": true, "p": "C:\\Users\\Public"},
            {"n": "Temp", "d": true, "p": "C:\\Users\\Temp"},
            {"n": "a.txt", "d": false, "p": "C:\\Users\\a.txt", "s": 1536},
            {"n": "b.txt", "d": false, "p": "C:\\Users\\b.txt", "s": 100}]})");
        f.agent.send(MSG_FILE, file_message(FILE_LISTING, listing));
        QTRY_COMPARE_WITH_TIMEOUT(b->list()->count(), 4, 5000);
        QCOMPARE(b->path_label()->text(), QString("C:\\Users"));
        QCOMPARE(b->list()->item(0)->text(), QString("[ Public ]"));
        QCOMPARE(b->list()->item(2)->text(), QString("a.txt      1.5 KB"));

        for (int row : {0, 2, 3}) b->list()->item(row)->setSelected(true);
        b->download();
        json got = next_input(f.agent);
        QVERIFY2(got == ev_get({"C:\\Users\\a.txt", "C:\\Users\\b.txt"}), got.dump().c_str());
        QCOMPARE(QString::fromStdString(f.window->notice_text()), QString("Requested 2 file(s)..."));

        b->list()->clearSelection();
        b->list()->item(0)->setSelected(true);
        b->list()->item(1)->setSelected(true);
        QTest::keyClick(b->list(), Qt::Key_Return);
        QCOMPARE(informed, QString("Select one or more files (not folders)."));

        b->list()->clearSelection();
        b->list()->item(0)->setSelected(true);
        b->open_sel();
        QCOMPARE(next_input(f.agent), ev_ls("C:\\Users\\Public"));
        b->up();
        QCOMPARE(next_input(f.agent), ev_ls("C:\\"));

        // Thousands of rows, odd names and odd items are shown as they come.
        json many = json::array();
        for (int i = 0; i < 5000; ++i)
            many.push_back({{"n", "f" + std::to_string(i) + "\n<b>\xff"}, {"d", false}, {"p", "x"}, {"s", -1}});
        many.push_back(42);
        b->show_listing({{"path", 17}, {"items", many}});
        QCOMPARE(b->list()->count(), 5001);
        QCOMPARE(b->path_label()->text(), QString("This PC"));
        b->show_listing(json::array());
        QCOMPARE(b->list()->count(), 0);

        // A listing for a browser that was closed is dropped. Clipboard text
        // sent after it marks when the listing has arrived and a housekeeping
        // tick has run since.
        b->close();
        QTRY_VERIFY(!f.window->browser());
        f.agent.send(MSG_FILE, file_message(FILE_LISTING, listing));
        const std::string marker = "sent after the listing";
        f.agent.send(MSG_CLIP, Bytes(marker.begin(), marker.end()));
        QTRY_COMPARE_WITH_TIMEOUT(QGuiApplication::clipboard()->text(), QString::fromStdString(marker), 5000);
        QVERIFY(!f.window->core().take_listing());
    }

    void mainWindowConnectsCleanTargetsAndKeepsRecents() {
        TempDir home, agent_dir;
        Stores stores(home.path());
        stores.save_host("old-host");
        std::vector<std::string> calls;
        QString status_during;
        bool succeed = false;
        bool try_close = false, closed_during = false;
        LocalAgentConfig local;
        local.default_agent_dir = agent_dir.path();
        local.unit_files = {agent_dir / "none.service"};
        local.systemctl = "/nonexistent";
        MainWindow* w = nullptr;
        w = new MainWindow(
            "Orvane Remote Desktop", stores, Settings::object(),
            [&](const std::string& target, const std::string& password, const std::string&, const std::string&) {
                calls.push_back(target + "|" + password);
                status_during = w->status_label()->text();
                if (try_close) closed_during = w->close();
                if (succeed) stores.save_host(target);
                return succeed;
            },
            LocalAgent(local));
        QCOMPARE(w->recent_list()->item(0)->text(), QString("  old-host"));
        QCOMPARE(w->id_label()->text(), QString("not installed"));
        QCOMPARE(w->service_label()->text(), QString("Install the Orvane Remote service to allow incoming connections."));

        w->target_box()->setEditText("  123 456 789 ");
        w->password_field()->setText("pw");
        w->go();
        QCOMPARE(calls.back(), std::string("123456789|pw"));
        QCOMPARE(status_during, QString("Connecting to 123456789..."));
        QCOMPARE(w->password_field()->text(), QString("pw"));  // kept after a failure
        QCOMPARE(w->status_label()->text(), QString());

        succeed = true;
        w->password_field()->clear();
        w->go();
        QCOMPARE(status_during, QString("Waiting for the remote user to accept..."));
        QCOMPARE(w->recent_list()->item(0)->text(), QString("  123456789"));

        // Closing the window while an attempt runs is refused: the attempt
        // still writes its result into this window.
        QPointer<MainWindow> guard(w);
        w->setAttribute(Qt::WA_DeleteOnClose);
        try_close = true;
        w->go();
        try_close = false;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(guard);
        QVERIFY(!closed_during);

        w->choose_menu = [](QPoint) { return QString("Remove"); };
        const QRect first = w->recent_list()->visualItemRect(w->recent_list()->item(0));
        w->recent_menu(first.center());
        QCOMPARE(w->recent_list()->count(), 1);
        QCOMPARE(w->recent_list()->item(0)->text(), QString("  old-host"));
        delete w;
    }

    void passwordDialogRules() {
        TempDir home, agent_dir;
        write_file(agent_dir / "agent_id.txt", "123456789");
        LocalAgentConfig local;
        local.default_agent_dir = agent_dir.path();
        local.unit_files = {agent_dir / "none.service"};
        local.systemctl = "/nonexistent";
        MainWindow w("t", Stores(home.path()), Settings::object(), {}, LocalAgent(local));
        QCOMPARE(w.id_label()->text(), QString("123 456 789"));
        std::vector<std::optional<QString>> answers;
        QString error;
        w.ask_password = [&](const QString&) {
            auto a = answers.front();
            answers.erase(answers.begin());
            return a;
        };
        w.error_box = [&](const QString& text) { error = text; };

        answers = {QString("seven77")};
        w.set_pw();
        QCOMPARE(error, QString("Use at least 8 characters."));
        answers = {QString("eight888"), std::nullopt};
        w.set_pw();
        QCOMPARE(error, QString("The passwords do not match."));
        QVERIFY(!std::filesystem::exists(agent_dir / "agent_password.txt"));
        error.clear();
        answers = {QString("eight888"), QString("eight888")};
        w.set_pw();
        QCOMPARE(error, QString());
        QCOMPARE(read_file(agent_dir / "agent_password.txt"), std::string("eight888"));
        QTRY_COMPARE_WITH_TIMEOUT(w.unattended_label()->text(),
                                  QString("ON - a password lets you connect without anyone accepting."), 3000);

        w.ask_yes_no = [](const QString&) { return true; };
        w.clear_pw();
        QVERIFY(!std::filesystem::exists(agent_dir / "agent_password.txt"));
    }

    void settingsKeepTheLanCache() {
        TempDir home;
        Stores stores(home.path());
        write_file(stores.cfg_file(), R"({"lan": {"123456789": "192.168.1.7:5905"}})");
        MainWindow w("t", stores, stores._load_cfg(), {}, LocalAgent());
        QDialog* dialog = w.settings_dialog();
        dialog->findChild<QLineEdit*>("server")->setText("  relay.example:7000 ");
        dialog->findChild<QLineEdit*>("key")->setText("k");
        dialog->findChild<QPushButton*>("save")->click();
        const Settings saved = stores._load_cfg();
        QCOMPARE(saved["relay"], "relay.example:7000");
        QCOMPARE(saved["relay_key"], "k");
        QCOMPARE(saved["lan"]["123456789"], "192.168.1.7:5905");
        QCOMPARE(w.settings()["relay"], "relay.example:7000");
    }

    void connectActionReportsFailuresAndOpensSessions() {
        TempDir home, agent_home;
        agent::set_base_dir(agent_home.path());
        platform::fake::FakePlatform fake;
        fake.install();
        write_file(agent_home / "agent_password.txt", "right-password");
        agent::test::RunningListener agent;
        const std::string target = "127.0.0.1:" + std::to_string(agent.port());

        QWidget root;
        ConnectFlow flow(&root, Stores(home.path()));
        QString title, text;
        flow.show_error = [&](const QString& t, const QString& x) { title = t, text = x; };
        int asked = 0;
        flow.confirm_fp = [&](const std::string&, const std::string&) { return ++asked, true; };

        QVERIFY(!flow.start_connect(target, "wrong-password", "", ""));
        QCOMPARE(title, QString("Connection failed"));
        QCOMPARE(text, QString::fromStdString(target + ": wrong password"));
        QVERIFY(Stores(home.path()).load_hosts().empty());

        QVERIFY(!flow.start_connect("127.0.0.1:", "x", "", ""));
        QVERIFY(text.startsWith("127.0.0.1:: invalid port number"));

        QVERIFY(flow.start_connect(target, "right-password", "", ""));
        QCOMPARE(asked, 1);
        QCOMPARE(Stores(home.path()).load_hosts(), std::vector<std::string>{target});
        QVERIFY(flow.last_window());
        QVERIFY(flow.last_window()->windowTitle().endsWith(QString::fromStdString("(" + target + ")")));
        delete flow.last_window();

        write_file(Stores(home.path()).pins_file(), "{\"" + target + "\": \"AA:BB\"}");
        QVERIFY(!flow.start_connect(target, "right-password", "", ""));
        QCOMPARE(title, QString("SECURITY WARNING"));
        QVERIFY(text.startsWith("The identity of 127.0.0.1 has changed!"));
        agent::set_base_dir({});
    }
};

QTEST_MAIN(WidgetTest)
#include "widget_test.moc"
