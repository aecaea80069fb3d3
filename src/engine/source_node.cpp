#include "engine/source_node.h"

#include <algorithm>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/source_data.h"
#include "engine/globals.h"
#include "engine/meta_state.h"
#include "engine/reporter.h"
#include "engine/source_set.h"

namespace kl {

namespace {

constexpr size_t kMinBuffer = 4096;
constexpr size_t kMaxBuffer = 65536;

template <class Ch>
constexpr bool IsLineEnd(Ch c) {
  return c == Ch(13) || c == Ch(10);
}

// Index of the first CR or LF in p[0..n), or n.
template <class Ch>
size_t FindLineEnd(const Ch* p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (IsLineEnd(p[i])) return i;
  return n;
}

// The same for bytes, many at a time: a line is mostly read in its middle.
size_t FindLineEnd(const std::uint8_t* p, size_t n) {
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i cr = _mm_set1_epi8(13);
  const __m128i lf = _mm_set1_epi8(10);
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const int hits = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf)));
    if (hits != 0) return i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(hits)));
  }
#else
  constexpr std::uint64_t kOnes = 0x0101010101010101u;
  constexpr std::uint64_t kHigh = 0x8080808080808080u;
  // Whether a byte of w is zero (exact for the word as a whole).
  auto hasZero = [](std::uint64_t w) { return ((w - kOnes) & ~w & kHigh) != 0; };
  for (; i + 8 <= n; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, p + i, sizeof w);
    if (hasZero(w ^ (kOnes * 13)) || hasZero(w ^ (kOnes * 10))) break;
  }
#endif
  for (; i < n; ++i)
    if (IsLineEnd(p[i])) return i;
  return n;
}

// CR LF and LF CR are one terminator.
template <class Ch>
constexpr bool IsPairedEnd(Ch first, Ch second) {
  return IsLineEnd(second) && second != first;
}

void AppendLatin1(Text& s, const std::uint8_t* p, size_t n) {
  size_t old = s.size();
  s.resize(old + n);
  char16_t* out = s.data() + old;
  size_t i = 0;
#if defined(__SSE2__)
  // Each byte widened to a character of its own code.
  const __m128i zero = _mm_setzero_si128();
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_unpacklo_epi8(v, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 8), _mm_unpackhi_epi8(v, zero));
  }
  if (i + 8 <= n) {
    const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_unpacklo_epi8(v, zero));
    i += 8;
  }
  if (i < n && n >= 8) {
    // The last few: the eight that end the run, some written again alike.
    const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + n - 8));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + n - 8), _mm_unpacklo_epi8(v, zero));
    i = n;
  }
#endif
  for (; i < n; ++i) out[i] = static_cast<char16_t>(p[i]);
}

// The macro text of entry `index` of the run's MacroExec, or nullptr.
std::shared_ptr<UserMacro> MacroEntry(std::int32_t index) {
  if (!gState || !gState->source || !gState->source->MacroExec) return nullptr;
  const UnnamedStack& stack = *gState->source->MacroExec;
  if (index < 0 || index >= stack.count()) return nullptr;
  return As<UserMacro>(stack.Item(index)->value);
}

std::size_t HexLen(std::uint32_t v) {
  std::size_t n = 1;
  for (; v > 15; v >>= 4) ++n;
  return n;
}

// Writes v in n hex digits ending before `end`, as HexText writes them.
char16_t* PutHex(char16_t* end, std::uint32_t v, std::size_t n) {
  static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
  char16_t* p = end;
  for (; n; --n, v >>= 4) *--p = kDigits[v & 15];
  return p;
}

// prefix followed by the line and column part, built at its exact size (a
// text grown or reserved gets spare room, and locations are stored with
// every symbol). Line and Column are never negative; a negative one is 0.
Text WithLineName(const Text& prefix, std::int32_t line, std::int32_t column) {
  const auto l = static_cast<std::uint32_t>(line < 0 ? 0 : line);
  const auto c = static_cast<std::uint32_t>(column);
  const std::size_t ln = HexLen(l);
  const std::size_t cn = column >= 2 ? HexLen(c) : 0;
  Text s(prefix.size() + 1 + ln + (cn ? 1 + cn : 0), u'K');
  std::copy(prefix.begin(), prefix.end(), s.begin());
  char16_t* at = s.data() + prefix.size();
  *at++ = u'L';
  at += ln;
  PutHex(at, l, ln);
  if (cn) PutHex(s.data() + s.size(), c, cn);  // after the 'K' at `at`
  return s;
}

}  // namespace

SourceNode::~SourceNode() = default;

void SourceNode::Release() {
  CloseFile();
  macro_.reset();
}

Truth SourceNode::ReOpen() {
  if (IndexFile >= 0) return OpenFile(IndexFile, openName_);
  if (IndexMacro >= 0) return OpenMacro(IndexMacro, nullptr);
  return False;
}

Truth SourceNode::OpenFile(std::int32_t index, const Text& fName) {
  if (IndexMacro >= 0 || file_) {
    MsgBox(u"Already open or is macro");
    return False;
  }
  std::unique_ptr<InputFile> f = ThePlatform().OpenRead(fName);
  if (!f) return False;
  if (offset > 0 && !f->Seek(offset)) return False;
  length = f->Length();
  auto size = static_cast<size_t>(std::clamp<std::int64_t>(length, kMinBuffer, kMaxBuffer));
  buf_.resize(size);
  bufStart_ = offset > 0 ? offset : 0;
  bufPos_ = bufLen_ = 0;
  file_ = std::move(f);
  IndexFile = index;
  openName_ = fName;
  return True;
}

