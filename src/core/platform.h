// The platform interface: everything the assembler asks of the machine it runs
// on goes through here, so the engine and the pass driver run (and are tested)
// without any window. The desktop program installs a Qt implementation; tests
// install a recording one; a silent default answers every box with its default
// button so that nothing can ever block.
#pragma once

#include <cstdint>
#include <memory>

#include "core/text.h"

namespace kl {

enum class MsgButtons : std::uint8_t { OK, YesNo, YesNoCancel };
enum class MsgAnswer : std::uint8_t { OK, Yes, No, Cancel };

struct MsgBoxRequest {
  Text text;  // CR LF kept as written
  MsgButtons buttons = MsgButtons::OK;
  MsgAnswer defaultButton = MsgAnswer::OK;
  bool hasTitle = false;  // a title only where one is asked for
  Text title;
  bool critical = false;  // the critical-error icon
};

// A file opened for reading bytes at positions (sources).
class InputFile {
 public:
  virtual ~InputFile();
  virtual std::int64_t Length() const = 0;
  // 0-based position of the next byte to read.
  virtual std::int64_t Tell() const = 0;
  virtual bool Seek(std::int64_t pos) = 0;
  // Reads up to n bytes; returns the number read (0 at the end).
  virtual size_t Read(std::uint8_t* buf, size_t n) = 0;
};

// A file created for writing bytes at positions (output files). A regular
// file is written beside its name and takes the place of the old one only
// when Commit succeeds, so a file that could not be written whole leaves the
// old one as it was; a device or a FIFO is written in place.
class OutputFile {
 public:
  // Without a successful Commit what was written is dropped.
  virtual ~OutputFile();
  virtual std::int64_t Tell() const = 0;
  virtual bool Seek(std::int64_t pos) = 0;
  virtual bool Write(const std::uint8_t* buf, size_t n) = 0;
  // Flushes, closes and puts the file in its place; false (and nothing
  // replaced) when any of it could not be written.
  virtual bool Commit() = 0;
};

// What makes two names one file (links followed).
struct FileId {
  std::uint64_t device = 0;
  std::uint64_t node = 0;
  friend bool operator==(const FileId&, const FileId&) = default;
};

class Platform {
 public:
  virtual ~Platform();
  // A modal message box; returns the button pressed.
  virtual MsgAnswer ShowMessage(const MsgBoxRequest& request) = 0;
  // ShowMessage, counted: a reader that keeps what it did for later readings
  // tells by the count whether a box it did not keep came up meanwhile.
  MsgAnswer Show(const MsgBoxRequest& request) {
    ++shown_;
    return ShowMessage(request);
  }
  std::uint64_t BoxesShown() const { return shown_; }
  // Lets pending window events run.
  virtual void DoEvents() = 0;

  // Files. A file name is a text whose characters are the bytes of the
  // name (see ToLatin1); a name holding a NUL names no file. Only regular
  // files are opened for reading.
  virtual std::unique_ptr<InputFile> OpenRead(const Text& spec);
  // nullptr when the file cannot be written: a regular file the user may not
  // write, a folder, a FIFO without a reader (never waited for).
  virtual std::unique_ptr<OutputFile> CreateWrite(const Text& spec);
  // False when the name names no existing file.
  virtual bool IdentifyFile(const Text& spec, FileId& id);
  // The current folder, by which relative names are opened; empty when it
  // cannot be told.
  virtual Text CurrentFolder();
  // Makes a folder the current one; false when it cannot.
  virtual bool SetCurrentFolder(const Text& spec);

 private:
  std::uint64_t shown_ = 0;
};

// The platform in use; a silent default when none is installed.
Platform& ThePlatform();
// Installs a platform (not owned); nullptr restores the silent default.
void SetPlatform(Platform* p);

// A modal OK box with a fixed text.
MsgAnswer MsgBox(TextView text);
MsgAnswer MsgBox(TextView text, MsgButtons buttons, MsgAnswer defaultButton);
MsgAnswer MsgBoxTitled(TextView text, TextView title);
MsgAnswer MsgBoxCritical(TextView text);

// A text box that messages are appended to (the compile dialog's information box).
class TextSink {
 public:
  virtual ~TextSink();
  virtual void Append(TextView s) = 0;
  virtual void Clear() = 0;
  virtual Text Contents() const = 0;
};

// A sink that keeps its text in memory.
class StringSink : public TextSink {
 public:
  void Append(TextView s) override { text_ += s; }
  void Clear() override { text_.clear(); }
  Text Contents() const override { return text_; }
  const Text& text() const { return text_; }

 private:
  Text text_;
};

}  // namespace kl
