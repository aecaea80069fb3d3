// Texts between the assembler and Qt. Both hold 16-bit characters, but the
// assembler holds file names, and what it read from files, as their bytes one
// per character, where Qt holds them decoded.
#pragma once

#include <QString>

#include "core/text.h"

namespace kl::gui {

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
// A text as a box shows it: CR LF (and a lone CR) as the line feed that Qt's
// boxes show, and a run of characters below 256 that forms valid UTF-8 as
// the characters it encodes (names and sources hold the bytes of UTF-8 texts);
// everything else one character for one.
QString ForDisplay(TextView t);

}  // namespace kl::gui
