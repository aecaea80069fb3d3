/*
 * Carries file names across as their encoded bytes, one Latin-1 character to a byte, and converts
 * line ends both ways.
 */
#include "gui/qt_text.h"

#include <QFile>

namespace kl::gui {

Text ToFileSpec(const QString& name) {
  const QByteArray bytes = QFile::encodeName(name);
  return FromLatin1(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
}

QString FromFileSpec(TextView spec) {
  return QFile::decodeName(QByteArray::fromStdString(ToLatin1(spec)));
}

Text WithCRLF(const QString& s) {
  Text out;
  // Each line feed becomes two characters, hence the extra room.
  out.reserve(static_cast<size_t>(s.size()) + static_cast<size_t>(s.count(u'\n')));
  for (QChar c : s) {
    const char16_t u = c.unicode();
    // Qt's boxes separate paragraphs with U+2029 in some paths.
    if (u == u'\n' || u == 0x2029) {
      out += kCRLF;
    } else {
      out += u;
    }
  }
  return out;
}

QString ForDisplay(TextView t) {
  QString out;
  out.reserve(static_cast<qsizetype>(t.size()));
  for (size_t i = 0; i < t.size(); ++i) {
    const char16_t c = t[i];
    if (c == u'\r') {
      out += u'\n';
      // Skips the line feed of a pair, so CR LF gives one line end while CR CR gives two.
      if (i + 1 < t.size() && t[i + 1] == u'\n') ++i;
    } else {
      out += QChar(c);
    }
  }
  return out;
}

}  // namespace kl::gui
