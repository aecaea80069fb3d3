// FileRef: the record of one registered source file or source directory.
// SourceNode: one entry of the include nest, an open text file or macro text
// with its read position, line and column counters and location names.
//
// Files are read in binary through a buffer; bytes map to characters one to
// one (Latin-1). A line ends at CR LF, LF CR, a lone LF or a lone CR, in files
// and macro texts alike. Positions are exact byte positions, so a file closed
// for an include resumes at its next unread byte.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "core/object.h"
#include "core/platform.h"
#include "core/user_datum.h"

namespace kl {

class FileRef : public Object {
 public:
  FileRef() = default;
  FileRef(Text name, Text fileName, std::int32_t indexPath)
      : FileName(std::move(fileName)), IndexPath(indexPath), name_(std::move(name)) {}
  TextView ClassName() const override { return u"FileRef"; }

  // `Name`: the file name as given (its key in Files), or a directory
  // with its separator (its key in Paths).
  const Text& Name() const override { return name_; }
  void ReName(const Text& newName) override { name_ = newName; }

  Text FileName;               // the name part of a file name; empty for a directory
  std::int32_t IndexPath = 0;  // the file's directory in Paths; -1 for a directory

  void Release() override {}

 private:
  Text name_;
};

using FileRefRef = std::shared_ptr<FileRef>;

class SourceNode : public Object {
 public:
  // Lines of this many characters or more are skipped, with a report: a line
  // leaves room for the statement compiler's 32-bit positions (one past its
  // end, and the few characters a directive puts in).
  static constexpr std::int64_t kMaxLineLength = 0x7FFF0000;

  SourceNode() = default;
  ~SourceNode() override;
  TextView ClassName() const override { return u"SourceNode"; }

  std::int32_t IndexFile = -1;   // item in the source set's Files; -1 when not a file
  std::int32_t IndexMacro = -1;  // entry of the source set's MacroExec; -1 when not a macro
  // File: 0-based position of the next unread byte, saved by CloseFile.
  // Macro: 1-based position of the next unread byte, two bytes per character.
  // 64-bit so that positions in large files stay exact.
  std::int64_t offset = 0;
  std::int64_t length = 0;  // bytes: the file's length, or two per macro character
  std::int32_t Column = 0;  // 1 after every GetLine; the statement compiler moves it on
  std::int32_t Line = 0;    // lines read so far
  std::int32_t Rewind = 0;
  Text NameBase;   // location of the including line followed by NameShort
  Text NameShort;  // "Z0" and the file index, or "M" and the macro index, in hex
  std::int32_t SourceLineNum = -1;
  Truth Conditional = False;

  // Closes the file.
  void Release() override;
  // Opens the node again after CloseFile (a file at its saved offset).
  Truth ReOpen();
  // Opens fName for reading; False without a message when it cannot be opened.
  Truth OpenFile(std::int32_t index, const Text& fName);
  // Binds the node to entry `index` of the run's MacroExec; `mac` is not consulted.
  Truth OpenMacro(std::int32_t index, const std::shared_ptr<UserMacro>& mac);
  // Saves the read position of an open file and closes it.
  void CloseFile();
  Truth IsEOF();
  // The next line, without its terminator; empty at the end (Line then
  // stays), and for a line too long to compile (reported).
  void GetLine(Text& srcStr);
  // 1-based position of the next byte (file), or `offset` (macro).
  std::int64_t GetOffset() const;
  Text ShortLocName() const;
  // The SourceLocation of the current line and column.
  Text LocationName() const;
  Text AppendName() const;

  bool IsFileOpen() const { return file_ != nullptr; }

 private:
  bool Refill();
  // False when the line was too long and is skipped.
  bool GetFileLine(Text& srcStr);
  bool GetMacroLine(Text& srcStr);
  // Steps over the terminator at the read position.
  void EndFileLine();
  // Steps over the rest of the line and its terminator; the characters stepped over.
  std::int64_t SkipFileLine();
  std::int64_t FilePos() const { return bufStart_ + static_cast<std::int64_t>(bufPos_); }

  Text openName_;
  std::unique_ptr<InputFile> file_;
  std::vector<std::uint8_t> buf_;
  size_t bufPos_ = 0;
  size_t bufLen_ = 0;
  std::int64_t bufStart_ = 0;  // file position of buf_[0]
  std::shared_ptr<UserMacro> macro_;
};

using SourceNodeRef = std::shared_ptr<SourceNode>;

}  // namespace kl
