#include "gui/panel_cache_style.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QPalette>
#include <memory>
#include <string>

namespace kl::gui {
namespace {

// What a box looks like on the screen.
QImage Render(QWidget& w) {
  const qreal dpr = w.devicePixelRatio();
  QImage img(w.size() * dpr, QImage::Format_ARGB32_Premultiplied);
  img.setDevicePixelRatio(dpr);
  img.fill(Qt::magenta);
  w.render(&img);
  return img;
}

struct BoxLook {
  std::string name;
  QSize size;
  bool enabled;
  QColor base;  // invalid: the style's own
  Qt::LayoutDirection direction;
  bool frame;
};

// A plain box and one drawn through the cache, set up alike.
struct BoxPair {
  QLineEdit plain;
  QLineEdit cached;

  BoxPair(const BoxLook& look, QStyle* style) {
    cached.setStyle(style);
    for (QLineEdit* b : {&plain, &cached}) {
      b->setReadOnly(true);
      b->setText(QStringLiteral("12345"));
      b->resize(look.size);
      b->setEnabled(look.enabled);
      b->setLayoutDirection(look.direction);
      b->setFrame(look.frame);
      if (look.base.isValid()) {
        QPalette pal = b->palette();
        pal.setColor(QPalette::Base, look.base);
        b->setPalette(pal);
      }
    }
  }
  ~BoxPair() { cached.setStyle(nullptr); }
};

const BoxLook kLooks[] = {
    {"line box", {49, 25}, true, {}, Qt::LeftToRight, true},
    {"button-coloured base", {49, 25}, true, QColor(0xd4, 0xd0, 0xc8), Qt::LeftToRight, true},
    {"disabled", {49, 25}, false, {}, Qt::LeftToRight, true},
    {"wide", {105, 25}, true, {}, Qt::LeftToRight, true},
    {"tall", {49, 40}, true, {}, Qt::LeftToRight, true},
    {"right to left", {49, 25}, true, {}, Qt::RightToLeft, true},
    {"no frame", {49, 25}, true, {}, Qt::LeftToRight, false},
    {"dark base", {60, 22}, true, QColor(0x20, 0x20, 0x40), Qt::LeftToRight, true},
    {"disabled dark", {60, 22}, false, QColor(0x20, 0x20, 0x40), Qt::LeftToRight, true},
    {"narrow", {12, 25}, true, {}, Qt::LeftToRight, true},
};

// More looks than the cache holds, twice over: every
// box drawn through the cache matches the style's own drawing.
TEST(PanelCacheStyle, DrawsWhatTheStyleDraws) {
  PanelCacheStyle style;
  for (int round = 0; round < 2; ++round) {
    for (const BoxLook& look : kLooks) {
      SCOPED_TRACE(look.name);
      BoxPair pair(look, &style);
      EXPECT_EQ(Render(pair.plain), Render(pair.cached));
    }
  }
}

// A box whose look changes after it was drawn is drawn afresh.
TEST(PanelCacheStyle, FollowsAChangedLook) {
  PanelCacheStyle style;
  BoxPair pair(kLooks[0], &style);
  EXPECT_EQ(Render(pair.plain), Render(pair.cached));
  for (QLineEdit* b : {&pair.plain, &pair.cached}) {
    QPalette pal = b->palette();
    pal.setColor(QPalette::Base, Qt::yellow);
    b->setPalette(pal);
  }
  EXPECT_EQ(Render(pair.plain), Render(pair.cached));
  for (QLineEdit* b : {&pair.plain, &pair.cached}) b->setEnabled(false);
  EXPECT_EQ(Render(pair.plain), Render(pair.cached));
  for (QLineEdit* b : {&pair.plain, &pair.cached}) b->resize(70, 30);
  EXPECT_EQ(Render(pair.plain), Render(pair.cached));
}

}  // namespace
}  // namespace kl::gui
