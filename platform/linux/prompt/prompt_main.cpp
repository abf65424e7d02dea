// The access prompt shown on an X display: a topmost Yes/No question box
// that closes itself after the given number of seconds. No is its default
// and it takes no input in its first second, so a person typing elsewhere
// when it comes up lets nobody in.
//   orvane-prompt TITLE TEXT SECONDS
// Exit code: 6 Yes, 7 No (or closed), 100 timed out, 2 bad arguments.
#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <cstdlib>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORVANE_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(ORVANE_ADDRESS_SANITIZER)
// In builds with AddressSanitizer: the prompt starts with a fresh environment
// (as the display's user), so the test command's ASAN_OPTIONS do not reach
// it; Qt's D-Bus keeps a block until exit, which is no leak of ours.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }
#endif

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    const QString title = QString::fromUtf8(argv[1]);
    const QString text = QString::fromUtf8(argv[2]);  // begins with the requester's own words
    const int seconds = std::atoi(argv[3]);

    // Qt would take options such as "-stylesheet=..." out of its arguments;
    // the text comes from a stranger, so Qt sees only the program name.
    int qt_argc = 1;
    QApplication app(qt_argc, argv);

    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No);
    box.setObjectName("orvane-prompt");
    box.setTextFormat(Qt::PlainText);  // a requester's "<b>...</b>" is shown, not obeyed
    box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    box.setDefaultButton(QMessageBox::No);
    // Disabled buttons take neither clicks, nor Return, nor their shortcut
    // keys; closing the box is a No as always.
    for (QAbstractButton* button : box.buttons()) button->setEnabled(false);

    int result = 7;
    QTimer::singleShot(seconds * 1000, &box, [&] {
        result = 100;
        box.done(0);
    });
    box.show();
    box.raise();
    box.activateWindow();
    QTimer::singleShot(1000, &box, [&] {  // the first second counts from the box's showing
        for (QAbstractButton* button : box.buttons()) button->setEnabled(true);
        box.button(QMessageBox::No)->setFocus();
    });
    const int answer = box.exec();
    if (result == 100) return 100;
    return answer == QMessageBox::Yes ? 6 : 7;
}
