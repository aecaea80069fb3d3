// The output file writer: the bytes the last pass left in the segments, in
// the layout the format code selects.
#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "app/compile.h"
#include "core/kl_utility.h"
#include "core/platform.h"
#include "engine/globals.h"
#include "engine/meta_state.h"
#include "engine/source_set.h"
#include "engine/user_segment.h"

namespace kl {

namespace {

// Start of the last path component ("\" and "/" both separate).
size_t LeafStart(TextView name) {
  // Writes the bytes a finished compile left in its segments to one or more output files.
  // WriteGenFile settles the names, refuses to write over a source, then walks the segments by
  // number and their spans in list order, sending the bytes through a GenFile, which commits a
  // file only if no seek or write failed. With the combine bit one file stays open across
  // segments; otherwise a segment's file is closed before the next segment begins. Gaps, rewinds
  // and span headers are decided by comparing a span's start with fileAddr, the running address
  // within the segment. Failures clear allWritten, which feeds generated_ at the end.
  const size_t sep = name.find_last_of(u"\\/");
  return sep == TextView::npos ? 0 : sep + 1;
}

// Splits at the last "." of the last path component, unless it begins it.
void SplitExtension(const Text& name, Text& base, Text& ext) {
  const size_t leaf = LeafStart(name);
  // The dot is sought in the whole name, so it must lie beyond the leaf's start: "out/v1.2/prog"
  // has its dot at 6 and its leaf at 9 and gets no extension, while "out/prog.bin" splits into
  // "out/prog" and ".bin".
  const size_t dot = name.rfind(u'.');
  if (dot != Text::npos && dot > leaf) {
    base = name.substr(0, dot);
    ext = name.substr(dot);
  } else {
    base = name;
    ext.clear();
  }
}

Text ContinueQuestion() {
  return Text(kCRLF) + u"Continue with next segment?";
}

// A message that ends the segment, which is then not written (whatever else
// is, the output is not); with more segments to come it asks whether to go
// on, and No stops the writer.
void SegmentFailure(const Text& msg, bool moreToCome, bool& stop, bool& allWritten) {
  // Cleared before the question is asked, so going on with the next segment still leaves the run
  // marked as not fully written.
  allWritten = false;
  if (!moreToCome) {
    MsgBox(msg);
    return;
  }
  if (MsgBox(msg + ContinueQuestion(), MsgButtons::YesNo, MsgAnswer::Yes) == MsgAnswer::No) stop = true;
}

double NumberOf(const Datum& d, bool& ok) {
  double v = 0;
  // A null or a value without a numeric reading gives ok = false; callers must test ok before they
  // use the number.
  ok = !d.IsNull() && NumericReading(d, v);
  return v;
}

// The writer's open file, written at its current position.
class GenFile {
 public:
  bool Open(const Text& spec) {
    // Starts fresh, so a failure in the previous file does not spoil this one.
    ok_ = true;
    file_ = ThePlatform().CreateWrite(spec);
    return file_ != nullptr;
  }
  bool IsOpen() const { return file_ != nullptr; }
  std::int64_t Pos() const { return file_ ? file_->Tell() : 0; }
  void Seek(std::int64_t pos) {
    // A failure sticks: later seeks and writes are skipped, and Close then refuses to commit.
    if (file_ && ok_ && !file_->Seek(pos)) ok_ = false;
  }
  void Write(const std::uint8_t* bytes, size_t n) {
    if (file_ && ok_ && n && !file_->Write(bytes, n)) ok_ = false;
  }
  void Fill(std::uint8_t b, std::int64_t n) {
    std::uint8_t chunk[4096];
    std::fill(std::begin(chunk), std::end(chunk), b);
    // Testing ok_ ends a long fill at the first failed write. A count of zero or less writes
    // nothing.
    while (n > 0 && ok_) {
      const size_t k = static_cast<size_t>(std::min<std::int64_t>(n, sizeof chunk));
      Write(chunk, k);
      n -= static_cast<std::int64_t>(k);
    }
  }
  // The low `count` bytes of an address, least significant first.
  void WriteAddress(double adrs, std::int32_t count) {
    // Going through a signed integer keeps a negative address defined, as two's complement.
    // Address 2049 ($0801) with count 2 is written as 01 08.
    const auto a = static_cast<std::uint64_t>(static_cast<std::int64_t>(std::floor(adrs)));
    for (std::int32_t b = 0; b < count; ++b) {
      // Bytes from the ninth on are zero, because shifting a 64-bit value by 64 or more is
      // undefined.
      const auto byte = static_cast<std::uint8_t>(b < 8 ? (a >> (8 * b)) & 0xFF : 0);
      Write(&byte, 1);
    }
  }
  // Puts the file in its place when all of it was written; otherwise drops
  // it, so an old file of that name stays as it was, and answers false.
  bool Close() {
    // Commit is reached only when nothing failed. The file object is dropped either way, so IsOpen
    // is false afterwards.
    const bool r = file_ && ok_ && file_->Commit();
    file_.reset();
    ok_ = true;
    return r;
  }

