/*
 * Catches the line edit panel on its way to the base style. A panel whose painter state allows an
 * exact copy is looked up in entries_ by its Look; a miss renders it through the base style into
 * the next entry, and hit and miss both end in the one drawPixmap. Everything else goes straight
 * to the base style.
 */
#include "gui/panel_cache_style.h"

#include <QApplication>
#include <QPainter>
#include <QStyleOption>
#include <cmath>

namespace kl::gui {

PanelCacheStyle::PanelCacheStyle() : QProxyStyle(QApplication::style()->name()) {}

void PanelCacheStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                                    const QWidget* widget) const {
  const auto* frame = qstyleoption_cast<const QStyleOptionFrame*>(option);
  const qreal dpr = painter->device() ? painter->device()->devicePixelRatio() : 1.0;
  // Only where a copied pixmap gives the very pixels: whole device pixels to
  // a pixel, a whole-pixel offset and the usual painter state.
  const bool copyable =
      element == PE_PanelLineEdit && frame && !option->rect.isEmpty() && dpr == std::floor(dpr) && dpr >= 1 &&
      painter->transform().type() <= QTransform::TxTranslate &&
      painter->transform().dx() == std::floor(painter->transform().dx()) &&
      painter->transform().dy() == std::floor(painter->transform().dy()) && painter->opacity() == 1.0 &&
      painter->compositionMode() == QPainter::CompositionMode_SourceOver;
  if (!copyable) {
    QProxyStyle::drawPrimitive(element, option, painter, widget);
    return;
  }
  // The position is left out of the key, so boxes of one size and state share an entry wherever
  // they stand.
  const Look look{option->rect.size(),
                  static_cast<int>(option->state),
                  option->palette.cacheKey(),
                  static_cast<int>(option->direction),
                  frame->lineWidth,
                  frame->midLineWidth,
                  static_cast<int>(frame->features),
                  static_cast<int>(frame->frameShape),
                  static_cast<int>(dpr)};
  const Entry* hit = nullptr;
  for (const Entry& e : entries_) {
    if (!e.pixmap.isNull() && e.look == look) {
      hit = &e;
      break;
    }
  }
  if (!hit) {
    Entry& e = entries_[next_];
    next_ = (next_ + 1) % entries_.size();
    e.look = look;
    // A 100 by 20 box at ratio 2 needs 200 by 40 pixels; the ratio set next lets the painter go on
    // in box coordinates.
    e.pixmap = QPixmap(option->rect.size() * dpr);
    e.pixmap.setDevicePixelRatio(dpr);
    // A new pixmap has undefined contents, and pixels the style leaves unpainted must let the
    // background through.
    e.pixmap.fill(Qt::transparent);
    QStyleOptionFrame at(*frame);
    at.rect.moveTo(0, 0);
    QPainter p(&e.pixmap);
    p.setPen(painter->pen());
    p.setBrush(painter->brush());
    p.setFont(painter->font());
    p.setRenderHints(painter->renderHints());
    QProxyStyle::drawPrimitive(element, &at, &p, widget);
    p.end();
    hit = &e;
  }
  painter->drawPixmap(option->rect.topLeft(), hit->pixmap);
}

}  // namespace kl::gui