Truth SourceNode::OpenMacro(std::int32_t index, const std::shared_ptr<UserMacro>& /*mac*/) {
  if (IndexFile >= 0 || file_) {
    MsgBox(u"Already open or is a file");
    return False;
  }
  std::shared_ptr<UserMacro> m = MacroEntry(index);
  if (!m) return False;
  length = 2 * static_cast<std::int64_t>(m->value.size());
  if (offset <= 0) offset = 1;
  // A macro read to its end reopens at its end (an include on its last line).
  if (offset > length + 1) offset = length + 1;
  IndexMacro = index;
  macro_ = std::move(m);
  return True;
}

void SourceNode::CloseFile() {
  if (!file_) return;
  offset = FilePos();
  file_.reset();
  std::vector<std::uint8_t>().swap(buf_);
  bufPos_ = bufLen_ = 0;
}

bool SourceNode::Refill() {
  bufStart_ = FilePos();
  bufPos_ = 0;
  bufLen_ = file_->Read(buf_.data(), buf_.size());
  return bufLen_ > 0;
}

Truth SourceNode::IsEOF() {
  if (file_) return ToTruth(bufPos_ == bufLen_ && !Refill());
  if (IndexMacro >= 0) return ToTruth(offset > length || !macro_);
  MsgBox(u"File/Macro not open");
  return True;
}

void SourceNode::GetLine(Text& srcStr) {
  srcStr.clear();
  if (IsEOF() == True) return;
  const bool whole = file_ ? GetFileLine(srcStr) : GetMacroLine(srcStr);
  ++Line;
  Column = 1;
  if (!whole)
    ReportMsg(u"Line skipped: it holds " + NumText(static_cast<double>(kMaxLineLength)) +
                  u" characters or more",
              1100);
}

void SourceNode::EndFileLine() {
  const std::uint8_t first = buf_[bufPos_++];
  if (bufPos_ == bufLen_) Refill();
  if (bufPos_ < bufLen_ && IsPairedEnd(first, buf_[bufPos_])) ++bufPos_;
}

std::int64_t SourceNode::SkipFileLine() {
  std::int64_t count = 0;
  for (;;) {
    if (bufPos_ == bufLen_ && !Refill()) return count;
    const size_t n = bufLen_ - bufPos_;
    const size_t k = FindLineEnd(buf_.data() + bufPos_, n);
    count += static_cast<std::int64_t>(k);
    bufPos_ += k;
    if (k == n) continue;
    EndFileLine();
    return count;
  }
}

bool SourceNode::GetFileLine(Text& srcStr) {
  // A line this long is measured before it is held, so that one too long
  // to compile takes no memory.
  constexpr size_t kMeasureFrom = size_t{1} << 20;
  bool measured = false;
  for (;;) {
    if (bufPos_ == bufLen_ && !Refill()) return true;  // a last line without terminator
    const std::uint8_t* p = buf_.data() + bufPos_;
    size_t n = bufLen_ - bufPos_;
    size_t k = FindLineEnd(p, n);
    if (k == n && !measured && srcStr.size() + n >= kMeasureFrom) {
      measured = true;
      const std::int64_t at = FilePos();
      const std::int64_t rest = SkipFileLine();
      // A position that cannot be set again loses the line as well.
      if (static_cast<std::int64_t>(srcStr.size()) + rest >= kMaxLineLength || !file_->Seek(at)) {
        srcStr.clear();
        return false;
      }
      bufStart_ = at;
      bufPos_ = bufLen_ = 0;
      continue;
    }
    AppendLatin1(srcStr, p, k);
    bufPos_ += k;
    if (k == n) continue;
    EndFileLine();
    return true;
  }
}

bool SourceNode::GetMacroLine(Text& srcStr) {
  const Text& t = macro_->value;
  auto idx = static_cast<size_t>((offset - 1) / 2);
  if (idx >= t.size()) {
    offset = length + 1;  // the text became shorter since it was measured
    return true;
  }
  const char16_t* p = t.data() + idx;
  size_t n = t.size() - idx;
  size_t k = FindLineEnd(p, n);
  const bool whole = static_cast<std::int64_t>(k) < kMaxLineLength;
  if (whole) srcStr.assign(p, k);
  size_t used = k;
  if (k < n) used += (k + 1 < n && IsPairedEnd(p[k], p[k + 1])) ? 2 : 1;
  offset += 2 * static_cast<std::int64_t>(used);
  return whole;
}

std::int64_t SourceNode::GetOffset() const {
  if (IndexMacro < 0 && file_) return FilePos() + 1;
  return offset;
}

Text SourceNode::AppendName() const {
  return WithLineName(Text(), Line, Column);
}

Text SourceNode::ShortLocName() const {
  return WithLineName(NameShort, Line, Column);
}

Text SourceNode::LocationName() const {
  return WithLineName(NameBase, Line, Column);
}

}  // namespace kl
