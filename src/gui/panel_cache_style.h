// A style for boxes that are repainted far more often than their look
// changes: the line box of the compile dialog shows a new number at every
// yield of the compile loop, and drawing the box's antialiased frame cost
// more than the rest of the dialog's work. The panel is drawn once per look
// into a pixmap and copied from there.
#pragma once

#include <QPixmap>
#include <QProxyStyle>
#include <array>

namespace kl::gui {

class PanelCacheStyle : public QProxyStyle {
 public:
  // A proxy of a fresh instance of the application's style.
  PanelCacheStyle();

  void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override;

 private:
  // What the panel's pixels depend on.
  struct Look {
    QSize size;
    int state = 0;
    qint64 palette = 0;
    int direction = 0;
    int lineWidth = 0;
    int midLineWidth = 0;
    int features = 0;
    int shape = 0;
    int dpr = 1;
    bool operator==(const Look&) const = default;
  };
  struct Entry {
    Look look;
    QPixmap pixmap;
  };

  // A few boxes share the style; the oldest look gives way.
  mutable std::array<Entry, 8> entries_;
  mutable size_t next_ = 0;
};

}  // namespace kl::gui
