// The session window's monitor choice and view-only switch on Qt's
// offscreen platform, against a scripted agent over TLS.
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QScrollBar>
#include <QtTest>

#include "orvane/monitors.h"
#include "orvane/protocol.h"
#include "orvane/viewer/canvas.h"
#include "orvane/viewer/session_window.h"
#include "orvane/viewer/stores.h"
#include "test_support.h"
#include "viewer_test_support.h"

using namespace orvane;
using namespace orvane::viewer;
using namespace orvane::viewer::test;
using orvane::test::TempDir;

namespace {

// Left: 1920 × 1080 at the origin; right: the primary, 1280 × 880, 200 lower.
const std::vector<MonitorEntry> TWO = {{0, 0, 0, 1920, 1080, false, "DP-1"}, {1, 1920, 200, 1280, 880, true, "HDMI-1"}};

struct MonitorFixture {
    TempDir home;
    AgentEnd agent;
    SessionWindow* window = nullptr;
    std::vector<MonitorChoice> remembered;

    explicit MonitorFixture(std::vector<MonitorEntry> monitors = TWO, SessionOptions options = {},
                            std::vector<std::string> features = {"clip", "files", FEATURE_MONITORS}) {
        auto [client, end] = connected(1280, 880, std::move(features));
        client.info.monitors = std::move(monitors);
        agent = std::move(end);
        auto core = std::make_shared<SessionCore>(std::move(client), nullptr, download_dir_in(home.path()));
        options.remember_monitor = [this](const MonitorChoice& c) { remembered.push_back(c); };
        window = new SessionWindow(nullptr, core, "10.0.0.9", std::move(options));
        Canvas* c = window->canvas();
        c->setFixedSize(QSize(960, 600) + QSize(c->verticalScrollBar()->sizeHint().width(),
                                                c->horizontalScrollBar()->sizeHint().height()));
        QCoreApplication::processEvents();
    }
    ~MonitorFixture() { delete window; }

    QStringList items() const {
        QStringList out;
        for (int i = 0; i < window->monitor_box()->count(); ++i) out << window->monitor_box()->itemText(i);
        return out;
    }
    void send_json_message(std::uint8_t type, const json& body) {
        const std::string text = to_json(body);
        agent.send(type, Bytes(text.begin(), text.end()));
    }
    // The next settings event, passing over everything else.
    json next_settings() {
        for (;;) {
            json e = agent.next_non_ack();
            if (e.is_null() || e.value("t", json()) == "settings") return e;
        }
    }
    void press(int qt_key, Qt::KeyboardModifiers mods, quint32 keysym) {
        QKeyEvent down(QEvent::KeyPress, qt_key, mods, 0, keysym, 0);
        QCoreApplication::sendEvent(window->canvas(), &down);
        QKeyEvent up(QEvent::KeyRelease, qt_key, mods, 0, keysym, 0);
        QCoreApplication::sendEvent(window->canvas(), &up);
    }
};

}  // namespace

class MonitorWidgetTest : public QObject {
    Q_OBJECT

private slots:
    void withoutTheFeatureNothingChangesOnTheWire() {
        MonitorFixture f(TWO, {}, {"clip", "files"});
        const json first = f.next_settings();
        QVERIFY2(!first.contains("monitor"), first.dump().c_str());
        QVERIFY(!f.window->monitor_box()->isVisibleTo(f.window));
        QVERIFY(!f.window->monitor_choice());
    }

    void theBoxListsTheMonitorsAndAChoiceGoesIntoTheSettings() {
        MonitorFixture f;
        QCOMPARE(f.next_settings()["monitor"], 1);  // the primary to begin with
        QVERIFY(f.window->monitor_box()->isVisibleTo(f.window));
        QCOMPARE(f.items(), (QStringList{"1 DP-1", "2 HDMI-1 (primary)", "All"}));
        QCOMPARE(f.window->monitor_box()->currentIndex(), 1);

        f.window->monitor_box()->setCurrentIndex(2);
        emit f.window->monitor_box()->activated(2);
        QCOMPARE(f.next_settings()["monitor"], "all");
        QCOMPARE(f.remembered.back(), (MonitorChoice{true, 0}));

        // Ctrl+Alt+Page Down wraps from "All" to the first; the key is not sent.
        f.press(Qt::Key_PageDown, Qt::ControlModifier | Qt::AltModifier, 0xff56);
        QCOMPARE(f.next_settings()["monitor"], 0);
        QCOMPARE(f.window->monitor_box()->currentIndex(), 0);
        f.press(Qt::Key_PageUp, Qt::ControlModifier | Qt::AltModifier, 0xff55);
        QCOMPARE(f.next_settings()["monitor"], "all");
        for (json e = f.agent.next_non_ack(0.3); !e.is_null(); e = f.agent.next_non_ack(0.3))
            QVERIFY2(e.value("vk", 0) != 0x22 && e.value("vk", 0) != 0x21, e.dump().c_str());
    }

    void aRememberedChoiceIsAskedForWhileItsMonitorIsThere() {
        SessionOptions options;
        options.monitor = MonitorChoice{false, 0};
        MonitorFixture f(TWO, options);
        QCOMPARE(f.next_settings()["monitor"], 0);

        options.monitor = MonitorChoice{false, 5};  // gone since: the primary
        MonitorFixture g(TWO, options);
        QCOMPARE(g.next_settings()["monitor"], 1);
    }

