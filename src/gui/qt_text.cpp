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

namespace {

// The code point of the UTF-8 sequence at t[i] and its length; 0 when the
// bytes there are no well-formed sequence (overlong forms, surrogates and
// code points past U+10FFFF included).
size_t Utf8At(TextView t, size_t i, char32_t& cp) {
  const char16_t lead = t[i];
  size_t n = 0;
  char16_t lo = 0x80, hi = 0xBF;  // the range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    n = 2;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    n = 3;
    cp = lead & 0x0F;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    n = 4;
    cp = lead & 0x07;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (t.size() - i < n) return 0;
  for (size_t k = 1; k < n; ++k) {
    const char16_t c = t[i + k];
    if (c < (k == 1 ? lo : 0x80) || c > (k == 1 ? hi : 0xBF)) return 0;
    cp = (cp << 6) | (c & 0x3F);
  }
  return n;
}

}  // namespace

QString ForDisplay(TextView t) {
  QString out;
  out.reserve(static_cast<qsizetype>(t.size()));
  for (size_t i = 0; i < t.size(); ++i) {
    const char16_t c = t[i];
    char32_t cp = 0;
    if (c == u'\r') {
      out += u'\n';
      if (i + 1 < t.size() && t[i + 1] == u'\n') ++i;
    } else if (const size_t n = c >= 0xC2 ? Utf8At(t, i, cp) : 0) {
      if (QChar::requiresSurrogates(cp)) {
        out += QChar(QChar::highSurrogate(cp));
        out += QChar(QChar::lowSurrogate(cp));
      } else {
        out += QChar(static_cast<char16_t>(cp));
      }
      i += n - 1;
    } else {
      out += QChar(c);
    }
  }
  return out;
}

}  // namespace kl::gui
