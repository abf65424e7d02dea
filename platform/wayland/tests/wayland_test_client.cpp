// A full-screen Wayland window for the backend's tests: it paints a known
// pattern and reports on standard output what reaches it, one line each:
//   ready W H | move X Y | press B X Y | release B X Y | wheel DY
//   key KEY TEXT-HEX MODS | keyup KEY | clipboard TEXT-HEX | copied | focus in | focus out
// and takes commands on standard input:
//   pattern N | animate MS (a new pattern every MS ms; 0 stops) | copy TEXT-HEX | paste
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QSocketNotifier>
#include <QTimer>
#include <QWheelEvent>
#include <QWidget>

#include <unistd.h>

#include <cstdio>
#include <string>

#include "test_pattern.h"

namespace {

std::string hex(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    return bytes.isEmpty() ? "-" : bytes.toHex().toStdString();
}

void report(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

class PatternWindow : public QWidget {
public:
    PatternWindow() {
        setMouseTracking(true);
        setCursor(Qt::BlankCursor);
    }
    int pattern() const { return pattern_; }
    void set_pattern(int n) {
        pattern_ = n;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        for (const orvane::test::PatternCell& cell : orvane::test::pattern_cells(width(), height(), pattern_))
            p.fillRect(cell.x, cell.y, cell.w, cell.h, QColor(cell.r, cell.g, cell.b));
        if (!shown_) {
            shown_ = true;
            report("ready " + std::to_string(width()) + " " + std::to_string(height()));
        }
    }
    void mouseMoveEvent(QMouseEvent* e) override { report("move " + at(e)); }
    void mousePressEvent(QMouseEvent* e) override { report("press " + button(e) + " " + at(e)); }
    void mouseReleaseEvent(QMouseEvent* e) override { report("release " + button(e) + " " + at(e)); }
    void wheelEvent(QWheelEvent* e) override { report("wheel " + std::to_string(e->angleDelta().y())); }
    void keyPressEvent(QKeyEvent* e) override {
        report("key " + std::to_string(e->key()) + " " + hex(e->text()) + " " +
               std::to_string(static_cast<int>(e->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier))));
    }
    void keyReleaseEvent(QKeyEvent* e) override { report("keyup " + std::to_string(e->key())); }
    // The window is active while it has the seat's keyboard focus.
    void changeEvent(QEvent* e) override {
        if (e->type() == QEvent::ActivationChange) report(isActiveWindow() ? "focus in" : "focus out");
        QWidget::changeEvent(e);
    }

private:
    static std::string at(QMouseEvent* e) {
        const QPoint p = e->position().toPoint();
        return std::to_string(p.x()) + " " + std::to_string(p.y());
    }
    static std::string button(QMouseEvent* e) { return std::to_string(static_cast<int>(e->button())); }

    int pattern_ = 0;
    bool shown_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    PatternWindow window;
    window.showFullScreen();

    QTimer animation;
    QObject::connect(&animation, &QTimer::timeout, [&] { window.set_pattern((window.pattern() + 1) % 8); });

    std::string pending;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[4096];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof(buffer));
        if (n <= 0) {
            app.quit();
            return;
        }
        pending.append(buffer, static_cast<std::size_t>(n));
        for (std::size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
            const QString line = QString::fromStdString(pending.substr(0, end));
            const QString command = line.section(' ', 0, 0), argument = line.section(' ', 1);
            if (command == "pattern") {
                window.set_pattern(argument.toInt());
            } else if (command == "animate") {
                animation.stop();
                if (argument.toInt() > 0) animation.start(argument.toInt());
            } else if (command == "copy") {
                QApplication::clipboard()->setText(QString::fromUtf8(QByteArray::fromHex(argument.toLatin1())));
                report("copied");
            } else if (command == "paste") {
                report("clipboard " + hex(QApplication::clipboard()->text()));
            }
        }
    });
    return app.exec();
}