    void aNewListAndAFallbackFromTheAgentUpdateTheBox() {
        MonitorFixture f;
        f.next_settings();
        f.window->choose_monitor({false, 0});
        f.next_settings();

        const std::vector<MonitorEntry> one = {{0, 1920, 200, 1280, 880, true, "HDMI-1"}};
        f.send_json_message(MSG_MONITORS, {{"monitors", monitors_json(one)}});
        f.send_json_message(MSG_MONITOR_SHOWN, monitor_shown_json({{false, 0}, 1920, 200, 1280, 880,
                                                                   "monitor 1 (DP-1) was disconnected; showing the primary monitor"}));
        QTRY_COMPARE_WITH_TIMEOUT(f.items(), (QStringList{"1 HDMI-1 (primary)"}), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(f.window->status_label()->text().contains("DP-1) was disconnected"), 5000);
        QCOMPARE(f.window->monitor_choice(), (MonitorChoice{false, 0}));
        QCOMPARE(f.window->shown()->w, 1280);
        // Malformed messages of the extension are dropped; the session goes on.
        f.agent.send(MSG_MONITORS, Bytes{'{', 'x'});
        f.send_json_message(MSG_MONITOR_SHOWN, json{{"monitor", "all"}});
        f.agent.send(MSG_FRAME, frame_payload(solid(1280, 880, 0, 0, 0)));
        QTRY_VERIFY_WITH_TIMEOUT(f.window->canvas()->photo().width() > 1, 5000);
        QVERIFY(f.window->core().alive());
    }

    void allIsDrawnWithTheGapsBetweenMonitors() {
        MonitorFixture f;
        f.next_settings();
        f.window->choose_monitor({true, 0});
        f.send_json_message(MSG_MONITOR_SHOWN, monitor_shown_json({{true, 0}, 0, 0, 3200, 1080, ""}));
        QTRY_VERIFY_WITH_TIMEOUT(f.window->shown() && f.window->shown()->choice.all, 5000);
        f.agent.send(MSG_FRAME, frame_payload(solid(3200, 1080, 0, 200, 0)));
        QTRY_VERIFY_WITH_TIMEOUT(f.window->canvas()->photo().width() == 960, 5000);
        const QImage photo = f.window->canvas()->photo();  // 960 × 324: 0.3 of the area
        auto green = [&](int x, int y) {
            const QColor c(photo.pixel(x, y));
            return c.green() > 180 && c.red() < 30 && c.blue() < 30;  // JPEG's few levels off
        };
        int gap_marked = 0;
        for (int y = 2; y < 58; ++y)
            for (int x = 580; x < 956; ++x) gap_marked += green(x, y) ? 0 : 1;
        QVERIFY2(gap_marked > 1000, std::to_string(gap_marked).c_str());  // above the right monitor
        for (int y = 0; y < 320; y += 7)
            for (int x = 0; x < 570; x += 7) QVERIFY(green(x, y));   // the left monitor
        for (int y = 64; y < 320; y += 7)
            for (int x = 580; x < 956; x += 7) QVERIFY(green(x, y));  // the right one
    }

    void viewOnlySendsNoPointerKeysOrClipboard() {
        SessionOptions options;
        options.view_only = true;  // as the command line's --view-only starts it
        MonitorFixture f(TWO, options);
        QVERIFY(f.window->view_only_box()->isChecked());
        f.next_settings();
        f.agent.send(MSG_FRAME, frame_payload(solid(1280, 880, 0, 0, 0)));
        QTRY_VERIFY_WITH_TIMEOUT(f.window->canvas()->photo().width() > 1, 5000);
        f.window->mouse("move", 0, QPoint(480, 300));
        f.window->mouse("down", 1, QPoint(480, 300));
        f.press(Qt::Key_A, Qt::NoModifier, 0x61);
        QGuiApplication::clipboard()->setText("not for the remote side");
        QTest::qWait(400);
        for (json e = f.agent.next_non_ack(0.3); !e.is_null(); e = f.agent.next_non_ack(0.3)) {
            const json t = e.value("t", json());
            QVERIFY2(t == "settings", e.dump().c_str());
            QVERIFY2(e.value("type", 0) != MSG_CLIP, e.dump().c_str());
        }

        // Off again: the pointer goes through.
        f.window->view_only_box()->setChecked(false);
        QVERIFY(!f.window->view_only());
        f.window->mouse("move", 0, QPoint(480, 300));
        json e;
        do e = f.agent.next_non_ack(); while (!e.is_null() && e.value("t", json()) != "move");
        QCOMPARE(e["t"], "move");
    }

    void theChoiceIsKeptPerTargetOfTheRecentList() {
        TempDir home;
        const Stores stores(home.path());
        stores.save_host("10.0.0.9");
        stores.save_host("123456789");
        stores.set_monitor_choice("10.0.0.9", "all");
        stores.set_monitor_choice("123456789", "1");
        QCOMPARE(stores.monitor_choice("10.0.0.9"), std::optional<std::string>("all"));
        QCOMPARE(stores.monitor_choice("123456789"), std::optional<std::string>("1"));
        stores.forget_host("10.0.0.9");
        stores.set_monitor_choice("123456789", "0");  // a change drops targets no longer listed
        QCOMPARE(stores.monitor_choice("10.0.0.9"), std::nullopt);
        QCOMPARE(stores.monitor_choice("123456789"), std::optional<std::string>("0"));
        QCOMPARE(choice_from_text("all"), (std::optional<MonitorChoice>{{true, 0}}));
        QCOMPARE(choice_from_text("3"), (std::optional<MonitorChoice>{{false, 3}}));
        QCOMPARE(choice_from_text("-1"), std::nullopt);
        QCOMPARE(choice_from_text("99"), std::nullopt);
    }
};

QTEST_MAIN(MonitorWidgetTest)
#include "monitor_widget_test.moc"
