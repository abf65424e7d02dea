#include "orvane/viewer/canvas.h"

#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>

namespace orvane::viewer {

namespace {

int button_number(Qt::MouseButton button) {
    switch (button) {
        case Qt::LeftButton: return 1;
        case Qt::MiddleButton: return 2;
        case Qt::RightButton: return 3;
        default: return 0;
    }
}

}  // namespace

Canvas::Canvas(QWidget* parent) : QAbstractScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setMouseTracking(true);
    viewport()->setCursor(Qt::ArrowCursor);
    viewport()->setAutoFillBackground(false);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
}

QImage& Canvas::photo_buffer(int width, int height) {
    if (photo_.width() != width || photo_.height() != height || photo_.format() != QImage::Format_RGB32)
        photo_ = QImage(width, height, QImage::Format_RGB32);
    return photo_;
}

void Canvas::place(QPoint at, int scroll_w, int scroll_h) {
    at_ = at;
    if (scroll_w != scroll_w_ || scroll_h != scroll_h_) {
        scroll_w_ = scroll_w;
        scroll_h_ = scroll_h;
        update_scrollbars();
    }
    viewport()->update();
}

void Canvas::update_scrollbars() {
    const QSize view = viewport()->size();
    horizontalScrollBar()->setRange(0, std::max(0, scroll_w_ - view.width()));
    horizontalScrollBar()->setPageStep(view.width());
    verticalScrollBar()->setRange(0, std::max(0, scroll_h_ - view.height()));
    verticalScrollBar()->setPageStep(view.height());
}

void Canvas::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    update_scrollbars();
    if (on_resize) on_resize();
}

QPoint Canvas::to_canvas(QPoint viewport_point) const {
    return viewport_point + QPoint(horizontalScrollBar()->value(), verticalScrollBar()->value());
}

void Canvas::paintEvent(QPaintEvent* event) {
    QPainter painter(viewport());
    painter.fillRect(event->rect(), Qt::black);
    if (!photo_.isNull())
        painter.drawImage(at_ - QPoint(horizontalScrollBar()->value(), verticalScrollBar()->value()), photo_);
}

void Canvas::mouseMoveEvent(QMouseEvent* event) {
    if (on_mouse) on_mouse("move", 0, to_canvas(event->position().toPoint()));
}

void Canvas::button_event(QMouseEvent* event, const char* kind) {
    const int button = button_number(event->button());
    if (button != 0 && on_mouse) on_mouse(kind, button, to_canvas(event->position().toPoint()));
}

void Canvas::mousePressEvent(QMouseEvent* event) { button_event(event, "down"); }
void Canvas::mouseReleaseEvent(QMouseEvent* event) { button_event(event, "up"); }
// A second press within the double-click time is still a press.
void Canvas::mouseDoubleClickEvent(QMouseEvent* event) { button_event(event, "down"); }

void Canvas::wheelEvent(QWheelEvent* event) {
    const int delta = event->angleDelta().y();
    if (delta != 0 && on_wheel) on_wheel(delta);
    event->accept();
}

}  // namespace orvane::viewer
