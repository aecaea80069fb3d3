#include "gui/qt_text.h"

#include "gui_fixture.h"

namespace kl::gui {
namespace {

using test::S;

// Texts hold bytes one per character; a box shows valid UTF-8 as the
// characters it encodes and anything else as it is.
TEST(QtTextTest, ForDisplayShowsUtf8AsItsCharacters) {
  struct Case {
    const char* what;
    std::string bytes;  // the text, one character per byte
    std::u16string shown;
  };
  const Case cases[] = {
      {"ascii", "out.prg = 5 bytes", u"out.prg = 5 bytes"},
      {"two bytes", "m\xC3\xBCll.prg", u"m\u00FCll.prg"},
      {"three bytes", "\xE2\x82\xAC 5", u"\u20AC 5"},
      {"four bytes", "\xF0\x9F\x98\x80!", u"\U0001F600!"},
      {"line ends", "a\r\nb\rc\nd", u"a\nb\nc\nd"},
      {"Latin-1 alone", "pr\xFC" "f", u"pr\u00FC" u"f"},
      {"lone continuation", "\xBC" "x", u"\u00BC" u"x"},
      {"cut short", "\xC3", u"\u00C3"},
      {"cut short before ascii", "\xE2\x82" "a", u"\u00E2\u0082" u"a"},
      {"overlong", "\xC0\xAF\xE0\x80\xAF", u"\u00C0\u00AF\u00E0\u0080\u00AF"},
      {"surrogate", "\xED\xA0\x80", u"\u00ED\u00A0\u0080"},
      {"past U+10FFFF", "\xF4\x90\x80\x80", u"\u00F4\u0090\u0080\u0080"},
      {"highest", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
      {"mixed", "\xFC\xC3\xBC\xFC", u"\u00FC\u00FC\u00FC"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ForDisplay(FromLatin1(c.bytes)), QString::fromStdU16String(c.shown));
  }
  // Characters past 255 are no bytes: shown as they are.
  EXPECT_EQ(ForDisplay(u"\u00C3\u20AC"), QString::fromStdU16String(u"\u00C3\u20AC"));
}

}  // namespace
}  // namespace kl::gui
