// The session window's drawing surface: a black, scrollable area with one
// picture placed at a point of its scroll region.
#pragma once

#include <QAbstractScrollArea>
#include <QImage>
#include <QPoint>
#include <functional>

namespace orvane::viewer {

class Canvas : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit Canvas(QWidget* parent = nullptr);

    // The picture's own image at width × height in the display's 32-bit
    // form, kept from the last draw when the size is the same, for the
    // caller to draw into before place() shows it.
    QImage& photo_buffer(int width, int height);
    // Shows the picture with its top-left corner at `at`, in a scroll region
    // of scroll_w × scroll_h, and asks for a repaint.
    void place(QPoint at, int scroll_w, int scroll_h);
    const QImage& photo() const { return photo_; }
    QPoint picture_pos() const { return at_; }

    // A point of the visible area in scroll-region coordinates.
    QPoint to_canvas(QPoint viewport_point) const;
    QSize canvas_size() const { return viewport()->size(); }

    // Mouse callbacks: kind "move", "down", "up", button 1..3, position in
    // scroll-region coordinates; wheel with the windowing system's delta.
    std::function<void(const char* kind, int button, QPoint at)> on_mouse;
    std::function<void(int delta)> on_wheel;
    // The visible area changed size.
    std::function<void()> on_resize;

protected:
    void paintEvent(QPaintEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void mouseDoubleClickEvent(QMouseEvent*) override;
    void wheelEvent(QWheelEvent*) override;
    void scrollContentsBy(int, int) override { viewport()->update(); }
    void resizeEvent(QResizeEvent*) override;

private:
    void update_scrollbars();
    void button_event(QMouseEvent* event, const char* kind);

    QImage photo_;
    QPoint at_;
    int scroll_w_ = 1, scroll_h_ = 1;
};

}  // namespace orvane::viewer
