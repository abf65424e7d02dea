// The access prompt shown on an X display: a topmost Yes/No question box
// that closes itself after the given number of seconds.
//   orvane-prompt TITLE TEXT SECONDS
// Exit code: 6 Yes, 7 No (or closed), 100 timed out, 2 bad arguments.
#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    QApplication app(argc, argv);
    const int seconds = std::atoi(argv[3]);

    QMessageBox box(QMessageBox::Question, QString::fromUtf8(argv[1]), QString::fromUtf8(argv[2]),
                    QMessageBox::Yes | QMessageBox::No);
    box.setObjectName("orvane-prompt");
    box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    box.setDefaultButton(QMessageBox::No);

    int result = 7;
    QTimer::singleShot(seconds * 1000, &box, [&] {
        result = 100;
        box.done(0);
    });
    box.show();
    box.raise();
    box.activateWindow();
    const int answer = box.exec();
    if (result == 100) return 100;
    return answer == QMessageBox::Yes ? 6 : 7;
}
