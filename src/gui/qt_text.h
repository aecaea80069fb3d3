// Texts between the assembler and Qt. Both hold 16-bit characters, so a text
// passes unchanged; file names are the exception: the assembler holds the
// bytes of a name one per character, Qt holds the name decoded.
#pragma once

#include <QString>

#include "core/text.h"

namespace kl::gui {

inline QString ToQString(TextView t) {
  return QString(reinterpret_cast<const QChar*>(t.data()), static_cast<qsizetype>(t.size()));
}

inline Text ToText(const QString& s) {
  return Text(reinterpret_cast<const char16_t*>(s.utf16()), static_cast<size_t>(s.size()));
}

// A file name as the assembler's file name text (its bytes).
Text ToFileSpec(const QString& name);
// An assembler file name text as a file name for display.
QString FromFileSpec(TextView spec);

// The text of a multi-line box with CR LF line ends, so that every typed line
// is a line of the source.
Text WithCRLF(const QString& s);
// CR LF (and a lone CR) as the line feed that Qt's boxes show.
QString ForDisplay(TextView t);

}  // namespace kl::gui
