// The platform of the desktop program: Qt message boxes and Qt's event loop.
// Files go through the default implementation.
#pragma once

#include <QMessageBox>
#include <QString>
#include <memory>

#include "core/platform.h"

namespace kl::gui {

// The message box a request asks for: its buttons, default button, icon and
// title (the program's name when none is asked for), the text shown as plain text.
std::unique_ptr<QMessageBox> MakeMessageBox(const MsgBoxRequest& request, QWidget* parent,
                                            const QString& programName);
// The answer for the button pressed; a box closed another way gives its
// escape button's answer, else the default button.
MsgAnswer AnswerFor(const MsgBoxRequest& request, int pressed);

class QtPlatform : public Platform {
 public:
  MsgAnswer ShowMessage(const MsgBoxRequest& request) override;
  void DoEvents() override;
};

}  // namespace kl::gui