 private:
  std::unique_ptr<OutputFile> file_;
  bool ok_ = true;
};

// The first of `outputs` that names a file of the compile's sources (by
// identity, however it is named); empty when none does.
Text SourceAmong(const std::vector<Text>& outputs) {
  if (!gState || !gState->source || !gState->source->Files) return Text();
  const UserList& files = *gState->source->Files;
  std::vector<FileId> sources;
  for (std::int32_t k = 0; k < files.count(); ++k) {
    FileId id;
    // Files that cannot be identified are left out, and so is such an output below, since there is
    // nothing to compare.
    if (auto file = files.Item(k); file && ThePlatform().IdentifyFile(file->Name(), id)) sources.push_back(id);
  }
  for (const Text& name : outputs) {
    FileId id;
    if (ThePlatform().IdentifyFile(name, id) && std::find(sources.begin(), sources.end(), id) != sources.end())
      return name;
  }
  return Text();
}

}  // namespace

std::int32_t GenFormatFor(TextView outputName) {
  // The main window's rule: the text from the last "." on, whatever it holds.
  const size_t dot = outputName.rfind(u'.');
  if (dot == TextView::npos) return 0;
  const Text up = UpperAscii(outputName.substr(dot));
  // Gives &H42: the low bits ask for a two-byte start address, and the combine bit puts all
  // segments in one file.
  if (up == u".PRG") return GenCombine | 2;
  if (up == u".DAT") return 2;
  if (up == u".COM") return GenCombine;
  return 0;
}

void Compile::WriteGenFile() {
  // Needs a compile that has finished and was not stopped; otherwise generated_ keeps its value.
  if (!finished_ || stopped_) return;
  // Events run inside the loop below. A close requested there waits until this object goes, so the
  // segments are not released while they are being written.
  Busy busy(*this);
  Text base, ext;
  if (!cmdGenName.empty()) {
    // An explicit output name wins. The fallback below adds ".bin" to the whole name, so "prog.x"
    // becomes "prog.x.bin".
    SplitExtension(cmdGenName, base, ext);
  } else {
    if (cmdOutName.empty()) return;
    base = cmdOutName;
    ext = u".bin";
  }
  view_.SetProgress(CompileBar::Inner, 0);
  view_.SetProgress(CompileBar::Outer, 0);
  view_.SetText(CompileBox::Pass, u"Gen");
  view_.SetText(CompileBox::Line, Text());
  view_.SetCaption(u"Writing file(s)...");

  auto tree = gNameTrees ? As<ScopeRoot>(gNameTrees->Item(Text(u"Segments"))) : nullptr;
  // Also the divisor of the outer progress bar, so the test for more than zero guards that
  // division too.
  const double total = tree && tree->root ? tree->root->SumNode() : 0;
  if (!(total > 0)) {
    MsgBox(u"No generate files to write (all segments empty).");
    return;
  }
  // Format &H42 splits into 2 address bytes, no span header, and combine. The span header field is
  // a byte count times 8, so &H10 means 2 bytes.
  const std::int32_t addrBytes = genFormat & GenAddrBytes;
  const std::int32_t spanHeader = genFormat & GenSpanHeader;
  const bool combine = (genFormat & GenCombine) != 0;
  const std::int32_t roots = tree->root->List() ? tree->root->List()->count() : 0;
  const std::int32_t last = roots - 1;

  auto fileName = [&](std::int32_t i) {
    // The number is added only when several segments go to separate files: three segments of
    // "prog.bin" give "prog-0.bin", "prog-1.bin" and "prog-2.bin".
    return (!combine && roots > 1) ? base + u"-" + NumText(i) + ext : base + ext;
  };
  std::vector<Text> names{fileName(0)};
  for (std::int32_t i = 1; !combine && i <= last; ++i) names.push_back(fileName(i));
  // Every possible name is checked before the first file is opened, so a refusal leaves all of
  // them untouched.
  if (const Text source = SourceAmong(names); !source.empty()) {
    MsgBox(u"Output file is a source of this compile:" + Text(kCRLF) + source + Text(kCRLF) +
           u"No output files will be generated.");
    return;
  }

  Text report;
  GenFile file;
  bool allWritten = true;
  bool anyFile = false;
  double done = 0;
  std::int64_t headerEnd = 0;
  std::int64_t lastSpanHeader = 0;
  auto closeFile = [&] {
    // Taken before Close, which drops the file and with it the position.
    const double size = static_cast<double>(file.Pos());
    if (file.Close()) {
      report += u" = " + NumText(size) + u" bytes" + Text(kCRLF);
    } else {
      allWritten = false;
      report += u" = could not be written" + Text(kCRLF);
    }
  };

  std::int32_t i = 0;
  for (; i <= last; ++i) {
    bool stop = false;
    const bool more = i < last;
    view_.SetProgress(CompileBar::Inner, 0);
    view_.SetText(CompileBox::FileDepth, NumText(i));
    auto seg = As<UserSegment>(tree->Item(Datum::Number(i)));
    // In a lambda so that each return leaves only this segment; the file closing, progress and
    // stop test after it still run.
    [&] {
      if (!seg) {
        allWritten = false;
        MsgBox(u"Lost segment " + NumText(i));
        return;
      }
      bool okLo = false, okHi = false;
      const double lo = NumberOf(seg->lowest ? seg->lowest->value : Datum::Null(), okLo);
      const double hi = NumberOf(seg->highest ? seg->highest->value : Datum::Null(), okHi);
      if (!okLo || !okHi) {
        allWritten = false;
        MsgBox(u"Corrupt data descriptor for segment " + NumText(i) + u" '" + seg->Name() + u"'");
        return;
      }
      // Segments that store no data are passed over unless the format asks for all. Their size
      // still counts as done, because the total includes it.
      if (!(seg->flags & SegStoresData) && !(genFormat & GenAllSegments)) {
        done += hi - lo;
        return;
      }
      if (hi - lo < 0) {
        SegmentFailure(u"Internal corruption of segment " + NumText(i), more, stop, allWritten);
        return;
      }
      // An empty segment opens no file, so with separate files its number is simply absent.
      if (hi - lo == 0) return;
      double fileAddr = lo;
      // With combine, only the first segment to get here opens the file; later ones find it open
      // and append.
      if (!file.IsOpen()) {
        const Text name = fileName(i);
        const Text leaf = name.substr(LeafStart(name));
        view_.SetText(CompileBox::Filename, leaf);
        report += leaf;
        if (!file.Open(name)) {
          report += u" = could not open for write" + Text(kCRLF);
          SegmentFailure(u"Failed to open write file for segment " + NumText(i) + u":" + Text(kCRLF) + name,
                         more, stop, allWritten);
          return;
        }
        anyFile = true;
        // A start address is written once per file, and only without span headers. headerEnd then
        // marks the first data byte, which a rewind must not pass.
        if (addrBytes != 0 && spanHeader == 0) file.WriteAddress(fileAddr, addrBytes);
        headerEnd = file.Pos();
      }
      // The widest gap the CPU can address; a larger one is a corrupt layout.
      bool okLimit = false;
      double limit = NumberOf(seg->limit ? seg->limit->value : Datum::Null(), okLimit);
      // Without a numeric limit the address size sets it: 2 address bytes give 2^16 = 65536.
      if (!okLimit) limit = std::ldexp(1.0, 8 * seg->addressSize8);
      const UserList& spans = *seg->Spans;
      std::int32_t written = 0;  // spans written so far in this segment
      for (std::int32_t loc = 0; seg->Spans && loc < spans.count(); ++loc) {
        auto span = As<MetaSpan>(spans.FastItem(loc));
        // A span left empty by an earlier pass holds nothing to place.
        if (!span || span->value() <= 0) continue;
        // A span's name is its start address in hex, so "0801" gives 2049.
        const double start = FastUnhex(span->Name());
        // The first span comes in here even when its address matches, so that it too gets its
        // header.
        if (start != fileAddr || written == 0) {
          const double g = start - fileAddr;
          if (g < 0) {
            const bool afterHeader = (spanHeader != 0 && written > 0) || (combine && i > 0);
            const std::int64_t ref = afterHeader ? lastSpanHeader : headerEnd;
            // The file position that matches the earlier address: at position 20 with g = -4 it is
            // 16. Overlapping bytes are then written over by the later span.
            const double t = static_cast<double>(file.Pos()) + g;
            if (t < static_cast<double>(ref) || spanHeader != 0) {
              SegmentFailure(u"Rewind detected! File format corrupted", more, stop, allWritten);
              return;
            }
            if (MsgBox(u"Rewind detected! Recovery seems possible." + Text(kCRLF) + u"Attempt recovery?",
                       MsgButtons::YesNo, MsgAnswer::Yes) != MsgAnswer::Yes) {
              allWritten = false;
              if (more && MsgBox(ContinueQuestion(), MsgButtons::YesNo, MsgAnswer::Yes) == MsgAnswer::No)
                stop = true;
              return;
            }
            file.Seek(static_cast<std::int64_t>(t));
            fileAddr += g;
            done += g;
          } else if (spanHeader != 0 || (written == 0 && !(combine && i > 0))) {
            if (spanHeader != 0) {
              if (addrBytes != 0) file.WriteAddress(start, addrBytes);
              file.WriteAddress(start, spanHeader / 8);
              lastSpanHeader = file.Pos();
            }
          } else if (g > limit) {
            SegmentFailure(u"Gap of " + NumText(g) + u" bytes before address $" + FastHex(start) +
                               u" in segment " + NumText(i) + u" is larger than the address space",
                           more, stop, allWritten);
            return;
          } else {
            // Padding keeps file offsets in step with addresses: from $0810 to a span at $0820, 16
            // fill bytes are written.
            file.Fill(seg->FillValue, static_cast<std::int64_t>(g));
            fileAddr += g;
            done += g;
          }
        }
        const std::int32_t n = span->value();
        if (const std::uint8_t* bytes = span->data()) {
          file.Write(bytes, static_cast<size_t>(n));
        } else {
          // A span without a byte buffer still takes up its length, so zeros stand in for it.
          file.Fill(0, n);
        }
        ++written;
        fileAddr += n;
        done += n;
        ShowProgress(True, fileAddr - lo, hi - lo);
        ShowProgress(False, done, total);
        ThePlatform().DoEvents();
        // The events just run may have stopped the compile, so this is read again before the next
        // span.
        if (stopped_) return;
      }
    }();
    if (!combine && file.IsOpen()) closeFile();
    ShowProgress(False, done, total);
    if (stop || stopped_) break;
  }
  // The combined file is closed here, once all its segments are in; separate files were closed in
  // the loop.
  if (file.IsOpen()) closeFile();
  view_.SetText(CompileBox::FileDepth, NumText(i));
  generated_ = anyFile && allWritten;
  MsgBoxTitled(report, u"Generation Complete");
}

}  // namespace kl
